"""Shutdown of the real program while it mines in benchmark mode on the
emulated stick: SIGINT and SIGTERM end it in order with the summary, a
second SIGINT during the stop sequence acts as the default disposition,
and many runs in a row never hang."""

import re
import signal
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import qxtest

START_TIMEOUT = 60
# The stop sequence gives the mining threads one second; the whole end,
# summary included, must come within five.
EXIT_TIMEOUT = 5
STATUS_LINE = r"^\(1s\):\S+ \(avg\):\S+h/s \| A:\d+  R:\d+  HW:\d+  WU:[\d.]+/m"
SHUTDOWN_LINE = r"\] Shutdown signal received\. *$"


def start_benchmark(extra=(), cfg=None):
    return qxtest.start_emu(["quoxel", "--benchmark", "--log", "1"] + list(extra), cfg,
                            trace=False)


def stop_with(proc, sig, trigger):
    """Waits for trigger, sends sig; returns (status, seconds to the exit)."""
    proc.wait_for(trigger, START_TIMEOUT, stream="out")
    sent = time.monotonic()
    proc.signal(sig)
    status = proc.wait_exit(EXIT_TIMEOUT)
    return status, time.monotonic() - sent


class OrderlyShutdown(unittest.TestCase):
    def check_orderly_end(self, sig, cfg=None, loop_ends=True):
        with start_benchmark(["--verbose"], cfg=cfg) as proc:
            status, took = stop_with(proc, sig, STATUS_LINE)
            self.assertEqual(status, 0, proc.output())
            self.assertLess(took, EXIT_TIMEOUT)
            # The summary follows the shutdown line, in this order. A mining
            # loop told to stop ends within the second it is given and runs
            # the driver's thread shutdown first.
            patterns = [r"\] Received kill message"]
            if loop_ends:
                patterns.append(r"\] INFO bitfury_shutdown *$")
            patterns += [SHUTDOWN_LINE, r"^Summary of runtime statistics:$",
                         r"\] Started at \[\d{4}-", r"\] Pool: Benchmark",
                         r"\] Runtime: 0 hrs : \d+ mins : \d+ secs",
                         r"\] Summary of per device statistics:",
                         r"\] BITFURY0 \S.*\| A:\d+ R:\d+ HW:\d+ WU:"]
            start = 0
            for pattern in patterns:
                proc.wait_for(pattern, 1, stream="out", start=start)
                start = proc.last_index + 1
            # An orderly stop is no failure of the mining thread.
            self.assertNotIn("failure, exiting", proc.output())

    def test_sigint(self):
        self.check_orderly_end(signal.SIGINT)

    def test_sigterm(self):
        self.check_orderly_end(signal.SIGTERM)

    def test_sigint_while_the_stick_is_slow(self):
        # Every bridge report takes 5 ms, so the mining thread is almost
        # always inside a transfer when the signal comes; the end must not
        # wait for the chips (a pass of eight chips outlasts the second the
        # loop is given, so it may be cancelled before it ends).
        self.check_orderly_end(signal.SIGINT, qxtest.emu_config(chips=8, latency_us=5000),
                               loop_ends=False)

    def test_quiet_stop_logs_only_the_shutdown(self):
        # Under "--quiet" only error-level lines reach standard output: an
        # orderly stop shows its one line and nothing that looks like a fault.
        with start_benchmark(["--quiet"]) as proc:
            status, _ = stop_with(proc, signal.SIGINT, STATUS_LINE)
            self.assertEqual(status, 0, proc.output())
            logged = [line for line in proc.output("out").split("\n")
                      if re.match(r"^ \[\d{4}-", line)]
            self.assertEqual(len(logged), 1, proc.output())
            self.assertRegex(logged[0], SHUTDOWN_LINE)

    def test_second_sigint_acts_as_default(self):
        with start_benchmark(["--verbose"]) as proc:
            proc.wait_for(STATUS_LINE, START_TIMEOUT, stream="out")
            proc.signal(signal.SIGINT)
            # The stop sequence logs this, then gives the mining threads a
            # second: the next SIGINT lands inside it.
            proc.wait_for(r"\] Received kill message", EXIT_TIMEOUT, stream="out")
            proc.signal(signal.SIGINT)
            status = proc.wait_exit(EXIT_TIMEOUT)
            self.assertEqual(status, -signal.SIGINT, proc.output())
            self.assertNotIn("Shutdown signal received.", proc.output("out"))


class ShutdownBeforeAnyPoolAnswered(unittest.TestCase):
    def test_sigint_during_pool_probe(self):
        # Start-up waits up to a minute for a pool; no pool ever answered,
        # so the signal skips the stop sequence and the summary.
        argv = ["quoxel", "--verbose", "-o", "http://127.0.0.1:9", "-u", "u", "-p", "p"]
        with qxtest.start_emu(argv, trace=False) as proc:
            status, took = stop_with(proc, signal.SIGINT, r"\] Probing for an alive pool")
            self.assertEqual(status, 0, proc.output())
            self.assertLess(took, EXIT_TIMEOUT)
            proc.wait_for(SHUTDOWN_LINE, 1, stream="out")
            self.assertNotIn("Received kill message", proc.output())
            self.assertNotIn("Summary of runtime statistics", proc.output())


class ShutdownNeverHangs(unittest.TestCase):
    RUNS = 50
    BATCH = 10
    # Different moments of the run: the first share, the first and the
    # third status line.
    TRIGGERS = (r"\] Accepted ", STATUS_LINE, None)

    def one_run(self, index):
        sig = signal.SIGINT if index % 2 == 0 else signal.SIGTERM
        trigger = self.TRIGGERS[index % len(self.TRIGGERS)]
        with start_benchmark() as proc:
            if trigger is None:
                for _ in range(2):
                    proc.wait_for(STATUS_LINE, START_TIMEOUT, stream="out",
                                  start=proc.mark())
                trigger = STATUS_LINE
            try:
                status, took = stop_with(proc, sig, trigger)
            except qxtest.HarnessError as err:
                return "run %d (%s): %s" % (index, sig.name, err)
            if status != 0 or "Shutdown signal received." not in proc.output("out"):
                return "run %d (%s): status %s\n%s" % (index, sig.name, status, proc.output())
            if "Summary of per device statistics:" not in proc.output("out"):
                return "run %d (%s): no summary\n%s" % (index, sig.name, proc.output())
            return None

    def test_many_runs(self):
        with ThreadPoolExecutor(max_workers=self.BATCH) as pool:
            failures = [f for f in pool.map(self.one_run, range(self.RUNS)) if f]
        self.assertEqual(failures, [], "\n\n".join(failures[:3]))


if __name__ == "__main__":
    unittest.main()
