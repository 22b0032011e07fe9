"""Benchmark mining on an emulated stick with the hardware's timing: 1 ms
per report, the SPI clock, and chips that hash on real time and move on to
their queued job by themselves.

While a scan pass is shorter than half a chip's job, every job's nonce
becomes a share: 1, 2 and 8 chips give accepted shares at the rate their
hash rate predicts (one solution of the benchmark block per 2^32 nonces),
and the status line shows their total hash rate, also with jobs as short
as 0.3 s."""

import re
import statistics
import time
import unittest

import qxtest
from test_driver import stop

ACCEPTED = re.compile(r"Accepted [0-9a-f]{8} Diff 1/1 BITFURY 0")
STATUS = re.compile(r"\(\d+s\):([0-9.]+)([kMGTPE]?) \(avg\):[0-9.]+[kMGTPE]?h/s \| A:\d+")
SUFFIX = {"": 1.0, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12, "P": 1e15, "E": 1e18}
# Detection waits for each chip's job word to toggle, about one job per chip.
FIRST_SHARE_TIMEOUT = 120
# Long enough that a job more or less per chip at either end is a few per cent.
WINDOW = 30.0
TOLERANCE = 0.2


class Run:
    """One benchmark run; counts what arrives between two marks."""

    def __init__(self, test, chips, job_seconds):
        self.chips = chips
        self.job_seconds = job_seconds
        cfg = qxtest.hardware_config(chips=chips, job_seconds=job_seconds)
        self.proc = qxtest.start_emu(["quoxel", "--benchmark"], cfg, trace=False)
        test.addCleanup(self.proc.close)

    def predicted_per_second(self):
        return self.chips / self.job_seconds

    def begin(self):
        self.proc.wait_for(ACCEPTED.pattern, FIRST_SHARE_TIMEOUT, stream="out")
        self.start = self.proc.mark()

    def texts(self, first, last):
        return [text for stream, text in self.proc.lines[first:last] if stream == "out"]

    def end(self, seconds):
        end = self.proc.mark()
        shares = sum(1 for t in self.texts(self.start, end) if ACCEPTED.search(t))
        self.shares_per_second = shares / seconds
        # The status rate decays from zero at the start of mining: only the
        # lines of the window's second half have settled.
        rates = [float(m.group(1)) * SUFFIX[m.group(2)]
                 for m in (STATUS.search(t) for t in self.texts(self.middle, end)) if m]
        self.status_rate = statistics.median(rates) if rates else 0.0

    def describe(self):
        return "%d chips, %.2f s jobs: %.2f shares/s (predicted %.2f), status %.3g h/s\n%s" % (
            self.chips, self.job_seconds, self.shares_per_second, self.predicted_per_second(),
            self.status_rate, self.proc.output("out")[-3000:])


def measure(runs, warm_up):
    """Every run's first share, then a common window after a warm-up that
    lets the detection job and the first jobs pass."""
    for run in runs:
        run.begin()
    time.sleep(warm_up)
    for run in runs:
        run.start = run.proc.mark()
    began = time.monotonic()
    time.sleep(WINDOW / 2)
    for run in runs:
        run.middle = run.proc.mark()
    time.sleep(WINDOW / 2)
    took = time.monotonic() - began
    for run in runs:
        run.end(took)


class RealTimeChips(unittest.TestCase):
    def test_shares_and_status_rate_follow_the_chips_hash_rate(self):
        # Each job lasts at least twice a scan pass (at least 100 ms, and
        # about 6 ms per chip beyond sixteen).
        fitting = [Run(self, 1, 0.5), Run(self, 2, 1.0), Run(self, 8, 2.0), Run(self, 8, 0.3)]
        # The status rate passes through the hash meter's decaying averages
        # (time constant 5 s, thread then device then program): let them settle.
        measure(fitting, warm_up=10.0)
        for run in fitting:
            with self.subTest(chips=run.chips, job_seconds=run.job_seconds):
                predicted = run.predicted_per_second()
                self.assertLess(abs(run.shares_per_second / predicted - 1), TOLERANCE,
                                run.describe())
                hashes = predicted * qxtest.NONCES_PER_JOB
                self.assertLess(abs(run.status_rate / hashes - 1), TOLERANCE, run.describe())
        for run in fitting:
            self.assertEqual(stop(run.proc), 0)


if __name__ == "__main__":
    unittest.main()
