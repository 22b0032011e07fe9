"""Pools that stop answering, end to end: a dead getwork pool is left for
the next one and, under Failover, taken back once it answers again; Round
Robin moves on and stays. A stratum pool that dies is in
test_dead_stratum_pool.py."""

import re
import unittest

from http_case import WAIT
from strategy_case import RETEST_WAIT, StrategyCase, switch_line, switches


class DeadPools(StrategyCase):
    def take_down_pool_0(self, proc, pools):
        """Pool 0 mines, stops answering, is found dead; pool 1 takes over."""
        pools[0].wait_accepted(2)
        pools[0].down = True
        proc.wait_for(r"Pool 0 %s not responding!" % re.escape(pools[0].url), WAIT)
        proc.wait_for(switch_line(1, pools[1]), WAIT)
        pools[1].wait_accepted(pools[1].accepted() + 2)

    def test_failover_leaves_a_dead_pool_and_takes_it_back_after_a_retest(self):
        pools = self.pools(2)
        proc = self.run_miner(pools)
        self.take_down_pool_0(proc, pools)

        mark = proc.mark()
        back = pools[0].accepted()
        pools[0].down = False
        proc.wait_for(r"Pool 0 %s alive" % re.escape(pools[0].url), RETEST_WAIT, start=mark)
        proc.wait_for(switch_line(0, pools[0]), WAIT, start=mark)
        pools[0].wait_accepted(back + 2)
        self.stop(proc)
        self.assert_only_own_work(pools)

    def test_round_robin_moves_on_when_the_current_pool_dies(self):
        pools = self.pools(3)
        proc = self.run_miner(pools, ["--round-robin"])
        self.take_down_pool_0(proc, pools)
        self.stop(proc)
        self.assertEqual(switches(proc), [1])
        self.assert_only_own_work(pools)


if __name__ == "__main__":
    unittest.main()
