"""Sixteen chips at the hardware's timing that post each nonce the moment
their search reaches it, run their jobs at a job time that drifts 10 %
either way, and post the results of a re-run job again into other slots,
mining from a getwork pool that refuses a share sent twice and whose long
polls restart work every few seconds: every nonce the chips find (their
first finds in the emulator's trace) is accepted once, and there is no
hardware error and no reject. Jobs take a second instead of 2.15, so that
detection takes half as long."""

import threading
import unittest

import chain_case

CHIPS = 16
JOB_SECONDS = 1.0
RESTART_EVERY = 3.0   # seconds between two long-poll answers
SPACING = 20          # works between two solved ones: more than the chain's length
FINDS = 12
WAIT = 60


class Restarter:
    """Answers the pool's held long poll every RESTART_EVERY seconds: the
    same block again, which the program takes for a work restart."""

    def __init__(self, pool):
        self.pool = pool
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(RESTART_EVERY):
            try:
                self.pool.wait_longpoll_held(timeout=WAIT)
            except AssertionError:
                return
            self.pool.release_longpoll()
            self.count += 1

    def stop(self):
        self._stop.set()
        self._thread.join(WAIT)


def switches(records, chip):
    return len([r for r in records if r.get("ev") == "switch" and r.get("chip") == chip])


class RestartsWhenFoundAndDrift(unittest.TestCase):
    def test_every_found_nonce_is_accepted_once(self):
        run = chain_case.ChainRun(
            self, CHIPS, works=chain_case.spread_works(SPACING), first_finds=True,
            pool_kw={"longpoll_path": "/lp"},
            job_seconds=JOB_SECONDS,
            bridge_fields={"posting": "when_found", "drift": 0.1, "drift_period_s": 20,
                           "rerun": "other_slots"})
        run.detected(seconds_per_chip=JOB_SECONDS + 0.2)
        restarter = Restarter(run.pool)
        self.addCleanup(restarter.stop)
        found = run.wait_found(FINDS)
        # The re-runs of the jobs that found them post them again.
        records = run.proc.trace()
        start = [switches(records, chip) for chip in range(CHIPS)]
        chain_case.wait_trace(run.proc, lambda records: all(
            switches(records, chip) >= start[chip] + 2 for chip in range(CHIPS)), WAIT)
        restarter.stop()
        self.assertGreaterEqual(restarter.count, 3, "work restarts")
        found = run.found()
        run.assert_every_found_nonce_delivered(found)
        job_times = [r["job_s"] for r in run.proc.trace() if r.get("ev") == "switch"]
        self.assertTrue(min(job_times) < JOB_SECONDS < max(job_times), "the job time drifts")
        run.finish()


if __name__ == "__main__":
    unittest.main()
