"""The pool fault table (pool_fault_case): Round Robin at the default settings
while pool 0 answers HTTP 500."""

import pool_fault_case


class RoundRobinAnswers500(pool_fault_case.PoolFaultCase):
    strategy = "--round-robin"
    fault = "answers 500"

