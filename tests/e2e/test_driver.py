"""The chip driver end to end: the real program against the emulated stick.

Detection lines, benchmark mining with accepted shares, the stick search's
failures (no bridge, bad wiring, no chips) and the 100-chip limit."""

import re
import signal
import unittest

import qxtest

# Every wait is bounded; detection of two chips takes well under a second.
START_TIMEOUT = 30
EXIT_TIMEOUT = 30
# The hash-rate line comes every log interval (5 s).
STATUS_TIMEOUT = 40

STATUS_LINE = re.compile(
    r"\(avg\):([0-9.]+)([kMGTPE]?)h/s \| A:(\d+)\s+R:(\d+)\s+HW:(\d+)")
HANDLE_TEXT = ("Error in spi_txrx : handle is NULL! This function should never "
               "have been called without an initialized device!")


def stop(proc, timeout=EXIT_TIMEOUT):
    """SIGINT, then the exit status."""
    proc.signal(signal.SIGINT)
    return proc.wait_exit(timeout)


def wait_status(proc, predicate, timeout=STATUS_TIMEOUT):
    """Waits for a hash-rate line whose (rate, accepted, rejected, hw)
    satisfies predicate; returns that tuple."""
    start = 0
    while True:
        match = proc.wait_for(STATUS_LINE.pattern, timeout, stream="out", start=start)
        start = proc.last_index + 1
        found = STATUS_LINE.search(proc.lines[proc.last_index][1])
        values = (float(found.group(1)), int(found.group(3)), int(found.group(4)), int(found.group(5)))
        if predicate(*values):
            return values


def status_values(proc):
    """(rate, accepted, rejected, hw) of every hash-rate line so far."""
    return [(float(m.group(1)), int(m.group(3)), int(m.group(4)), int(m.group(5)))
            for m in STATUS_LINE.finditer(proc.output("out"))]


def run_to_exit(cfg, args=(), timeout=EXIT_TIMEOUT, name="quoxel"):
    """Runs the program to its end; returns (status, proc) with the proc closed."""
    with qxtest.start_emu([name] + list(args), cfg) as proc:
        status = proc.wait_exit(timeout)
        return status, proc


class DetectionAndBenchmark(unittest.TestCase):
    def test_two_chips_are_detected_and_mine_the_benchmark_block(self):
        with qxtest.start_emu(["quoxel", "--benchmark"], qxtest.emu_config(chips=2)) as proc:
            proc.wait_for(r"Testing device 1 : SERIAL=EMU0001,  Path=\[emu-hidraw0\]", START_TIMEOUT)
            proc.wait_for(r"BITFURY chip #1 detected", START_TIMEOUT)
            proc.wait_for(r"BITFURY chip #2 detected", START_TIMEOUT)
            proc.wait_for(r"BITFURY: 2 chips detected!", START_TIMEOUT)
            self.assertNotIn("BITFURY chip #3 detected", proc.output())
            proc.wait_for(r"Accepted [0-9a-f]+ Diff 1/1 BITFURY 0", START_TIMEOUT)
            rate, accepted, _, hw = wait_status(proc, lambda rate, a, r, hw: a > 0 and rate > 0)
            self.assertGreater(rate, 0)
            self.assertGreater(accepted, 0)
            self.assertEqual(hw, 0)
            self.assertEqual(stop(proc), 0)

    def test_detection_stops_at_one_hundred_chips(self):
        with qxtest.start_emu(["quoxel", "--benchmark"], qxtest.emu_config(chips=120),
                              trace=False) as proc:
            proc.wait_for(r"BITFURY: \d+ chips detected!", 120)
            self.assertIn("BITFURY: 100 chips detected!", proc.output())
            self.assertIn("BITFURY chip #100 detected", proc.output())
            self.assertNotIn("BITFURY chip #101 detected", proc.output())
            self.assertEqual(stop(proc), 0)


class StickSearchFailures(unittest.TestCase):
    def test_no_bridge_ends_with_the_handle_message(self):
        status, proc = run_to_exit(qxtest.emu_config(bridges=[]), ["--benchmark"])
        self.assertEqual(status, 1)
        out = proc.output("out")
        self.assertIn(HANDLE_TEXT, out)
        self.assertNotIn("Testing device", out)

    def test_bad_wiring_fails_the_port_check(self):
        cases = [("gp5_high", "Error : Expected reading pin value 0 but read [1]."),
                 ("gp5_low", "Error : Expected reading pin value 1 but read [0].")]
        for wiring, text in cases:
            with self.subTest(wiring=wiring):
                cfg = qxtest.emu_config(bridges=[qxtest.bridge(chips=2, wiring=wiring)])
                status, proc = run_to_exit(cfg, ["--benchmark"])
                self.assertEqual(status, 1)
                out = proc.output("out")
                self.assertIn(text, out)
                self.assertIn(HANDLE_TEXT, out)
                self.assertNotIn("chips detected", out)

    def test_a_miswired_bridge_is_passed_over_for_the_next(self):
        cfg = qxtest.emu_config(bridges=[qxtest.bridge(chips=1, wiring="gp5_high", serial=""),
                                         qxtest.bridge(chips=2, serial="")])
        with qxtest.start_emu(["quoxel", "--benchmark"], cfg) as proc:
            proc.wait_for(r"Testing device 2 : SERIAL=,  Path=\[emu-hidraw1\]", START_TIMEOUT)
            proc.wait_for(r"BITFURY: 2 chips detected!", START_TIMEOUT)
            self.assertIn("Testing device 1 : SERIAL=,  Path=[emu-hidraw0]", proc.output())
            self.assertEqual(stop(proc), 0)

    def test_a_stick_without_chips_registers_no_device(self):
        status, proc = run_to_exit(qxtest.emu_config(chips=0), ["--benchmark"])
        self.assertEqual(status, 1)
        out = proc.output("out")
        first = out.find("No Bitfury chips detected!")
        self.assertGreaterEqual(first, 0, out)
        self.assertGreater(out.find("All devices disabled, cannot mine!"), first, out)


if __name__ == "__main__":
    unittest.main()
