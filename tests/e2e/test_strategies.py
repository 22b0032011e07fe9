"""Several getwork pools end to end, counted at the pools: which pool gets
the work and the shares under Failover, Load Balance and Balance, and
Rotate moving on at every period."""

import unittest

from fake_clock import FakeClock
from fake_http import is_fetch
from strategy_case import RETEST_WAIT, StrategyCase, switch_line, switches


class Spreading(StrategyCase):
    def test_failover_only_keeps_all_work_on_pool_0(self):
        pools = self.pools(2)
        proc = self.run_miner(pools, ["--failover-only"])
        pools[0].wait_accepted(3)
        tested = pools[1].count(is_fetch)
        pools[0].wait_accepted(5)
        self.stop(proc)
        self.assertEqual(pools[1].shares, [])
        # Pool 1 answered its test and was asked for nothing more.
        self.assertEqual(pools[1].count(is_fetch), tested)
        self.assertLessEqual(tested, 1)
        self.assertEqual(switches(proc), [])
        self.assert_only_own_work(pools)

    def test_balancing_strategies_spread_work_and_shares_over_every_pool(self):
        for option in ("--load-balance", "--balance"):
            with self.subTest(option=option):
                pools = self.pools(3)
                proc = self.run_miner(pools, [option])
                for pool in pools:
                    pool.wait_accepted(2)
                self.stop(proc)
                self.assert_only_own_work(pools)
                # A switch under either strategy logs nothing.
                self.assertEqual(switches(proc), [])
                for pool in pools:
                    pool.stop()


class Rotate(StrategyCase):
    def test_rotate_moves_to_the_next_pool_every_period(self):
        # A period of 0 minutes turns at every pass of the pool watcher,
        # that is every 30 seconds.
        pools = self.pools(2)
        proc = self.run_miner(pools, ["--rotate", "0"])
        pools[0].wait_accepted(1)
        proc.wait_for(switch_line(1, pools[1]), RETEST_WAIT)
        got = pools[1].accepted()
        pools[1].wait_accepted(got + 2)
        self.stop(proc)
        self.assert_only_own_work(pools)


    def test_rotate_waits_for_its_period_on_the_programs_clock(self):
        # One minute: nothing turns while the clock stands; once the test
        # lets a minute pass, the next pass of the watcher turns.
        clock = FakeClock()
        self.addCleanup(clock.close)
        pools = self.pools(2)
        proc = self.run_miner(pools, ["--rotate", "1"], env=clock.env())
        pools[0].wait_accepted(2)
        # No minute has passed on the program's clock yet: no turn.
        self.assertEqual(switches(proc), [])
        clock.advance(61)
        proc.wait_for(switch_line(1, pools[1]), RETEST_WAIT)
        pools[1].wait_accepted(pools[1].accepted() + 1)
        self.stop(proc)
        self.assertEqual(switches(proc), [1])
        self.assert_only_own_work(pools)


if __name__ == "__main__":
    unittest.main()
