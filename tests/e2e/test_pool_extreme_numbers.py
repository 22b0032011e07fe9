"""Numbers at and beyond the ends of their range, as a hostile or broken pool
sends them: roll-time expiries in getwork and long-poll replies, stratum
difficulties and request ids. The miner takes each within its range (or refuses
it), goes on mining and gets a share accepted afterwards. Run against the
sanitizer build (QX_BUILD), any overflow or undefined conversion on the
way fails the test through the harness."""

import re
import unittest

import fake_http
import test_stratum as stratum
from fake_http import Reply
from http_case import WAIT, HttpCase

NEW_BLOCK = fake_http.with_prevhash(fake_http.BENCHMARK_DATA_HEX, 0x22222222)
NEW_BLOCK_WORK = {"data": NEW_BLOCK, "target": fake_http.EASY_TARGET_HEX}

# The header value, and the roll time it is taken as.
EXPIRIES = [("expire=1073741824", 7200), ("expire=2147483647", 7200),
            ("expire=99999999999", 7200), ("expire=-1", 0)]


class RollTimes(HttpCase):
    def test_getwork_replies_with_extreme_expiries_are_mined(self):
        for value, taken in EXPIRIES:
            with self.subTest(value):
                pool = self.pool(extra_headers={"X-Roll-Ntime": value})
                proc = self.miner([pool.url], ["--shares", "1", "--debug"])
                proc.wait_for(r"X-Roll-Ntime expiry set to %d$" % taken, WAIT)
                if taken:
                    # Rolled: the age test that takes two thirds of it ran.
                    proc.wait_for(r"Pushing cloned available work to stage thread", WAIT)
                self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
                self.assertEqual([ok for _, ok, _ in pool.shares][:1], [True])

    def test_a_long_poll_reply_with_an_extreme_expiry_is_mined(self):
        pool = self.pool(longpoll_path="/lp")
        proc = self.miner([pool.url], ["--verbose"])
        pool.wait_longpoll_held(timeout=WAIT)
        mark = proc.mark()
        pool.release_longpoll(Reply(result=NEW_BLOCK_WORK,
                                    headers={"X-Roll-Ntime": "expire=1073741824"}))
        proc.wait_for(r"LONGPOLL from pool 0 detected new block", WAIT, start=mark)
        proc.wait_for(r"X-Roll-Ntime expiry 1073741824 out of range 0-7200, taken as 7200",
                      WAIT, start=mark)
        # The next long poll is asked for: the reply's work was staged.
        pool.wait_longpoll_held(timeout=WAIT)
        self.stop(proc)


def difficulty_line(value):
    return '{"id": null, "method": "mining.set_difficulty", "params": [%s]}\n' % value


# The difficulty as the pool writes it, and the line that shows how the
# miner took it.
DIFFICULTIES = [
    ("1e300", r"Generated target 0{64}$"),
    ("1e-300", r"Generated target f{64}$"),
    ("NaN", r"JSON decode failed\(1\)"),
    ("-1", r"Pool 0 sent a bad difficulty, ignored"),
]


class Difficulties(unittest.TestCase):
    def test_extreme_difficulties_are_survived_and_mining_goes_on(self):
        for value, taken in DIFFICULTIES:
            with self.subTest(value):
                self.run_case(value, taken)

    def run_case(self, value, taken):
        with stratum.start_pool() as pool, \
                stratum.start_miner(pool, "--verbose", "--debug") as proc:
            pool.wait_authorized(1, stratum.TIMEOUT)
            mark = proc.mark()
            pool.send_raw(difficulty_line(value))
            pool.notify(dict(stratum.JOB_B, job_id="extreme"), clean=True)
            proc.wait_for(taken, stratum.TIMEOUT, start=mark)
            proc.wait_for(r"Work job_id extreme ", stratum.TIMEOUT, start=mark)
            # Back to difficulty 1: the next job is mined and its shares taken.
            mark = proc.mark()
            pool.set_difficulty(1)
            pool.notify(stratum.JOB_A, clean=True)
            proc.wait_for(r"Accepted [0-9a-f]{8} Diff \S+/1 BITFURY 0", stratum.TIMEOUT,
                          start=mark)
            stratum.stop(self, proc)


class Ids(unittest.TestCase):
    def test_a_version_request_whose_id_no_int_holds_is_not_answered(self):
        with stratum.start_pool() as pool, stratum.start_miner(pool, hints=[]) as proc:
            pool.wait_authorized(1, stratum.TIMEOUT)
            # 2^32 + 5 would be answered as id 5, an id the pool never sent.
            pool.send({"id": 4294967301, "method": "client.get_version", "params": []})
            stratum.version_request(pool, 7)
            answers = [text for _, text in pool.lines if '"result": "quoxel/3.3.1"' in text]
            self.assertEqual(answers, ['{"id": 7, "result": "quoxel/3.3.1", "error": null}'])
            stratum.stop(self, proc)


if __name__ == "__main__":
    unittest.main()
