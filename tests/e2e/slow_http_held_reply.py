"""A getwork reply that the pool holds past the miner's 60-second time-out:
the request fails with the library's time-out text, the next one goes out
on a new connection and mining goes on. Slow: it waits out the time-out."""

import unittest

from fake_http import Reply, is_fetch
from http_case import WAIT, HttpCase


class HeldReply(HttpCase):
    def test_reply_held_past_the_time_out(self):
        pool = self.pool()
        pool.push(lambda r: is_fetch(r) and pool.count(is_fetch) == 2, Reply(delay=65, result={}))
        proc = self.miner([pool.url], ["--verbose", "--queue", "0"])
        proc.wait_for(r"HTTP request failed: Operation timed out after 6\d{4} milliseconds", 90)
        # The next request goes out on a new connection and mining goes on.
        fetches = pool.wait_count(is_fetch, 3, timeout=WAIT)
        self.assertNotEqual(fetches[2].conn, fetches[1].conn)
        self.stop(proc)


if __name__ == "__main__":
    unittest.main()
