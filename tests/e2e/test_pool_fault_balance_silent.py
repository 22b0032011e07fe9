"""The pool fault table (pool_fault_case): Balance at the default settings
while pool 0 takes requests and never answers."""

import pool_fault_case


class BalanceNeverAnswers(pool_fault_case.PoolFaultCase):
    strategy = "--balance"
    fault = "never answers"

