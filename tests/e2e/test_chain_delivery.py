"""A stick of sixteen chips at the hardware's timing, mining different works
from a getwork pool: every nonce the chips find reaches the pool as an
accepted share, none is misattributed (it would be rejected or a hardware
error) and none is counted twice."""

import unittest

import chain_case


class SixteenChips(unittest.TestCase):
    def test_every_nonce_the_chips_find_reaches_the_pool(self):
        run = chain_case.ChainRun(self, 16)
        run.detected()
        found = run.wait_found(30)
        run.assert_every_found_nonce_delivered(found)
        run.finish()


if __name__ == "__main__":
    unittest.main()
