"""A stratum pool that stops answering, end to end: under Failover the
miner leaves it for a getwork pool and takes it back once its connection
resumes."""

import re
import unittest

import fake_stratum
import qxtest
from fake_http import Reply
from http_case import WAIT
from strategy_case import (RETEST_WAIT, VARIANT_DATA_HEX, VARIANT_HINT,
                           DownablePool, StrategyCase, switch_line)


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
