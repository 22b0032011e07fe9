"""The longest chain the driver takes, a hundred chips at the hardware's
timing, mining different works from a getwork pool: a scan pass stays under
half a chip's job, and every nonce the chips find reaches the pool as an
accepted share. Detection alone takes about four minutes."""

import unittest

import chain_case


class HundredChips(unittest.TestCase):
    def test_every_nonce_the_chips_find_reaches_the_pool(self):
        run = chain_case.ChainRun(self, 100)
        run.detected()
        found = run.wait_found(40, timeout=180)
        self.assertLess(chain_case.median_pass(run.proc.trace()), chain_case.JOB_SECONDS / 2)
        run.assert_every_found_nonce_delivered(found)
        run.finish()


if __name__ == "__main__":
    unittest.main()
