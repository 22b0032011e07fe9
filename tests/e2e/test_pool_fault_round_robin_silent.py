"""The pool fault table (pool_fault_case): Round Robin at the default settings
while pool 0 takes requests and never answers."""

import pool_fault_case


class RoundRobinNeverAnswers(pool_fault_case.PoolFaultCase):
    strategy = "--round-robin"
    fault = "never answers"

