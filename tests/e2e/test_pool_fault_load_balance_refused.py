"""The pool fault table (pool_fault_case): Load Balance at the default settings
while pool 0 refuses connections."""

import pool_fault_case


class LoadBalanceRefusesConnections(pool_fault_case.PoolFaultCase):
    strategy = "--load-balance"
    fault = "refuses connections"

