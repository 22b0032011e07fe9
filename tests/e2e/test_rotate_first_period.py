"""Rotate with a period of one minute and two getwork pools that both
answer their first test at once, so both are alive when the pool watcher
makes its first pass: the first turn comes one period after start-up, not
at that pass (the watcher once started before the period was stamped and
turned at once). Times are read from the program's own log stamps. It
waits out the minute, so it runs in a module of its own."""

import datetime
import re
import unittest

import fake_http
from strategy_case import VARIANT_DATA_HEX, DownablePool, StrategyCase

PERIOD = 60
WITHIN = 5   # the turn comes at PERIOD +- WITHIN seconds after the probe
WAIT = PERIOD + 60

STAMP = re.compile(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\]")
# A turn, not the notice of the first alive pool.
TURN = r"Switching to pool (\d+) \S+$"


def stamp(line):
    return datetime.datetime.strptime(STAMP.search(line).group(1), "%Y-%m-%d %H:%M:%S")


class RotateFirstPeriod(StrategyCase):
    def test_the_first_turn_comes_one_period_after_start_up(self):
        pools = [self.pool(DownablePool, data_hex=data)
                 for data in (fake_http.BENCHMARK_DATA_HEX, VARIANT_DATA_HEX)]
        proc = self.run_miner(pools, ["--rotate", "1"])
        probed = stamp(proc.wait_for(r"Probing for an alive pool", WAIT, stream="err").string)
        turn = proc.wait_for(TURN, WAIT, stream="err")
        after = (stamp(turn.string) - probed).total_seconds()
        self.assertGreaterEqual(after, PERIOD - WITHIN, proc.output())
        self.assertLessEqual(after, PERIOD + WITHIN, proc.output())
        to = pools[int(turn.group(1))]
        to.wait_accepted(to.accepted() + 1)
        self.stop(proc)
        self.assert_only_own_work(pools)


if __name__ == "__main__":
    unittest.main()
