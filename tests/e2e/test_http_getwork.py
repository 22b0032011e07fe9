"""Getwork pools end to end: the requests byte for byte with their headers,
shares found by the emulated chips and accepted by the pool's own check,
rejections with their reason, submission retries and connection reuse.
Replies the pool gets wrong are in test_http_getwork_replies.py."""

import json
import re
import unittest

import fake_http
from fake_http import Reply, is_fetch, is_submit
from http_case import GETWORK_REQ, GBT_REQ, WAIT, HttpCase, share_data

OUR_HEADERS = [
    "Content-type: application/json",
    "X-Mining-Extensions: longpoll midstate rollntime submitold",
]


class GetworkMining(HttpCase):
    def test_requests_headers_and_accepted_shares(self):
        pool = self.pool()
        proc = self.miner([pool.url], ["--shares", "2"])
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())

        probe, first = pool.requests[0], pool.requests[1]
        self.assertEqual(probe.body, GBT_REQ)
        self.assertEqual(first.body, GETWORK_REQ)
        for req in pool.requests:
            self.assertEqual(req.method, "POST")
            self.assertEqual(req.auth(), ("miner", "secret"))
            names = req.names()
            self.assertEqual(req.header_lines[names.index("Content-type"):][:2], OUR_HEADERS)
            want = ["Content-type", "X-Mining-Extensions", "Content-Length", "User-Agent"]
            ours = [n for n in names if n in want or n == "X-Mining-Hashrate"]
            self.assertEqual([n for n in ours if n != "X-Mining-Hashrate"], want, names)
            if "X-Mining-Hashrate" in names:
                self.assertEqual(ours[2], "X-Mining-Hashrate", names)
            self.assertEqual(req.header("Content-Length"), str(len(req.body)))
            self.assertEqual(req.header("User-Agent"), "quoxel 3.3.1")
            self.assertIsNone(req.header("Expect"))
            self.assertIsNone(req.header("Transfer-Encoding"))

        submits = [r for r in pool.requests if is_submit(r)]
        self.assertEqual(len(submits), 2)
        solved = share_data(fake_http.BENCHMARK_DATA_HEX)
        for req in submits:
            self.assertEqual(req.body, b'{"method": "getwork", "params": [ "' +
                             solved.encode() + b'" ], "id":1}\n')
        self.assertEqual([(d, ok) for d, ok, _ in pool.shares], [(solved, True)] * 2)
        self.assertEqual(pool.problems, [])
        self.assertEqual(self.count_lines(proc, r"Accepted [0-9a-f]{8} Diff 1/1 BITFURY 0 "), 2)

    def test_hashrate_header_once_hashing(self):
        pool = self.pool()
        proc = self.miner([pool.url])
        req = pool.wait_request(lambda r: r.header("X-Mining-Hashrate"), timeout=WAIT)
        self.assertRegex(req.header("X-Mining-Hashrate"), r"^[1-9][0-9]*$")
        self.assertIsNone(pool.requests[0].header("X-Mining-Hashrate"))
        self.stop(proc)

    def test_connection_reused_after_success_and_renewed_after_failure(self):
        pool = self.pool()
        # The third work request fails; the one after it must come on a
        # new connection, while those before shared one.
        pool.push(lambda r: is_fetch(r) and pool.count(is_fetch) == 3, Reply(status=500, body="{}"))
        proc = self.miner([pool.url], ["--queue", "3", "--verbose"])
        fetches = pool.wait_count(is_fetch, 5, timeout=WAIT)
        self.stop(proc)
        # fetch 1 is the pool test's own handle; 2 and 3 share the ring's.
        self.assertEqual(fetches[1].conn, fetches[2].conn)
        self.assertNotIn(fetches[3].conn, [f.conn for f in fetches[:3]])
        proc.wait_for(r"HTTP request failed: The requested URL returned error: 500", 1)


class Rejections(HttpCase):
    def test_reject_reason_in_rejected_line_and_share_log(self):
        pool = self.pool(reject_reason="stale-prevblk, try again")
        proc = self.miner([pool.url], ["--sharelog", "shares.csv"])
        proc.wait_for(r"Rejected [0-9a-f]{8} Diff 1/1 BITFURY 0  \(stale-prevblk  try again\)", WAIT)
        self.stop(proc)
        rejects = [f for f in self.share_log(proc, "shares.csv") if f[1].startswith("reject")]
        self.assertTrue(rejects)
        self.assertEqual(rejects[0][1], "reject:stale-prevblk  try again")
        self.assertEqual(rejects[0][3], pool.url)


class SubmitRetries(HttpCase):
    def test_failed_submission_retried_until_accepted(self):
        pool = self.pool()
        pool.push(is_submit, Reply(status=503, body=""), Reply(body="garbage"))
        proc = self.miner([pool.url], ["--verbose"])
        proc.wait_for(r"Accepted [0-9a-f]{8} Diff 1/1 BITFURY 0 \(resubmit\)", WAIT)
        self.stop(proc)
        out = proc.output("out")
        order = [
            "submit_upstream_work json_rpc_call failed",
            "Pool 0 communication failure, caching submissions",
            "json_rpc_call failed on submit_work, retrying",
            "Pool 0 communication resumed, submitting work",
        ]
        positions = [out.find(text) for text in order]
        self.assertTrue(all(p >= 0 for p in positions), out)
        self.assertLess(positions[0], positions[1], out)
        self.assertLess(positions[1], positions[3], out)
        # Both failures belong to one run of failures: reported once.
        self.assertEqual(out.count("communication failure, caching submissions"), 1, out)

    def test_lowmem_discards_a_failed_share(self):
        pool = self.pool()
        pool.push(is_submit, Reply(status=500, body=""))
        proc = self.miner([pool.url], ["--lowmem", "--shares", "1"])
        proc.wait_for(r"Pool 0 share being discarded to minimise memory cache", WAIT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        out = proc.output("out")
        self.assertIn("Pool 0 communication failure, discarding shares", out)
        self.assertNotIn("(resubmit)", out)


# Replies to a work request that the miner must survive: it says why and
# asks again, and mining goes on with the next good reply.


if __name__ == "__main__":
    unittest.main()
