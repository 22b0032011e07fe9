"""Stratum pools that go silent (slow: the waits are the protocol's own,
60 and 90 seconds; labelled "slow" and left out of CI)."""

import signal
import unittest

import test_stratum as base


class SilentPools(unittest.TestCase):
    def test_a_pool_that_never_answers_the_subscription(self):
        with base.start_pool(silent=True) as pool, \
                base.start_miner(pool, "--debug", hints=[]) as proc:
            # The subscription's wait and start-up's wait for a live pool
            # are both 60 seconds; start-up's ending the run may come first.
            self.assertEqual(proc.wait_exit(150), 1, proc.output())
            self.assertIn("No servers were found that could be used to get work from.",
                          proc.output())
            self.assertEqual(len(base.pool_lines(pool, base.SUBSCRIBE)), 1, pool.lines)

    def test_a_pool_that_falls_silent_after_the_authorisation(self):
        with base.start_pool(job=None) as pool, \
                base.start_miner(pool, "--debug", hints=[]) as proc:
            pool.after_authorize = lambda conn: None
            pool.wait_authorized(1, base.TIMEOUT)
            proc.wait_for(r"Stratum select failed on pool 0 with value 0", 150)
            proc.wait_for(r"Stratum connection to pool 0 interrupted", 10)
            pool.wait_authorized(2, base.TIMEOUT)
            self.assertEqual(len(base.pool_lines(pool, base.SUBSCRIBE_RESUME)), 1, pool.lines)
            proc.signal(signal.SIGINT)
            self.assertEqual(proc.wait_exit(base.TIMEOUT), 0, proc.output())


if __name__ == "__main__":
    unittest.main()
