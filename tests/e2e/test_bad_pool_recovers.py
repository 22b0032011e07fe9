"""A stratum pool that closes its first connections right after their job
and then serves as usual, given first, with a healthy stratum pool second
(Failover): the miner passes it over while it fails, and once one of its
connections has held for 30 seconds takes it back as Failover says (it
ranks first) and mines for it again."""

import signal
import unittest

import bad_pool_case
import fake_stratum
import test_stratum as base

BAD_CONNECTIONS = 4  # enough drops in a row to be passed over
HOLD = 30            # seconds a connection must last to count as held
WAIT = 60


class TakenBackOnceItHolds(unittest.TestCase):
    def test_a_pool_that_recovers_is_taken_back(self):
        bad = fake_stratum.ClosingPool(bad_connections=BAD_CONNECTIONS, job=base.JOB_A,
                                       extranonce1=base.SESSION["extranonce1"],
                                       extranonce2_size=base.SESSION["extranonce2_size"])
        good = base.start_pool()
        self.addCleanup(bad.stop)
        self.addCleanup(good.stop)
        proc = bad_pool_case.start_miner(bad, good)
        self.addCleanup(proc.close)

        proc.wait_for(r"Pool 0 dropped its stratum connection 3 times in a row", WAIT)
        down = proc.last_index
        good.wait_for(lambda: any(s["valid"] for s in good.submits), WAIT, "a valid share")
        bad.wait_authorized(BAD_CONNECTIONS + 1, WAIT)
        self.assertEqual(bad.last.number, BAD_CONNECTIONS)
        proc.wait_for(r"Pool 0 keeps its stratum connection again", HOLD + WAIT, start=down)
        proc.wait_for(r"Switching to pool 0 ", WAIT, start=down)
        bad.wait_for(lambda: any(s["valid"] and s["connection"] == BAD_CONNECTIONS
                                 for s in bad.submits), WAIT, "a valid share after the return")
        self.assertEqual(len(bad.connections), BAD_CONNECTIONS + 1, "no drop since")

        proc.signal(signal.SIGINT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())


if __name__ == "__main__":
    unittest.main()
