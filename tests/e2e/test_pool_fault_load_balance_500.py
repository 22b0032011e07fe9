"""The pool fault table (pool_fault_case): Load Balance at the default settings
while pool 0 answers HTTP 500."""

import pool_fault_case


class LoadBalanceAnswers500(pool_fault_case.PoolFaultCase):
    strategy = "--load-balance"
    fault = "answers 500"

