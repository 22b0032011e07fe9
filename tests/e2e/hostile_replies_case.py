"""The table of bad getwork work replies, end to end: each bad reply to the
scheduler's first fetch is reported with its own message, and mining goes
on with the next work. test_http_hostile_envelopes.py runs the rows whose
JSON-RPC envelope is wrong, test_http_hostile_results.py those whose
result is."""

import fake_http
from fake_http import Reply, is_fetch
from http_case import WAIT, HttpCase

# The first rows fail the envelope, the rest the result.
ENVELOPE_ROWS = 8

HOSTILE_WORK_REPLIES = [
    ("status 500", Reply(status=500, body={"result": {}, "error": None}),
     r"HTTP request failed: The requested URL returned error: 500"),
    ("not JSON", Reply(body="<html>busy</html>"), r"JSON decode failed\(1\): "),
    ("empty body", Reply(body=""), r"Empty data received in json_rpc_call\."),
    ("no result, no error", Reply(body={"id": 1}), r"JSON-RPC call failed: \(unknown reason\)$"),
    ("error null, no result", Reply(body={"error": None, "id": 1}),
     r"JSON-RPC call failed: \(unknown reason\)$"),
    ("error a string", Reply(body={"result": {}, "error": "busy", "id": 1}),
     r'JSON-RPC call failed: "busy"$'),
    ("error a number", Reply(body={"result": {}, "error": 42, "id": 1}),
     r"JSON-RPC call failed: 42$"),
    ("error an object", Reply(body={"result": {}, "error": {"code": -1}, "id": 1}),
     r"JSON-RPC call failed: \{$"),
    ("result null", Reply(result=None, envelope=True), r"JSON Failed to decode result"),
    ("data not hex", Reply(result={"data": "zz" * 128, "target": fake_http.EASY_TARGET_HEX}),
     r"JSON inval data"),
    ("data missing", Reply(result={"target": fake_http.EASY_TARGET_HEX}),
     r"JSON key 'data' not found"),
    ("target short", Reply(result={"data": fake_http.BENCHMARK_DATA_HEX, "target": "ff"}),
     r"JSON inval target"),
    ("target a number", Reply(result={"data": fake_http.BENCHMARK_DATA_HEX, "target": 7}),
     r"JSON key 'target' is not a string"),
]


class HostileRepliesCase(HttpCase):
    """Runs the rows of the table it is given (each about 8 seconds, most
    of it the pause after the failed fetch), so that modules of a few rows
    each run side by side."""

    rows = ()

    def test_each_bad_reply_is_reported_and_mining_goes_on(self):
        for name, reply, text in self.rows:
            with self.subTest(name):
                pool = self.pool()
                # The pool test's work is good; the scheduler's first is not.
                pool.push(lambda r, p=pool: is_fetch(r) and p.count(is_fetch) == 2, reply)
                proc = self.miner([pool.url], ["--debug", "--shares", "1", "--queue", "0"])
                proc.wait_for(text, WAIT)
                self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
                self.assertEqual([ok for _, ok, _ in pool.shares], [True])
