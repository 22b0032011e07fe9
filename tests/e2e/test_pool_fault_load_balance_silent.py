"""The pool fault table (pool_fault_case): Load Balance at the default settings
while pool 0 takes requests and never answers."""

import pool_fault_case


class LoadBalanceNeverAnswers(pool_fault_case.PoolFaultCase):
    strategy = "--load-balance"
    fault = "never answers"

