"""The pool fault table (pool_fault_case): Balance at the default settings
while pool 0 refuses connections."""

import pool_fault_case


class BalanceRefusesConnections(pool_fault_case.PoolFaultCase):
    strategy = "--balance"
    fault = "refuses connections"

