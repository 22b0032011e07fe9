"""HTTP reply bodies beyond 32 MiB, end to end: refused as a failed request
with a warning naming the pool, whether the pool announced the length or
not, without the memory to hold them; mining goes on with the next reply."""

import re
import unittest

from fake_http import Reply, is_fetch
from http_case import WAIT, HttpCase

REFUSED = r"Pool 0 sent a reply larger than 32 MiB, refused$"


def chunked_reply(size, chunk=1 << 20):
    """A reply of size bytes of blanks sent in chunks, with no length
    announced beforehand."""
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n")
    piece = b"%x\r\n" % chunk + b" " * chunk + b"\r\n"
    return Reply(raw=head + piece * (size // chunk) + b"0\r\n\r\n")


def peak_memory_kib(proc):
    with open("/proc/%d/status" % proc.proc.pid, encoding="ascii") as status:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", status.read(), re.M).group(1))


HUGE_REPLIES = [
    ("length announced, 32 MiB and a byte", Reply(body=b" " * ((32 << 20) + 1))),
    ("no length, 100 MB in chunks", chunked_reply(100 << 20)),
]


class HugeReplies(HttpCase):
    def test_refused_and_mining_goes_on(self):
        for name, reply in HUGE_REPLIES:
            with self.subTest(name):
                pool = self.pool()
                # The pool test's work is good; the scheduler's first is not.
                pool.push(lambda r, p=pool: is_fetch(r) and p.count(is_fetch) == 2, reply)
                proc = self.miner([pool.url], ["--queue", "0", "--shares", "1"])
                proc.wait_for(REFUSED, WAIT)
                # Far below what holding and parsing such a body would take,
                # even with a sanitizer's bookkeeping on top.
                self.assertLess(peak_memory_kib(proc), 1 << 20)
                self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
                self.assertEqual([ok for _, ok, _ in pool.shares], [True])


if __name__ == "__main__":
    unittest.main()
