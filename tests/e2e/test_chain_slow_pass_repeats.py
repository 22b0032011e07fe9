"""The slow-pass chain of test_chain_slow_pass (a scan pass longer than a
chip's job, so chips run their jobs again before the next visit and post
the same nonces again) against a pool that refuses a share sent twice:
every nonce the chips find (their first finds in the emulator's trace) is
accepted once, and the pool sees no repeat."""

import unittest

import chain_case
from test_chain_slow_pass import JOB_SECONDS, spread_run

CHIPS = 8
SPACING = 9   # works between two solved ones: more than the chain's length
FINDS = 6


class PassLongerThanAJobSendsNoRepeat(unittest.TestCase):
    def test_each_found_nonce_is_sent_once(self):
        run = spread_run(self, CHIPS, SPACING)
        found = run.wait_found(FINDS)
        self.assertGreater(chain_case.median_pass(run.proc.trace()), JOB_SECONDS)
        run.assert_every_found_nonce_delivered(found)
        # Chips run the solved jobs again and post their nonces anew: give
        # any repeat the time to reach the pool.
        run.wait_passes(3)
        self.assertTrue(chain_case.refinds(run.proc.trace()), "the chips found no nonce again")
        run.finish()


if __name__ == "__main__":
    unittest.main()
