"""The pool fault table (pool_fault_case): Failover at the default settings
while pool 0 answers HTTP 500."""

import pool_fault_case


class FailoverAnswers500(pool_fault_case.PoolFaultCase):
    strategy = None
    fault = "answers 500"

