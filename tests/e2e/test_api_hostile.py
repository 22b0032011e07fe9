"""Hostile and broken clients of the RPC API: over-long and malformed
requests, odd bytes, clients that send nothing or go away, a thousand idle
connections, a flood of requests, and replies too long for the cap. Each is
answered or refused without a crash or a hang, and the miner mines on."""

import json
import resource
import socket
import threading
import unittest

import api_client

START_TIMEOUT = 60


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.api = api_client.start_benchmark(timeout=START_TIMEOUT)
        cls.port = cls.api.port

    @classmethod
    def tearDownClass(cls):
        cls.proc.close()

    def assert_mining_on(self):
        self.assertIsNone(self.proc.proc.poll(), self.proc.output())
        before = self.api.json("summary").field("Accepted")
        self.assertTrue(api_client.wait_until(
            lambda: self.api.json("summary").field("Accepted") > before, 30))

    def test_malformed_requests(self):
        cases = [
            # request, json reply, code
            (b"{", True, 23),
            (b'{"command":', True, 23),
            (b'{"command":"pools"', True, 23),
            (b'{"command":null}', True, 14),
            (b'{"command":["pools"]}', True, 14),
            (b'{"command":"pools","parameter":{"a":1}}', True, 7),
            (b'{"command":"nosuch"}', True, 14),
            (b"[1,2]", False, 14),
            (b"\x00summary", False, 14),
            (b"\xff\xfe|\x01", False, 14),
            (b"summary\r\n", False, 14),
            (b"|||", False, 14),
            # The JSON reader refuses a NUL inside a text.
            (b'{"command":"\\u0000pools"}', True, 23),
        ]
        for request, isjson, code in cases:
            with self.subTest(request=request):
                text = self.api.text(request)
                reply = api_client.Reply(text, isjson)
                self.assertEqual(reply.code, code)
        self.assert_mining_on()

    def test_over_long_requests(self):
        for request in (b"x" * 100000, b"pools|" + b"y" * 100000,
                        b'{"command":"' + b"a" * 20000 + b'"}'):
            with self.subTest(length=len(request), start=request[:8]):
                raw = self.api.raw(request)
                # Answered from what one read took in, or dropped.
                if raw:
                    self.assertTrue(raw.endswith(b"\0"))
                    self.assertEqual(raw.count(b"\0"), 1)
        self.assertEqual(self.api.plain("version").code, 22)

    def test_control_characters_stay_valid_json(self):
        url = "http://ctl:1/\n\t\x01\x7f\u00e9"
        reply = self.api.json("addpool", url + ",u\"ser,p")
        self.assertEqual(reply.code, 55)
        self.assertEqual(reply.msg, "Added pool '%s'" % url)
        pools = self.api.json("pools").records
        self.assertEqual(pools[-1]["URL"], url)
        self.assertEqual(pools[-1]["User"], 'u"ser')
        removed = self.api.json("removepool", str(len(pools) - 1))
        self.assertEqual(removed.code, 68)

    def test_silent_and_vanishing_clients(self):
        # One that sends nothing is closed after a while; meanwhile others
        # are served.
        silent = self.api.connect()
        silent.settimeout(30)
        half = self.api.connect()
        half.sendall(b"")
        half.close()
        gone = self.api.connect()
        gone.sendall(b"sum")
        gone.close()
        for _ in range(20):
            self.assertEqual(self.api.plain("summary").code, 11)
        self.assertEqual(silent.recv(10), b"")
        silent.close()

    def test_a_thousand_idle_connections(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 1200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        idle = []
        try:
            for _ in range(1000):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.settimeout(5)
                try:
                    s.connect(("127.0.0.1", self.port))
                except OSError:
                    s.close()
                    continue
                idle.append(s)
            self.assertGreater(len(idle), 100)
            # A real client still gets its answer.
            for _ in range(5):
                self.assertEqual(self.api.plain("version").code, 22)
        finally:
            for s in idle:
                s.close()
        self.assert_mining_on()

    def test_flood(self):
        results = []
        lock = threading.Lock()

        def client():
            api = api_client.ApiClient(self.port)
            codes = []
            for _ in range(150):
                try:
                    codes.append(api.plain("summary").code)
                except (OSError, api_client.ApiError) as err:
                    codes.append(repr(err))
            with lock:
                results.extend(codes)

        threads = [threading.Thread(target=client) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
            self.assertFalse(t.is_alive())
        self.assertEqual(results, [11] * 1200)
        self.assert_mining_on()


class ReplyCap(unittest.TestCase):
    def test_reply_cut_at_the_cap_stays_valid(self):
        proc, api = api_client.start_benchmark(timeout=START_TIMEOUT)
        with proc:
            for i in range(12):
                url = "http://long%d/" % i + "u" * 7000
                self.assertEqual(api.json("addpool", url + ",user,pass").code, 55)
            self.assertEqual(api.json("config").field("Pool Count"), 13)
            raw = api.raw('{"command":"pools"}')
            self.assertTrue(raw.endswith(b',"id":0}\0'), raw[-30:])
            self.assertLessEqual(len(raw), 65432 + len(b'],"id":0}'))
            reply = json.loads(raw[:-1])
            self.assertEqual(reply["id"], 0)
            self.assertEqual(reply["STATUS"][0]["Code"], 7)
            # Only whole records, the first ones.
            self.assertEqual([p["POOL"] for p in reply["POOLS"]],
                             list(range(len(reply["POOLS"]))))
            self.assertLess(len(reply["POOLS"]), 13)
            text = api.text("pools")
            self.assertLess(len(text), 65432)
            self.assertTrue(text.endswith("|"))
            records = api_client.parse_plain(text)
            self.assertEqual(dict(records[0])["Code"], "7")
            # Short replies are whole again.
            self.assertEqual(api.json("summary").id, 1)


if __name__ == "__main__":
    unittest.main()
