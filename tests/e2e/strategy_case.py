"""Shared set-up of the several-pool end-to-end tests: fake getwork pools
that serve different blocks (each accepting only shares of work it served,
so a share sent to the wrong pool shows as "unknown-work" there) and can be
taken down, and the miner on an emulated stick hinted with the solutions."""

import re
import threading
import time

import fake_http
import qxtest
from fake_http import Reply
from http_case import WAIT, HttpCase

# The benchmark header with merkle root byte 4 changed, as getwork data;
# it solves at the chips' nonce 0xd975b701 (offline nonce search).
VARIANT_DATA_HEX = (
    "00000001"
    "2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
    "928b4c77f5b2e6579627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
    "4e44f15f" "1a08e1e5" "00000000" + fake_http.PADDING_HEX)
VARIANT_HINT = 0xD975B701

# A dead pool is tried again at a 30-second rhythm (the pool watcher's
# re-test, a stratum pool's reconnects), more than 30 seconds after it was
# found dead.
RETEST_WAIT = 150


class DownablePool(fake_http.GetworkPool):
    """A getwork pool that fails in one of three ways (FAULTS) until it
    recovers: answering every request with an HTTP 500 (also while `down`
    is set), refusing connections (its port closed, and every connection
    still open dropped at its next request), or taking requests and never
    answering them (until it recovers, when each held one is answered)."""

    FAULTS = ("answers 500", "refuses connections", "never answers")

    def __init__(self, data_hex=fake_http.BENCHMARK_DATA_HEX, works=None, **kw):
        super().__init__(works=works or [(data_hex, fake_http.EASY_TARGET_HEX)], **kw)
        self.down = False
        self.fault = None
        self._closed = False

    def fail(self, fault):
        assert fault in self.FAULTS, fault
        with self._cond:
            self.fault = fault
        if fault == "refuses connections":
            self._server.shutdown()
            self._server.server_close()
            self._closed = True

    def recover(self):
        """Answers again, on the same port."""
        if self._closed:
            self._server = fake_http._Server(("127.0.0.1", self._port), fake_http._Handler)
            self._server.fake = self
            self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
            self._thread.start()
            self._closed = False
        with self._cond:
            self.fault = None
            self._cond.notify_all()

    def start(self):
        super().start()
        self._port = self.port
        return self

    def stop(self):
        if self._closed:
            with self._cond:
                self._stopping = True
                self._cond.notify_all()
            return
        super().stop()

    def serve(self, req):
        with self._cond:
            while self.fault == "never answers" and not self._stopping:
                self._cond.wait()
            if self._stopping or self.fault == "refuses connections":
                return None  # the connection is dropped without an answer
            failing = self.down or self.fault == "answers 500"
        if failing:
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
    def pools(self, n, same_block=False, works=None):
        """n pools; pool 1 serves another block than pools 0 and 2 unless
        same_block. With works (getwork (data hex, target hex) pairs),
        every pool serves those in turn."""
        datas = [fake_http.BENCHMARK_DATA_HEX, VARIANT_DATA_HEX, fake_http.BENCHMARK_DATA_HEX]
        if same_block:
            datas = [fake_http.BENCHMARK_DATA_HEX] * n
        pools = [self.pool(DownablePool, data_hex=datas[i], works=works) for i in range(n)]
        # The others answer their test's first request late, so pool 0 is
        # the first alive pool and starts out current.
        for pool in pools[1:]:
            pool.push("getblocktemplate", Reply(status=500, body="{}", delay=1.5))
        return pools

    def run_miner(self, pools, extra=(), env=None):
        """The miner on one hinted chip with the pools in order; env: extra
        environment entries (a test clock)."""
        args = ["quoxel"]
        for pool in pools:
            args += ["-o", pool.url, "-u", "miner", "-p", "secret"]
        cfg = qxtest.emu_config(chips=1, hints=[qxtest.BENCHMARK_NONCE, VARIANT_HINT])
        proc = qxtest.start_emu(args + list(extra), cfg, env=env, trace=False)
        self.addCleanup(proc.close)
        return proc

    def assert_only_own_work(self, pools):
        for i, pool in enumerate(pools):
            bad = [s for s in pool.shares if not s[1]]
            self.assertEqual(bad, [], "pool %d got shares it did not serve" % i)
            self.assertEqual(pool.problems, [], "pool %d" % i)
