"""Bursts of clients on the RPC API: many connections opened at once whose
requests follow a moment later. Every client that sends its request within
the server's read time-out gets its reply, also when more of them come than
the server keeps waiting at once: the rest wait in the kernel's backlog
until the server takes them, and no accepted connection is dropped."""

import resource
import unittest

import api_client

START_TIMEOUT = 60


def assert_all_answered(test, replies):
    """Every reply is one whole "version" answer."""
    bad = 0
    for raw in replies:
        whole = raw.endswith(b"\0") and raw.count(b"\0") == 1
        if not whole or api_client.Reply(raw[:-1].decode("utf-8"), False).code != 22:
            bad += 1
    if bad:
        test.fail("%d of %d clients got no reply" % (bad, len(replies)))


class Burst(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        api_client.raise_fd_limit(2000 + 200)
        cls.proc, cls.api = api_client.start_benchmark(timeout=START_TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.proc.close()

    def check_burst(self, count, delay):
        replies = api_client.burst(self.api.port, count, delay)
        assert_all_answered(self, replies)
        self.assertIsNone(self.proc.proc.poll(), self.proc.output())
        self.assertEqual(self.api.plain("summary").code, 11)

    def test_three_hundred_clients_ask_200ms_after_connecting(self):
        self.check_burst(300, 0.2)

    def test_two_thousand_connections_then_their_requests(self):
        self.check_burst(2000, 1.0)


class FewDescriptors(unittest.TestCase):
    # With a low descriptor limit the server keeps fewer clients waiting
    # than come at once; the others are taken as room is made.
    LIMIT = 400

    def test_more_clients_than_the_server_keeps_waiting(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < self.LIMIT:
            self.skipTest("descriptor limit below %d" % self.LIMIT)
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, hard))
        try:
            proc, api = api_client.start_benchmark(timeout=START_TIMEOUT)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        with proc:
            api_client.raise_fd_limit(600 + 200)
            replies = api_client.burst(api.port, 600, 0.2)
            assert_all_answered(self, replies)
            self.assertEqual(api.plain("summary").code, 11)


if __name__ == "__main__":
    unittest.main()
