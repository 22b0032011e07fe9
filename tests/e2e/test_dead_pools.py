"""Pools that stop answering, end to end: a dead getwork or stratum pool is
left for the next one and, under Failover, taken back once it answers
again; Round Robin moves on and stays."""

import re
import unittest

import fake_stratum
import qxtest
from fake_http import Reply
from http_case import WAIT
from strategy_case import (RETEST_WAIT, VARIANT_DATA_HEX, VARIANT_HINT,
                           DownablePool, StrategyCase, switch_line, switches)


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


class DownableStratumPool(fake_stratum.FakeStratumPool):
    """A stratum pool that, while down, closes every new connection at its
    subscription."""

    down = False

    def handle_subscribe(self, conn, msg):
        if self.down:
            conn.close()
            return
        super().handle_subscribe(conn, msg)


class DeadStratumPool(StrategyCase):
    def test_failover_leaves_a_lost_stratum_pool_and_takes_it_back_when_it_resumes(self):
        fixture = fake_stratum.load_fixture()
        job = fixture["jobs"]["a"]
        stratum = DownableStratumPool(job=job, extranonce1=fixture["session"]["extranonce1"],
                                      extranonce2_size=fixture["session"]["extranonce2_size"])
        self.addCleanup(stratum.stop)
        getwork = self.pool(DownablePool, data_hex=VARIANT_DATA_HEX)
        getwork.push("getblocktemplate", Reply(status=500, body="{}", delay=1.5))
        hints = [s["hint"] for sols in job["solutions"].values() for s in sols]
        cfg = qxtest.emu_config(chips=1, hints=hints + [VARIANT_HINT])
        proc = self.miner([stratum.url, getwork.url], cfg=cfg)
        stratum.wait_for(lambda: [s for s in stratum.submits if s["valid"]], WAIT,
                         "a valid share")
        # The backup has passed its pool test (its work, of another block,
        # is in) before the stratum pool goes: a pool that is not alive yet
        # is no pool to fail over to.
        proc.wait_for(r"Block change for %s detection via" % re.escape(getwork.url), WAIT)

        stratum.down = True
        stratum.last.close()
        proc.wait_for(r"Pool 0 %s not responding!" % re.escape(stratum.url), WAIT)
        proc.wait_for(switch_line(1, getwork), WAIT)
        getwork.wait_accepted(getwork.accepted() + 2)

        mark = proc.mark()
        before = len(stratum.submits)
        stratum.down = False
        proc.wait_for(r"Pool 0 %s alive" % re.escape(stratum.url), RETEST_WAIT, start=mark)
        proc.wait_for(switch_line(0, stratum), WAIT, start=mark)
        stratum.wait_for(lambda: len(stratum.submits) > before + 1, WAIT, "shares again")
        self.stop(proc)
        self.assertTrue(all(s["valid"] for s in stratum.submits), stratum.submits)
        self.assert_only_own_work([getwork])


if __name__ == "__main__":
    unittest.main()
