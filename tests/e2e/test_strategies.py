"""Several getwork pools end to end, counted at the pools: which pool gets
the work and the shares under Failover, Load Balance, Balance and Round
Robin; a pool that stops answering is left and, once a re-test finds it
answering again, taken back; Rotate moves on at every period.

The pools serve different blocks (the benchmark block and a variant with
another merkle root, each with a known solution the emulated chips are
hinted), and each pool accepts only shares of work it served, so a share
sent to the wrong pool shows as "unknown-work" there."""

import re
import time
import unittest

import fake_http
import qxtest
from fake_http import Reply, is_fetch
from http_case import WAIT, HttpCase

# The benchmark header with merkle root byte 4 changed, as getwork data;
# it solves at the chips' nonce 0xd975b701 (offline nonce search).
VARIANT_DATA_HEX = (
    "00000001"
    "2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
    "928b4c77f5b2e6579627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
    "4e44f15f" "1a08e1e5" "00000000" + fake_http.PADDING_HEX)
VARIANT_HINT = 0xD975B701

# The pool watcher re-tests a dead pool at its 30-second rhythm, more
# than 30 seconds after it was found dead.
RETEST_WAIT = 100

# Shares for a dead pool are retried while they are fresh, each holding one
# of the pool's few HTTP handles, and the scheduler waits for a handle of
# the pool before it can find the pool dead. The chips here find a share
# every few hundred milliseconds, far more often than real ones, so shares
# go stale after ten seconds and give their handles back.
DEAD_POOL_ARGS = ["--expiry", "10"]


class DownablePool(fake_http.GetworkPool):
    """A getwork pool that answers every request with an HTTP error while
    it is down."""

    def __init__(self, data_hex=fake_http.BENCHMARK_DATA_HEX, **kw):
        super().__init__(works=[(data_hex, fake_http.EASY_TARGET_HEX)], **kw)
        self.down = False

    def serve(self, req):
        if self.down:
            return Reply(status=500, body="{}")
        return super().serve(req)

    def accepted(self):
        with self._cond:
            return len([s for s in self.shares if s[1]])

    def wait_accepted(self, count, timeout=WAIT):
        """Waits until count shares of this pool were accepted."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len([s for s in self.shares if s[1]]) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d accepted shares within %ss" % (
                        len([s for s in self.shares if s[1]]), count, timeout))
                self._cond.wait(left)


def switch_line(number, pool):
    """The warning of a switch to the pool (not the first-alive notice)."""
    return r"Switching to pool %d %s\s*$" % (number, re.escape(pool.url))


def switches(proc):
    """Pool numbers of the switches the program logged, in order."""
    return [int(m.group(1)) for m in re.finditer(
        r"Switching to pool (\d+) \S+[ \t]*$", proc.output("err"), re.M)]


class StrategyCase(HttpCase):
    def pools(self, n):
        datas = [fake_http.BENCHMARK_DATA_HEX, VARIANT_DATA_HEX, fake_http.BENCHMARK_DATA_HEX]
        pools = [self.pool(DownablePool, data_hex=datas[i]) for i in range(n)]
        # The others answer their test's first request late, so pool 0 is
        # the first alive pool and starts out current.
        for pool in pools[1:]:
            pool.push("getblocktemplate", Reply(status=500, body="{}", delay=1.5))
        return pools

    def run_miner(self, pools, extra=()):
        cfg = qxtest.emu_config(chips=1, hints=[qxtest.BENCHMARK_NONCE, VARIANT_HINT])
        return self.miner([p.url for p in pools], list(extra), cfg=cfg)

    def assert_only_own_work(self, pools):
        for i, pool in enumerate(pools):
            bad = [s for s in pool.shares if not s[1]]
            self.assertEqual(bad, [], "pool %d got shares it did not serve" % i)
            self.assertEqual(pool.problems, [], "pool %d" % i)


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
        proc = self.run_miner(pools, DEAD_POOL_ARGS)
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
        proc = self.run_miner(pools, ["--round-robin"] + DEAD_POOL_ARGS)
        self.take_down_pool_0(proc, pools)
        self.stop(proc)
        self.assertEqual(switches(proc), [1])
        self.assert_only_own_work(pools)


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


if __name__ == "__main__":
    unittest.main()
