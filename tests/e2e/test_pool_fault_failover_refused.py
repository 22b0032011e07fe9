"""The pool fault table (pool_fault_case): Failover at the default settings
while pool 0 refuses connections."""

import pool_fault_case


class FailoverRefusesConnections(pool_fault_case.PoolFaultCase):
    strategy = None
    fault = "refuses connections"

