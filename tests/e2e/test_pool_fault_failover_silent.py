"""The pool fault table (pool_fault_case): Failover at the default settings
while pool 0 takes requests and never answers."""

import pool_fault_case


class FailoverNeverAnswers(pool_fault_case.PoolFaultCase):
    strategy = None
    fault = "never answers"

