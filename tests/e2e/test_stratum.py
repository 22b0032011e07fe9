"""Stratum end to end: the real program on the emulated stick mines jobs of
a fake stratum pool. The pool checks every share by its own hashing; the
emulator is told the known solutions of the committed jobs as hints."""

import re
import signal
import unittest

import fake_stratum
import qxtest
import share_ledger

FIXTURE = fake_stratum.load_fixture()
SESSION = FIXTURE["session"]
JOB_A = FIXTURE["jobs"]["a"]
JOB_B = FIXTURE["jobs"]["b"]
TIMEOUT = 60

SUBSCRIBE = re.compile(r'^\{"id": \d+, "method": "mining.subscribe", "params": \["quoxel/3.3.1"\]\}$')
SUBSCRIBE_RESUME = re.compile(
    r'^\{"id": \d+, "method": "mining.subscribe", "params": \["quoxel/3.3.1", "fake-session-1"\]\}$')
AUTHORIZE = re.compile(
    r'^\{"id": \d+, "method": "mining.authorize", "params": \["miner", "secret"\]\}$')
SUBMIT = re.compile(r'^\{"params": \["miner", "(\w+)", "([0-9a-f]{8})", "([0-9a-f]{8})", '
                    r'"([0-9a-f]{8})"\], "id": \d+, "method": "mining.submit"\}$')


def hints(*jobs):
    return [s["hint"] for job in jobs for sols in job["solutions"].values() for s in sols]


def start_pool(**kwargs):
    kwargs.setdefault("job", JOB_A)
    kwargs.setdefault("extranonce1", SESSION["extranonce1"])
    kwargs.setdefault("extranonce2_size", SESSION["extranonce2_size"])
    return fake_stratum.FakeStratumPool(**kwargs)


def start_miner(pool, *extra, jobs=(JOB_A, JOB_B), **cfg):
    args = ["quoxel", "-T", "-o", pool.url, "-u", "miner", "-p", "secret"] + list(extra)
    cfg.setdefault("hints", hints(*jobs))
    return qxtest.start_emu(args, qxtest.emu_config(chips=1, **cfg), trace=False)


def pool_lines(pool, regex):
    return [text for _, text in pool.lines if regex.match(text)]


def stop(test, proc):
    proc.signal(signal.SIGINT)
    test.assertEqual(proc.wait_exit(TIMEOUT), 0, proc.output())


class Mining(unittest.TestCase):
    def test_subscribe_authorise_and_shares_the_pool_accepts(self):
        with start_pool() as pool, start_miner(pool) as proc:
            pool.wait_submits(1, TIMEOUT)
            proc.wait_for(r"Accepted [0-9a-f]{8} Diff \S+/1 BITFURY 0", TIMEOUT)
            stop(self, proc)

            subscribes = pool.requests("mining.subscribe")
            self.assertEqual(len(subscribes), 1)
            self.assertEqual(len(pool_lines(pool, SUBSCRIBE)), 1, pool.lines)
            self.assertEqual(len(pool_lines(pool, AUTHORIZE)), 1, pool.lines)
            submits = pool_lines(pool, SUBMIT)
            self.assertEqual(len(submits), len(pool.submits), pool.lines)
            for share in pool.submits:
                self.assertTrue(share["valid"], share)
                self.assertEqual(share["job_id"], JOB_A["job_id"])
                self.assertEqual(share["ntime"], JOB_A["ntime"])
            self.assertNotRegex(proc.output("out"), r"Rejected [0-9a-f]{8}")

    def test_session_resumed_after_the_pool_drops_the_connection(self):
        with start_pool() as pool, start_miner(pool) as proc:
            pool.wait_authorized(1, TIMEOUT)
            mark = proc.mark()
            pool.last.close()
            proc.wait_for(r"Stratum connection to pool 0 interrupted", TIMEOUT, start=mark)
            pool.wait_authorized(2, TIMEOUT)
            self.assertEqual(len(pool_lines(pool, SUBSCRIBE)), 1, pool.lines)
            self.assertEqual(len(pool_lines(pool, SUBSCRIBE_RESUME)), 1, pool.lines)
            self.assertEqual(len(pool_lines(pool, AUTHORIZE)), 2, pool.lines)
            # The resumed session mines again.
            pool.wait_for(lambda: any(s["connection"] == 1 for s in pool.submits), TIMEOUT,
                          "a share on the new connection")
            stop(self, proc)
            self.assertTrue(all(s["valid"] for s in pool.submits), pool.submits)


class Ipv6(unittest.TestCase):
    def test_a_bracketed_ipv6_host_is_reached(self):
        with start_pool(host="::1") as pool, start_miner(pool) as proc:
            self.assertTrue(pool.url.startswith("stratum+tcp://[::1]:"), pool.url)
            pool.wait_submits(1, TIMEOUT)
            stop(self, proc)
            self.assertTrue(all(s["valid"] for s in pool.submits), pool.submits)


def version_request(pool, request_id, timeout=TIMEOUT):
    """Asks the newest connection for the client's version and waits for the
    answer: proof that the miner's receive thread is alive."""
    pool.send({"id": request_id, "method": "client.get_version", "params": []})
    want = '{"id": %d, "result": "quoxel/3.3.1", "error": null}' % request_id
    pool.wait_for(lambda: any(text == want for _, text in pool.lines), timeout,
                  "the version answer %d" % request_id)


class Difficulty(unittest.TestCase):
    def test_a_share_below_the_pool_difficulty_is_not_sent(self):
        with start_pool(difficulty=1000000) as pool, start_miner(pool, "--verbose") as proc:
            proc.wait_for(r"Pool 0 difficulty changed to 1000000$", TIMEOUT)
            proc.wait_for(r"Share below target", TIMEOUT)
            self.assertEqual(pool.submits, [])

            mark = proc.mark()
            pool.set_difficulty(0.5)
            proc.wait_for(r"Pool 0 difficulty changed to 0\.500000$", TIMEOUT, start=mark)
            pool.notify(JOB_A, clean=True)
            pool.wait_submits(1, TIMEOUT)
            stop(self, proc)
            for share in pool.submits:
                self.assertTrue(share["valid"], share)
                self.assertEqual(share["target_diff"], 0.5)


class DifficultyBelowOne(unittest.TestCase):
    # The chips report only hashes with 32 zero bits, all of difficulty
    # 65535/65536 or more, so below difficulty 1 the pool gets every share
    # they find; what the difficulty changes is the target and the credit.
    def test_at_difficulty_half_the_target_doubles_and_each_share_counts_half(self):
        pool = start_pool(difficulty=0.5)
        self.addCleanup(pool.stop)
        run = share_ledger.Run(self, [pool.url], hints(JOB_A))
        # 0xffff * 2^209: twice the difficulty-1 target.
        run.proc.wait_for(r"Generated target %s$" % ("00" * 26 + "feff01" + "00" * 3), TIMEOUT)
        pool.wait_submits(1, TIMEOUT)
        totals = share_ledger.settle(run.proc, run.api)
        summary = run.api.json("summary")
        self.assertEqual(summary.field("Difficulty Accepted"), 0.5 * totals["Accepted"])
        self.assertEqual(run.api.json("pools").field("Difficulty Accepted"),
                         0.5 * totals["Accepted"])
        run.proc.wait_for(r"Accepted [0-9a-f]{8} Diff 1/0 BITFURY 0", TIMEOUT)
        self.assertEqual(run.finish(), totals)
        self.assertTrue(all(s["valid"] and s["target_diff"] == 0.5 for s in pool.submits),
                        pool.submits)
        self.assertEqual(totals["Accepted"], len(pool.submits))


class CleanJobs(unittest.TestCase):
    def test_a_clean_job_of_a_new_block_replaces_the_old_work_on_the_chips(self):
        with start_pool() as pool, start_miner(pool) as proc:
            pool.wait_submits(1, TIMEOUT)
            mark = proc.mark()
            pool.notify(JOB_B, clean=True)
            proc.wait_for(r"Stratum from pool 0 detected new block", TIMEOUT, start=mark)
            pool.wait_for(lambda: any(s.get("job_id") == "b1" for s in pool.submits), TIMEOUT,
                          "a share of the new job")
            stop(self, proc)
            first_b = next(i for i, s in enumerate(pool.submits) if s.get("job_id") == "b1")
            self.assertTrue(all(s["job_id"] == "b1" for s in pool.submits[first_b:]),
                            pool.submits)
            self.assertTrue(all(s["valid"] for s in pool.submits), pool.submits)

    def test_a_clean_job_of_the_same_block_asks_for_a_work_restart(self):
        with start_pool() as pool, start_miner(pool) as proc:
            pool.wait_submits(1, TIMEOUT)
            mark = proc.mark()
            again = dict(JOB_A, job_id="a2")
            pool.notify(again, clean=True)
            proc.wait_for(r"Stratum from pool 0 requested work restart", TIMEOUT, start=mark)
            pool.wait_for(lambda: any(s.get("job_id") == "a2" for s in pool.submits), TIMEOUT,
                          "a share of the restarted job")
            stop(self, proc)


class ServerMethods(unittest.TestCase):
    def test_version_message_and_reconnect_to_another_host(self):
        with start_pool() as pool, start_pool() as other, start_miner(pool) as proc:
            pool.wait_authorized(1, TIMEOUT)
            version_request(pool, 5)
            pool.send({"id": None, "method": "client.show_message",
                       "params": ["hello\u001b[2Jworld"]})
            proc.wait_for(r"Pool 0 message: hello\?\[2Jworld$", TIMEOUT)

            pool.send({"id": None, "method": "client.reconnect",
                       "params": ["localhost", str(other.port)]})
            proc.wait_for(r"Reconnect requested from pool 0 to localhost:%d$" % other.port,
                          TIMEOUT)
            proc.wait_for(r"Pool 0 is moving from host 127\.0\.0\.1 to host localhost$", TIMEOUT)
            other.wait_authorized(1, TIMEOUT)
            self.assertEqual(len(pool_lines(other, SUBSCRIBE_RESUME)), 1, other.lines)
            self.assertEqual(len(pool_lines(other, AUTHORIZE)), 1, other.lines)
            other.wait_submits(1, TIMEOUT)
            stop(self, proc)
            self.assertTrue(all(s["valid"] for s in other.submits), other.submits)


if __name__ == "__main__":
    unittest.main()
