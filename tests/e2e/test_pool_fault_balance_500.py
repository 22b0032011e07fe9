"""The pool fault table (pool_fault_case): Balance at the default settings
while pool 0 answers HTTP 500."""

import pool_fault_case


class BalanceAnswers500(pool_fault_case.PoolFaultCase):
    strategy = "--balance"
    fault = "answers 500"

