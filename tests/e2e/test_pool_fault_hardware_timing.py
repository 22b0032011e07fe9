"""The pool fault table (pool_fault_case) at the hardware's timing: Failover
at the default settings while pool 0 answers HTTP 500, on eight chips that
take a whole job time per job, each job of another work."""

import pool_fault_case


class FailoverAnswers500AtHardwareTiming(pool_fault_case.PoolFaultCase):
    strategy = None
    fault = "answers 500"
    hardware_timing = True
