"""Long polls and new blocks from HTTP pools end to end: the long-poll
request sent to the advertised path and held open, its answer detected as
a new block (or as a restart request) once and restarting work, an answer
that comes at once paced, new blocks in getwork replies detected once even
when two pools bring them together, and "X-Long-Polling" / "X-Stratum"
values followed only to the pool's own host and only in HTTP / stratum."""

import json
import os
import re
import socket
import tempfile
import time
import unittest

import fake_http
import fake_stratum
from fake_http import Reply, is_fetch
from http_case import GETWORK_REQ, WAIT, HttpCase

NEW_BLOCK = fake_http.with_prevhash(fake_http.BENCHMARK_DATA_HEX, 0x11111111)
NEW_BLOCK_WORK = {"data": NEW_BLOCK, "target": fake_http.EASY_TARGET_HEX}
NEW_BLOCK_LINE = r"detected new block|New block detected on network"


def is_longpoll(req):
    return req.path == "/lp"


class LongPoll(HttpCase):
    def test_request_held_and_its_answer_restarts_work(self):
        pool = self.pool(longpoll_path="/lp")
        proc = self.miner([pool.url], ["--verbose"])
        proc.wait_for(r"Long-polling activated for http://127\.0\.0\.1:%d/lp$" % pool.port, WAIT)
        pool.wait_longpoll_held(timeout=WAIT)
        lp = pool.wait_request(is_longpoll, timeout=1)
        self.assertEqual(lp.body, GETWORK_REQ)
        self.assertEqual(lp.auth(), ("miner", "secret"))
        self.assertEqual(lp.header("X-Mining-Extensions"), "longpoll midstate rollntime submitold")
        # A long poll asks for a connection of its own.
        self.assertNotIn(lp.conn, [r.conn for r in pool.requests if r is not lp])

        mark = proc.mark()
        pool.release_longpoll(Reply(result=NEW_BLOCK_WORK))
        proc.wait_for(r"LONGPOLL from pool 0 detected new block", WAIT, start=mark)
        pool.wait_longpoll_held(timeout=WAIT)  # and the next one is held again
        # The same block again is the pool asking for a restart.
        mark = proc.mark()
        pool.release_longpoll(Reply(result=NEW_BLOCK_WORK))
        proc.wait_for(r"LONGPOLL from pool 0 requested work restart", WAIT, start=mark)
        self.stop(proc)
        self.assertEqual(self.count_lines(proc, NEW_BLOCK_LINE), 1, proc.output("out"))

    def test_answer_at_once_is_not_asked_again_at_once(self):
        pool = self.pool(longpoll_path="/lp")
        for _ in range(50):
            pool.release_longpoll()  # every long poll answered at once
        proc = self.miner([pool.url])
        polls = pool.wait_count(is_longpoll, 4, timeout=WAIT)
        self.stop(proc)
        gaps = [b.time - a.time for a, b in zip(polls, polls[1:])]
        self.assertTrue(all(gap >= 0.9 for gap in gaps), gaps)


class NewBlocks(HttpCase):
    def test_new_block_in_getwork_replies_detected_once(self):
        works = [(fake_http.BENCHMARK_DATA_HEX, fake_http.EASY_TARGET_HEX)] * 4 + \
                [(NEW_BLOCK, fake_http.EASY_TARGET_HEX)]
        pool = self.pool(works=works)
        proc = self.miner([pool.url])
        proc.wait_for(r"New block detected on network$", WAIT)
        pool.wait_count(is_fetch, 10, timeout=WAIT)
        self.stop(proc)
        self.assertEqual(self.count_lines(proc, NEW_BLOCK_LINE), 1, proc.output("out"))

    def test_two_pools_bringing_the_same_block_detected_once(self):
        first = self.pool(longpoll_path="/lp")
        second = self.pool(longpoll_path="/lp")
        proc = self.miner([first.url, second.url], ["--verbose"])
        first.wait_longpoll_held(timeout=WAIT)
        second.wait_longpoll_held(timeout=WAIT)
        mark = proc.mark()
        second.release_longpoll(Reply(result=NEW_BLOCK_WORK))
        first.release_longpoll(Reply(result=NEW_BLOCK_WORK))
        first.wait_longpoll_held(timeout=WAIT)
        second.wait_longpoll_held(timeout=WAIT)
        proc.wait_for(NEW_BLOCK_LINE, WAIT, start=mark)
        self.stop(proc)
        self.assertEqual(self.count_lines(proc, NEW_BLOCK_LINE), 1, proc.output("out"))


class AnnouncedUrls(HttpCase):
    def test_stratum_on_the_same_host_is_taken(self):
        stratum = fake_stratum.FakeStratumPool()
        self.addCleanup(stratum.stop)
        pool = self.pool(extra_headers={"X-Stratum": stratum.url})
        proc = self.miner([pool.url], ["--verbose"])
        proc.wait_for(r"Switching pool 0 %s to %s$" % (re.escape(pool.url), re.escape(stratum.url)),
                      WAIT)
        stratum.wait_authorized(1, WAIT)
        self.stop(proc)

    def test_stratum_on_another_host_or_in_another_scheme_is_refused(self):
        stratum = fake_stratum.FakeStratumPool()
        self.addCleanup(stratum.stop)
        cases = [("stratum+tcp://localhost:%d", r"leads to another host than %s"),
                 ("stratum+ssl://127.0.0.1:%d", r"is not stratum\+tcp")]
        for announced, why in cases:
            with self.subTest(announced=announced):
                url = announced % stratum.port
                pool = self.pool(extra_headers={"X-Stratum": url})
                proc = self.miner([pool.url], ["--shares", "1"])
                line = r"Pool 0 stratum URL %s %s, not used" % (re.escape(url), why)
                proc.wait_for(line.replace("%s", re.escape(pool.url)), WAIT)
                self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
                self.assertEqual(stratum.connections, [])
                self.assertEqual([ok for _, ok, _ in pool.shares][:1], [True])

    def test_long_poll_on_another_host_is_refused(self):
        pool = self.pool(extra_headers={"X-Long-Polling": "http://localhost:1/lp"})
        proc = self.miner([pool.url], ["--shares", "1"])
        proc.wait_for(r"Pool 0 long-poll URL http://localhost:1/lp leads to another host than %s, "
                      r"not used" % re.escape(pool.url), WAIT)
        proc.wait_for(r"No suitable long-poll found for %s" % re.escape(pool.url), WAIT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())

    def test_long_poll_of_another_scheme_on_the_same_host_is_refused(self):
        """A long-poll URL on the pool's own host that names a file or another
        service is refused with a line for each pool; nothing is read."""
        secret = "qx-not-to-be-read-%d" % os.getpid()
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(secret + " " + json.dumps({"result": NEW_BLOCK_WORK, "error": None}))
        self.addCleanup(os.unlink, f.name)
        service = socket.socket()
        self.addCleanup(service.close)
        service.bind(("127.0.0.1", 0))
        service.listen(8)
        service.setblocking(False)
        port = service.getsockname()[1]
        urls = ["file://127.0.0.1%s" % f.name, "ftp://127.0.0.1:%d/lp" % port,
                "gopher://127.0.0.1:%d/lp" % port]
        pools = [self.pool(extra_headers={"X-Long-Polling": url}) for url in urls]
        proc = self.miner([p.url for p in pools], ["--shares", "1"])
        for number, url in enumerate(urls):
            proc.wait_for(r"Pool %d long-poll URL %s is not http or https, not used" % (
                number, re.escape(url)), WAIT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        self.assertNotIn(secret, proc.output())
        with self.assertRaises(BlockingIOError):
            service.accept()


if __name__ == "__main__":
    unittest.main()
