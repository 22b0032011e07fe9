"""Pools that come and go while the miner runs: a stratum pool that drops
its connection every two seconds, a getwork pool whose long polls end every
few seconds, and API clients that add and remove two more pools again
and again while others read the pools, under Balance (which walks the pool
table for every work). The run must end in order with every share counted
once; under the sanitizers the harness fails it on any report (the pool
table was once read while a removal renumbered it). A removed pool leaves
nothing running or open: after a bounded number of cycles the miner holds
as many threads, memory mappings and descriptors as before them, give or
take what its own pools' connections and handles come and go by (each
removed pool once left a thread's stack and its HTTP connection behind)."""

import os
import threading
import time
import unittest

import api_client
import fake_http
import qxtest
import share_ledger
import test_stratum as base

RUN_SECONDS = 40
FLAP_EVERY = 2
LONGPOLL_EVERY = 3
WAIT = 60
CYCLES = 60  # of the API's adding and removing, two pools each
WARM_UP_CYCLES = 3
# What the configured pools alone may vary by: a getwork fetch or share
# submission under way (a thread, its stack), a handle more in a pool's
# ring (a connection and the library's two sockets). Far below what the
# cycles would leave if a removed pool kept anything.
MARGIN = {"threads": 4, "mappings": 16, "descriptors": 16}
# ThreadSanitizer maps memory of its own as the records it watches grow
# (25 more mappings seen over the cycles), so under it the mappings are
# held to a looser margin; the other builds keep the tight one, and the
# threads and descriptors stay exact in every build.
if "TSAN_OPTIONS" in os.environ:
    MARGIN["mappings"] = 64
# Getwork that no hinted nonce solves: the HTTP pools hand out work, and
# the stratum pool's job brings the shares.
UNSOLVED = [(fake_http.with_prevhash(fake_http.BENCHMARK_DATA_HEX, 1),
             fake_http.EASY_TARGET_HEX)]


class Churn(unittest.TestCase):
    def getwork_pool(self, **kw):
        pool = fake_http.GetworkPool(works=UNSOLVED, **kw).start()
        self.addCleanup(pool.stop)
        return pool

    def expect_released(self, pid, before):
        def back():
            now = qxtest.process_usage(pid)
            return all(now[key] <= before[key] + MARGIN[key] for key in MARGIN) and now
        now = api_client.wait_until(back, WAIT, step=0.2) or qxtest.process_usage(pid)
        for key in MARGIN:
            self.assertLessEqual(now[key], before[key] + MARGIN[key],
                                 "%s before the cycles %s, after %s" % (key, before, now))

    def test_flapping_long_polling_added_and_removed_pools(self):
        polling = self.getwork_pool(longpoll_path="/lp")
        flapping = base.start_pool()
        self.addCleanup(flapping.stop)
        added, other = self.getwork_pool(), self.getwork_pool()
        run = share_ledger.Run(self, [polling.url, flapping.url], base.hints(base.JOB_A),
                               extra=["--balance"])
        flapping.wait_submits(1, WAIT)
        polling.wait_longpoll_held(timeout=WAIT)

        stop = threading.Event()
        failures = []

        def repeat(every, action, limit=None):
            def loop():
                done = 0
                while (limit is None or done < limit) and not stop.wait(every):
                    try:
                        action()
                    except Exception as exc:  # reported after the run
                        failures.append(exc)
                        return
                    done += 1
            return threading.Thread(target=loop, daemon=True)

        client = api_client.ApiClient(run.api.port)

        def add_and_remove():
            # Two added, so that the first removal moves the last pool into
            # the freed slot, and the next addition fills a slot used before.
            for url in (added.url, other.url):
                reply = client.json("addpool", "%s,miner,secret" % url)
                self.assertEqual(reply.code, 55, reply.msg)
            for _ in range(2):
                reply = client.json("removepool", "2")
                self.assertEqual(reply.code, 68, reply.msg)

        def read_pools():
            self.assertGreaterEqual(len(client.json("pools").records), 2)
            client.json("summary")

        pid = run.proc.proc.pid
        for _ in range(WARM_UP_CYCLES):
            add_and_remove()
        before = qxtest.process_usage(pid)
        workers = [repeat(FLAP_EVERY, lambda: flapping.last.close()),
                   repeat(LONGPOLL_EVERY, polling.release_longpoll),
                   repeat(0.3, add_and_remove, CYCLES), repeat(0.05, read_pools)]
        for worker in workers:
            worker.start()
        stop.wait(RUN_SECONDS)
        stop.set()
        for worker in workers:
            worker.join(WAIT)
        self.assertEqual(failures, [])
        # Its connections never hold, so the miner spaces its reconnections
        # (1, 2, 4, 8, 16 s after the first few drops) rather than
        # following every drop at once.
        self.assertGreaterEqual(len(flapping.connections), 5)
        self.assertGreater(added.count(lambda r: r.rpc_method == "getwork"), 0)
        self.expect_released(pid, before)

        # At rest the pools are the two configured ones, and they still work.
        self.assertEqual([p["URL"] for p in run.api.json("pools").records],
                         [polling.url, flapping.url])
        flapping.wait_for(lambda: flapping.last.authorized and not flapping.last.closed, WAIT,
                          "a live session after the last drop")
        have = len(flapping.submits)
        flapping.notify(dict(base.JOB_A, job_id="a2"), clean=True)
        flapping.wait_submits(have + 1, WAIT)
        run.finish()


if __name__ == "__main__":
    unittest.main()
