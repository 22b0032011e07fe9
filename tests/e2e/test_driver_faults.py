"""The chip driver under the emulated stick's faults: a busy or unavailable
bus, short counts, a stalled or unplugged bridge, a dead chip and invalid
nonces never hang or crash the program, and SIGINT still ends it with
status 0."""

import re
import time
import unittest

import qxtest
from test_driver import START_TIMEOUT, STATUS_TIMEOUT, status_values, stop, wait_status

# Reports the program exchanges before its first share: about 90; faults
# that should strike a running miner start well after that.
WHILE_MINING = 200
# SPI data reports before the first share: about 60.
TRANSFERS_WHILE_MINING = 120
# A stalled bridge costs a bounded wait per command (about a second).
FAULT_TIMEOUT = 60
# A failure line starts a line of its own with the logger's stamp and names
# the chip the stick layer was talking to.
FAILURE_LINE = r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] BITFURY chip #\d+: "
# The text of a step whose report failed below the bridge.
FAILED_REPORT = (FAILURE_LINE + r"(Error in spi_reset : \w+ = \[\d+\]|"
                 r"Failed to transfer data \[expecting \d+ bytes, got 0\])\.")
# A stick that stops answering logs a failure at once and, while it keeps
# failing, the same line once every 10 seconds with the repeats since.
UNPLUGGED = FAILURE_LINE + r"Error in spi_reset : GetChipSettings = \[4294967294\]\."
QUIET_SECS = 10


def mining_config(*faults, chips=2, **top):
    return qxtest.emu_config(bridges=[qxtest.bridge(chips=chips, faults=list(faults))], **top)


def fault_events_in(trace, kind):
    return [r for r in trace if r.get("ev") == "fault" and r.get("kind") == kind]


def fault_events(proc, kind):
    return fault_events_in(proc.trace(), kind)


def fault_span(trace, kind):
    """Seconds between the first and the last fault event of a kind."""
    times = [r["t"] for r in fault_events_in(trace, kind)]
    return times[-1] - times[0] if times else 0.0


def wait_trace(proc, predicate, timeout):
    """Re-reads the trace until predicate(trace) holds; the emulator writes
    it line by line, so this checks each time the program had time to act."""
    deadline = time.monotonic() + timeout
    while not predicate(proc.trace()):
        if time.monotonic() > deadline:
            raise qxtest.HarnessError("trace condition not met within %ss\n%s" % (timeout, proc.output()))
        if proc.proc.poll() is not None:
            raise qxtest.HarnessError("program ended\n%s" % proc.output())
        time.sleep(0.2)


class DriverUnderFaults(unittest.TestCase):
    def run_benchmark(self, cfg, args=()):
        proc = qxtest.start_emu(["quoxel", "--benchmark"] + list(args), cfg)
        self.addCleanup(proc.close)
        proc.wait_for(r"BITFURY: \d+ chips detected!", START_TIMEOUT)
        return proc

    def assert_keeps_mining(self, proc):
        """Shares keep coming in after the fault began."""
        mark = proc.mark()
        proc.wait_for(r"Accepted [0-9a-f]+ Diff 1/1 BITFURY 0", FAULT_TIMEOUT, start=mark)

    def test_transfer_faults_print_their_texts_and_mining_goes_on(self):
        cases = [
            ("busy", TRANSFERS_WHILE_MINING, None),
            # Whether the bus reset or a data piece meets the fault first.
            ("bus_unavailable", TRANSFERS_WHILE_MINING,
             FAILURE_LINE + r"(Error in spi_reset : SPISendReceive = \[247\]|"
             r"Failed to transfer data \[error=247\])\."),
            ("short_count", TRANSFERS_WHILE_MINING,
             FAILURE_LINE + r"Failed to transfer data \[expecting \d+ bytes, got \d+\]\."),
            # A failed report fails whichever step sent it, and every step
            # of the bus reset and the transfer says so.
            ("write_fail", WHILE_MINING, FAILED_REPORT),
            ("read_fail", WHILE_MINING, FAILED_REPORT),
        ]
        for kind, start, text in cases:
            with self.subTest(kind=kind):
                fault = {"kind": kind, "from": start, "count": 40}
                proc = self.run_benchmark(mining_config(fault))
                if text:
                    proc.wait_for(text, FAULT_TIMEOUT, stream="out")
                wait_trace(proc, lambda t: fault_span(t, kind) > 0, FAULT_TIMEOUT)
                self.assert_keeps_mining(proc)
                self.assertEqual(stop(proc), 0)
                self.assertTrue(fault_events(proc, kind), kind)
                self.assertEqual([v[3] for v in status_values(proc) if v[3]], [])

    def test_sigint_ends_the_run_while_a_fault_lasts(self):
        # Faults that never stop: the mining thread keeps failing its
        # transfers while the stop sequence runs, and the run still ends
        # with status 0. Busy answers are repeated a thousand times per
        # report, so the trace leaves the reports out.
        cases = [("busy", TRANSFERS_WHILE_MINING), ("bus_unavailable", TRANSFERS_WHILE_MINING),
                 ("short_count", TRANSFERS_WHILE_MINING), ("write_fail", WHILE_MINING),
                 ("read_fail", WHILE_MINING)]
        for kind, start in cases:
            with self.subTest(kind=kind):
                cfg = mining_config({"kind": kind, "from": start}, trace_reports=False)
                proc = self.run_benchmark(cfg)
                wait_trace(proc, lambda t: fault_span(t, kind) >= 1.0, FAULT_TIMEOUT)
                self.assertEqual(stop(proc, FAULT_TIMEOUT), 0)
                self.assertIn("Shutdown signal received.", proc.output())
                proc.close()

    def test_a_stalled_bridge_never_holds_the_mining_thread(self):
        proc = self.run_benchmark(mining_config({"kind": "stall", "from": WHILE_MINING}))
        # Every command after the fault is one fault event: they keep coming
        # for seconds, so no read waits on the bridge for good.
        wait_trace(proc, lambda t: fault_span(t, "stall") >= 3.0, FAULT_TIMEOUT)
        self.assertEqual(stop(proc, FAULT_TIMEOUT), 0)

    def test_an_unplugged_bridge_fails_every_pass_quickly(self):
        # One chip: a failing pass lasts its 100 ms, far inside the stop
        # sequence's one-second grace even on a loaded machine.
        proc = self.run_benchmark(mining_config({"kind": "unplug", "from": WHILE_MINING}, chips=1),
                                  ["--verbose"])
        wait_trace(proc, lambda t: fault_events_in(t, "unplug"), FAULT_TIMEOUT)
        mark = proc.mark()
        proc.wait_for(r"Accepted|\(avg\)", STATUS_TIMEOUT, start=mark)
        self.assertEqual(stop(proc, FAULT_TIMEOUT), 0)
        # The stop sequence waits a second before it cancels the mining
        # thread: a pass that fails fast lets the thread end by itself.
        self.assertIn("INFO bitfury_shutdown", proc.output())

    def test_an_unplugged_bridge_says_so_with_its_repeat_count(self):
        proc = self.run_benchmark(mining_config({"kind": "unplug", "from": WHILE_MINING}, chips=1))
        proc.wait_for(UNPLUGGED + r" *$", FAULT_TIMEOUT, stream="out")
        first = proc.last_index
        began = time.monotonic()
        # Every pass fails again (about ten a second): the line comes back
        # once the quiet time is over, with the count of what it held back.
        match = proc.wait_for(UNPLUGGED + r" \(repeated (\d+) times\)", QUIET_SECS + FAULT_TIMEOUT,
                              stream="out", start=first + 1)
        again = proc.last_index
        self.assertGreaterEqual(time.monotonic() - began, QUIET_SECS - 1)
        self.assertGreater(int(match.group(1)), 1)
        between = [text for stream, text in proc.lines[first + 1:again]
                   if stream == "out" and "Error in spi_reset" in text]
        self.assertEqual(between, [], "held back, not printed")
        self.assertEqual(stop(proc, FAULT_TIMEOUT), 0)

    def test_a_dead_chip_leaves_the_others_mining(self):
        proc = self.run_benchmark(mining_config({"kind": "dead_chip", "chip": 1, "from": 6}))
        proc.wait_for(r"BITFURY: 2 chips detected!", START_TIMEOUT)
        self.assert_keeps_mining(proc)
        self.assert_keeps_mining(proc)
        self.assertEqual(stop(proc), 0)
        self.assertTrue(fault_events(proc, "dead_chip"))

    def test_invalid_nonces_are_hardware_errors_and_never_shares(self):
        # The driver re-checks every candidate against each job the chip
        # may have run; one that fits none is a hardware error, never a
        # share, and valid shares go on.
        proc = self.run_benchmark(mining_config({"kind": "invalid_nonce", "every": 1}))
        _, accepted, rejected, hw = wait_status(proc, lambda rate, a, r, hw: a > 0 and hw > 0)
        self.assertEqual(rejected, 0)
        self.assertEqual(stop(proc), 0)
        invalid = [r for r in proc.trace() if r.get("ev") == "nonce" and not r.get("valid")]
        counted = int(re.search(r"Hardware errors: (\d+)", proc.output("out")).group(1))
        # Every invalid result read counts; the chips' last ones may not
        # have been read when the run ended (at most one per chip).
        self.assertLessEqual(counted, len(invalid))
        self.assertGreaterEqual(counted, len(invalid) - 2)


if __name__ == "__main__":
    unittest.main()
