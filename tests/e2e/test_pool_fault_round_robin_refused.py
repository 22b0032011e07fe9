"""The pool fault table (pool_fault_case): Round Robin at the default settings
while pool 0 refuses connections."""

import pool_fault_case


class RoundRobinRefusesConnections(pool_fault_case.PoolFaultCase):
    strategy = "--round-robin"
    fault = "refuses connections"

