"""No share lost and none counted twice: pools that break while shares are
in flight (a stratum connection dropped between a submit and its answer,
answers that come late or twice, HTTP submissions that fail and then
succeed). At the end every share the chips found is counted exactly once,
by the API and by the exit summary alike, and the counts match what the
fake pools received."""

import threading
import unittest

import fake_http
import fake_stratum
import share_ledger
from fake_http import Reply, is_submit

FIXTURE = fake_stratum.load_fixture()
SESSION = FIXTURE["session"]
JOB_A = FIXTURE["jobs"]["a"]
HINTS = [s["hint"] for sols in JOB_A["solutions"].values() for s in sols]
WAIT = 60
LATE = 3  # seconds an answer is held back


def job(number):
    """Job A again under a new id: two more shares for the chips."""
    return dict(JOB_A, job_id="a%d" % number)


class StratumFaults(unittest.TestCase):
    def pool(self, handle_submit=None):
        pool = fake_stratum.FakeStratumPool(job=job(1), extranonce1=SESSION["extranonce1"],
                                            extranonce2_size=SESSION["extranonce2_size"])
        self.addCleanup(pool.stop)
        if handle_submit:
            default = pool.handle_submit
            pool.handle_submit = lambda conn, msg: handle_submit(default, conn, msg)
        return pool

    def more_jobs(self, pool, count, first=2):
        """Each job brings its shares; waits for them at the pool."""
        for number in range(first, first + count):
            have = len(pool.submits)
            pool.notify(job(number), clean=True)
            pool.wait_submits(have + 1, WAIT)

    def test_answers_given_twice_count_once(self):
        def twice(default, conn, msg):
            default(conn, msg)
            conn.send({"id": msg.get("id"), "result": True, "error": None})

        pool = self.pool(twice)
        run = share_ledger.Run(self, [pool.url], HINTS)
        pool.wait_submits(1, WAIT)
        self.more_jobs(pool, 2)
        totals = run.finish()
        self.assertTrue(all(s["valid"] for s in pool.submits), pool.submits)
        self.assertEqual(totals, {"Accepted": len(pool.submits), "Rejected": 0, "Stale": 0})

    def test_late_answers_after_new_work_count_once(self):
        timers = []

        def late(default, conn, msg):
            share = pool.check_submit(conn, msg)
            with pool.cond:
                pool.submits.append(share)
                pool.cond.notify_all()
            # Answered after the next job has replaced the share's work.
            answer = {"id": msg.get("id"), "result": share["valid"],
                      "error": None if share["valid"] else [23, "Refused", None]}
            timer = threading.Timer(LATE, conn.send, (answer,))
            timers.append(timer)
            timer.start()

        pool = self.pool(late)
        run = share_ledger.Run(self, [pool.url], HINTS)
        pool.wait_submits(1, WAIT)
        self.more_jobs(pool, 2)
        totals = run.finish()
        for timer in timers:
            timer.join(WAIT)
        self.assertEqual(totals, {"Accepted": len(pool.submits), "Rejected": 0, "Stale": 0})

    def test_connection_dropped_between_submit_and_answer(self):
        dropped = []

        def drop_first(default, conn, msg):
            if dropped:
                return default(conn, msg)
            share = pool.check_submit(conn, msg)
            with pool.cond:
                pool.submits.append(share)
                dropped.append(share)
                pool.cond.notify_all()
            conn.close()  # the answer never comes

        pool = self.pool(drop_first)
        run = share_ledger.Run(self, [pool.url], HINTS)
        pool.wait_authorized(2, WAIT)
        self.more_jobs(pool, 2)
        totals = run.finish()
        answered = [s for s in pool.submits if s not in dropped]
        self.assertTrue(all(s["valid"] for s in answered), answered)
        self.assertEqual(totals["Accepted"], len(answered))
        self.assertEqual(totals["Rejected"], 0)
        # The share without an answer is given up once, and said so.
        self.assertEqual(totals["Stale"], 1)
        self.assertEqual(share_ledger.lost(run.proc), 1, run.proc.output())


    def test_pool_removed_while_its_shares_await_answers(self):
        def unanswered(default, conn, msg):
            share = silent.check_submit(conn, msg)
            with silent.cond:
                silent.submits.append(share)
                silent.cond.notify_all()

        # Under Load Balance both pools mine; pool 1 answers no share.
        answering, silent = self.pool(), self.pool(unanswered)
        run = share_ledger.Run(self, [answering.url, silent.url], HINTS,
                               extra=["--load-balance"])
        answering.wait_submits(1, WAIT)
        silent.wait_submits(1, WAIT)
        mark = run.proc.mark()
        reply = run.api.json("removepool", "1")
        self.assertEqual(reply.code, 68, reply.msg)
        # A removed pool takes a number past the others.
        run.proc.wait_for(r"Lost \d+ shares due to stratum disconnect on pool 2", WAIT,
                          start=mark)
        totals = run.finish()
        self.assertEqual(totals["Accepted"], len(answering.submits))
        self.assertEqual(totals["Rejected"], 0)
        self.assertGreaterEqual(share_ledger.lost(run.proc), len(silent.submits))


class HttpFaults(unittest.TestCase):
    def test_failed_submissions_retried_until_the_pool_recovers(self):
        pool = fake_http.GetworkPool().start()
        self.addCleanup(pool.stop)
        failures = [Reply(status=503, body=""), Reply(body="garbage"), Reply(status=500, body="")]
        pool.push(is_submit, *failures)
        run = share_ledger.Run(self, [pool.url], hints=[fake_http.BENCHMARK_HINT])
        pool.wait_shares(3, WAIT)
        run.proc.wait_for(r"Pool 0 communication resumed, submitting work", WAIT)
        share_ledger.come_to_rest([pool])
        totals = run.finish()
        submits = [r for r in pool.requests if is_submit(r)]
        self.assertEqual(len(submits), len(failures) + len(pool.shares))
        self.assertTrue(all(ok for _, ok, _ in pool.shares), pool.shares)
        self.assertEqual(totals["Accepted"], len(pool.shares))
        self.assertEqual(totals["Rejected"], 0)
        self.assertEqual(pool.problems, [])

    def test_share_given_up_under_lowmem_counts_as_stale(self):
        pool = fake_http.GetworkPool().start()
        self.addCleanup(pool.stop)
        pool.push(is_submit, Reply(status=500, body=""))
        run = share_ledger.Run(self, [pool.url], hints=[fake_http.BENCHMARK_HINT],
                               extra=["--lowmem"])
        run.proc.wait_for(r"Pool 0 share being discarded to minimise memory cache", WAIT)
        pool.wait_shares(1, WAIT)
        share_ledger.come_to_rest([pool])
        totals = run.finish()
        self.assertEqual(totals["Stale"], 1)
        self.assertEqual(totals["Accepted"], len(pool.shares))
        self.assertEqual(share_ledger.lost(run.proc), 1, run.proc.output())

    def test_long_poll_new_block_while_shares_wait_for_a_retry(self):
        pool = fake_http.GetworkPool(longpoll_path="/lp").start()
        self.addCleanup(pool.stop)
        pool.push(is_submit, *[Reply(status=503, body="") for _ in range(1000)])
        run = share_ledger.Run(self, [pool.url], hints=[fake_http.BENCHMARK_HINT])
        pool.wait_longpoll_held(timeout=WAIT)
        run.proc.wait_for(r"json_rpc_call failed on submit_work, retrying", WAIT)
        new_block = fake_http.with_prevhash(fake_http.BENCHMARK_DATA_HEX, 0x11111111)
        with pool._cond:
            pool.works = [(new_block, fake_http.EASY_TARGET_HEX)]
            pool._next = 0
        pool.release_longpoll(Reply(result={"data": new_block,
                                            "target": fake_http.EASY_TARGET_HEX}))
        run.proc.wait_for(r"LONGPOLL from pool 0 detected new block", WAIT)
        with pool._cond:
            pool._scripted.clear()  # the pool answers again
        totals = run.finish()
        self.assertEqual(totals["Accepted"], len(pool.shares))
        self.assertEqual(totals["Rejected"], 0)
        self.assertEqual(pool.problems, [])


if __name__ == "__main__":
    unittest.main()
