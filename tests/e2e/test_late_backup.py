"""A backup pool that comes alive only after the current pool died: no
pool was alive to switch to when the current one was found dead, so the
backup is taken as soon as its retest finds it alive, instead of the miner
staying on the dead pool until that one comes back."""

import re
import unittest

from http_case import WAIT
from strategy_case import RETEST_WAIT, StrategyCase, switch_line


class LateBackup(StrategyCase):
    def check_late_backup(self, extra=()):
        pools = self.pools(2)
        pools[1].down = True
        proc = self.run_miner(pools, extra)
        pools[0].wait_accepted(2)
        pools[0].down = True
        proc.wait_for(r"Pool 0 %s not responding!" % re.escape(pools[0].url), WAIT)

        mark = proc.mark()
        pools[1].down = False
        proc.wait_for(switch_line(1, pools[1]), RETEST_WAIT, start=mark)
        pools[1].wait_accepted(2)
        self.stop(proc)
        self.assert_only_own_work(pools)

    def test_failover(self):
        self.check_late_backup()

    def test_round_robin(self):
        self.check_late_backup(["--round-robin"])


if __name__ == "__main__":
    unittest.main()
