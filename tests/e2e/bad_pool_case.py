"""One case of a stratum pool that cannot keep a connection: given first,
with a healthy stratum pool second, at the default settings (Failover).
The miner spaces its reconnections to the bad pool, passes it over once it
has failed a few times in a row, and mines for the second pool: that pool
gets accepted shares within 30 seconds, the bad pool sees at most a few
connections a minute from then on, and the log stays short. Each kind of
bad pool runs in a module of its own, so that ctest runs them side by
side."""

import re
import signal
import threading
import time
import unittest

import qxtest
import test_stratum as base

HINTS = base.hints(base.JOB_A)
SHARES_WITHIN = 30   # seconds from the start to the second pool's first share
SETTLED = 25         # seconds from the start after which the bad pool is spaced out
RUN = 60             # seconds from the start that the run is watched
MOST_LATER = 2       # connections to the bad pool from SETTLED to RUN (30 s apart by then)
MOST_LOG_LINES = 40  # log lines in the whole run (the status line not counted)
WAIT = 60

LOG_LINE = re.compile(r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")
STATUS_LINE = re.compile(r"\(\d+s\):")


def start_miner(*pools):
    args = ["quoxel", "-T"]
    for pool in pools:
        args += ["-o", pool.url, "-u", "miner", "-p", "secret"]
    return qxtest.start_emu(args, qxtest.emu_config(chips=1, hints=HINTS), trace=False)


def log_lines(proc):
    return [t for t in proc.output("out").split("\n")
            if LOG_LINE.match(t) and not STATUS_LINE.search(t)]


class BadPoolCase(unittest.TestCase):
    bad_pool = None  # a class of fake_stratum, set by each module

    def test_the_second_pool_mines_and_the_bad_one_is_spaced_out(self):
        bad = type(self).bad_pool(job=base.JOB_A, extranonce1=base.SESSION["extranonce1"],
                                  extranonce2_size=base.SESSION["extranonce2_size"])
        good = base.start_pool()
        self.addCleanup(bad.stop)
        self.addCleanup(good.stop)
        started = time.monotonic()
        proc = start_miner(bad, good)
        self.addCleanup(proc.close)

        proc.wait_for(r"Pool 0 dropped its stratum connection 3 times in a row", WAIT)
        good.wait_for(lambda: any(s["valid"] for s in good.submits),
                      SHARES_WITHIN - (time.monotonic() - started), "a valid share")
        proc.wait_for(r"Accepted [0-9a-f]{8} Diff \S+/1 BITFURY 0 pool 1", WAIT)

        settled = threading.Event()
        settled.wait(max(0, SETTLED - (time.monotonic() - started)))
        before = len(bad.connections)
        settled.wait(max(0, RUN - (time.monotonic() - started)))
        later = len(bad.connections) - before
        self.assertLessEqual(later, MOST_LATER, "%d connections from %d s to %d s" % (
            later, SETTLED, RUN))
        self.assertGreaterEqual(len(bad.connections), 4, "reconnected after drops")
        lines = log_lines(proc)
        self.assertLessEqual(len(lines), MOST_LOG_LINES, "\n".join(lines))
        # Once passed over, the bad pool was not taken back.
        text = "\n".join(lines)
        after = text[text.index("Pool 0 dropped its stratum connection"):]
        self.assertNotIn("Switching to pool 0", after)

        self.assertIsNone(proc.proc.poll(), proc.output())
        proc.signal(signal.SIGINT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
