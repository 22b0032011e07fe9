"""Getwork replies the pool gets wrong, end to end: odd reply headers,
requests kept apart by "--net-delay", and failures that kill a pool only
when they come in a row. The table of bad work replies is
hostile_replies_case.py."""

import json
import re
import unittest

import fake_http
from fake_http import Reply, is_fetch, is_submit
from http_case import WAIT, HttpCase


def raw_reply(header_lines, result):
    body = json.dumps({"result": result, "error": None, "id": 0}).encode()
    head = ["HTTP/1.1 200 OK", "Content-Type: application/json",
            "Content-Length: %d" % len(body)] + header_lines
    return Reply(raw=("\r\n".join(head) + "\r\n\r\n").encode() + body)


class OddReplyHeaders(HttpCase):
    def test_blanks_around_names_and_values(self):
        pool = self.pool()
        work = {"data": fake_http.BENCHMARK_DATA_HEX, "target": fake_http.EASY_TARGET_HEX}
        # The pool test's work request: no valid long-poll path among these.
        pool.push(lambda r: is_fetch(r) and pool.count(is_fetch) == 1,
                  raw_reply(["X-Long-Polling : /lp2", "x-long-polling:  ",
                             "X-ROLL-NTIME:  expire=30 "], work))
        proc = self.miner([pool.url], ["--shares", "1"])
        proc.wait_for(r"No suitable long-poll found for %s" % re.escape(pool.url), WAIT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        self.assertFalse([r for r in pool.requests if r.path != "/"])

    def test_line_without_colon_fails_that_request_only(self):
        # The HTTP library refuses such a reply; the miner says so and asks again.
        pool = self.pool()
        work = {"data": fake_http.BENCHMARK_DATA_HEX, "target": fake_http.EASY_TARGET_HEX}
        pool.push(lambda r: is_fetch(r) and pool.count(is_fetch) == 2,
                  raw_reply(["X-Long-Polling /lp"], work))
        proc = self.miner([pool.url], ["--verbose", "--queue", "0", "--shares", "2"])
        proc.wait_for(r"HTTP request failed: ", WAIT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())


class NetDelay(HttpCase):
    def test_requests_kept_apart(self):
        # Three pools taking turns ask for work at the same moments. Each
        # request goes in its own 250 ms slot; it reaches the pool at its
        # slot or later, so the requests span at least their slots, short
        # of how late the first one arrived (allowed one slot here).
        pools = [self.pool() for _ in range(3)]
        proc = self.miner([p.url for p in pools], ["--net-delay", "--load-balance"])
        for pool in pools:
            pool.wait_count(is_submit, 2, timeout=WAIT)
        self.stop(proc)
        asks = sorted(r.time for p in pools for r in p.requests if not is_submit(r))
        self.assertGreaterEqual(len(asks), 8)
        span = asks[-1] - asks[0]
        self.assertGreaterEqual(span, 0.25 * (len(asks) - 2),
                                [round(b - a, 4) for a, b in zip(asks, asks[1:])])


class FailuresInARow(HttpCase):
    def test_only_failures_in_a_row_kill_a_pool(self):
        # Every other work request fails. With one mining thread and a queue
        # of one, three failures in a row would declare the pool dead; three
        # with successes between them must not.
        pool = self.pool()
        pool.push(lambda r: is_fetch(r) and pool.count(is_fetch) in (2, 4, 6, 8),
                  *[Reply(status=500, body="")] * 4)
        proc = self.miner([pool.url], ["--queue", "1"])
        pool.wait_count(is_fetch, 9, timeout=90)
        self.stop(proc)
        self.assertNotIn("not responding", proc.output("out"))
        self.assertNotIn("failed to return work", proc.output("out"))


if __name__ == "__main__":
    unittest.main()
