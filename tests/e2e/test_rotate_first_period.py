"""Rotate with a period of one minute and two getwork pools: the first
turn comes one period after start-up, not at the pool watcher's first pass
(the watcher once started before the period was stamped and turned at
once). Times are read from the program's own log stamps. It waits out the
minute, so it runs in a module of its own."""

import datetime
import re
import unittest

from strategy_case import StrategyCase, switch_line, switches

PERIOD = 60
WITHIN = 5   # the turn comes at PERIOD +- WITHIN seconds after the probe
WAIT = PERIOD + 60

STAMP = re.compile(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\]")


def stamp(line):
    return datetime.datetime.strptime(STAMP.search(line).group(1), "%Y-%m-%d %H:%M:%S")


class RotateFirstPeriod(StrategyCase):
    def test_the_first_turn_comes_one_period_after_start_up(self):
        pools = self.pools(2)
        proc = self.run_miner(pools, ["--rotate", "1"])
        probed = stamp(proc.wait_for(r"Probing for an alive pool", WAIT, stream="err").string)
        turned = stamp(proc.wait_for(switch_line(1, pools[1]), WAIT, stream="err").string)
        self.assertEqual(switches(proc), [1], "one turn, and none before it")
        after = (turned - probed).total_seconds()
        self.assertGreaterEqual(after, PERIOD - WITHIN, proc.output())
        self.assertLessEqual(after, PERIOD + WITHIN, proc.output())
        pools[1].wait_accepted(pools[1].accepted() + 1)
        self.stop(proc)
        self.assert_only_own_work(pools)


if __name__ == "__main__":
    unittest.main()
