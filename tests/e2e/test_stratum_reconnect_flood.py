"""A stratum pool that asks the miner to reconnect to itself after every
job, for a minute, while API clients keep reading the pools: the miner
follows such requests at most once every five seconds, keeps mining, shows
a sound stratum URL throughout, and counts every share once. The harness
fails the test on any sanitizer report (the API once read a URL that a
reconnect had freed)."""

import threading
import time
import unittest

import api_client
import share_ledger
import test_stratum as base

HINTS = base.hints(base.JOB_A)
RUN_SECONDS = 60
JOB_EVERY = 2
SPACING = 5  # seconds between two followed reconnect requests


def job(number):
    return dict(base.JOB_A, job_id="a%d" % number)


class ReconnectAfterEveryJob(unittest.TestCase):
    def test_followed_at_most_every_five_seconds_for_a_minute(self):
        pool = base.start_pool()
        self.addCleanup(pool.stop)
        request = {"id": None, "method": "client.reconnect", "params": []}
        after_authorize = pool.after_authorize

        def and_reconnect(conn):
            after_authorize(conn)
            conn.send(request)

        pool.after_authorize = and_reconnect
        run = share_ledger.Run(self, [pool.url], HINTS)
        pool.wait_submits(1, base.TIMEOUT)

        stop = threading.Event()
        shown = set()
        errors = []

        def read_pools():
            client = api_client.ApiClient(run.api.port)
            while not stop.is_set():
                try:
                    shown.add(client.json("pools").records[0]["Stratum URL"])
                except Exception as exc:  # reported after the run
                    errors.append(exc)
                    return

        readers = [threading.Thread(target=read_pools, daemon=True) for _ in range(2)]
        for reader in readers:
            reader.start()
        started = time.monotonic()
        number = 2
        while time.monotonic() - started < RUN_SECONDS:
            pool.notify(job(number), clean=True)
            pool.send(request)
            number += 1
            time.sleep(JOB_EVERY)
        elapsed = time.monotonic() - started
        stop.set()
        for reader in readers:
            reader.join(api_client.DEFAULT_TIMEOUT + 5)
        self.assertEqual(errors, [])

        connections = len(pool.connections)
        # The pool test's connection, one per followed request, and one
        # for the reconnect that the pool test's own session was asked for.
        self.assertLessEqual(connections, elapsed / SPACING + 3, connections)
        self.assertGreaterEqual(connections, 3)
        self.assertIn("Pool 0 asked to reconnect again within 5 seconds, not followed",
                      run.proc.output())
        self.assertLessEqual(shown, {"127.0.0.1", ""})
        self.assertIn("127.0.0.1", shown)
        # Mining went on across the reconnections.
        valid_on = {s["connection"] for s in pool.submits if s["valid"]}
        self.assertGreaterEqual(len(valid_on), 2, [
            (s["connection"], s["valid"], s["reason"]) for s in pool.submits])
        run.finish()


if __name__ == "__main__":
    unittest.main()
