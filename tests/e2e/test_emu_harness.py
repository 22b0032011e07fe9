"""The shared end-to-end harness and the launcher it runs commands under.

Small commands (the shell, a Python child) stand in for the program, so
these tests pin what every other end-to-end test relies on: line
splitting, waits that end with the captured output, exit handling, and a
trace written by the preloaded emulator and read back as it grows."""

import json
import os
import signal
import sys
import tempfile
import unittest

import qxtest

TIMEOUT = 30
# The shell is not ours: leak reports of a sanitized runtime preloaded
# into it would only add noise to its output and exit status.
QUIET_SANITIZER = {"ASAN_OPTIONS": "detect_leaks=0"}

# A Python child that asks the preloaded emulator for its bridges through
# the hidapi calls and prints each one and how many it found.
ENUMERATE = r"""
import ctypes, sys
hid = ctypes.CDLL(None)
hid.hid_enumerate.restype = ctypes.c_void_p
hid.hid_init()
devs = hid.hid_enumerate(0x04D8, 0x00DE)
count = 0
class Info(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("vid", ctypes.c_ushort), ("pid", ctypes.c_ushort),
                ("serial", ctypes.c_wchar_p), ("release", ctypes.c_ushort),
                ("manufacturer", ctypes.c_wchar_p), ("product", ctypes.c_wchar_p),
                ("usage_page", ctypes.c_ushort), ("usage", ctypes.c_ushort),
                ("interface", ctypes.c_int), ("next", ctypes.c_void_p)]
node = devs
while node:
    info = Info.from_address(node)
    print("bridge", info.serial, info.path.decode(), flush=True)
    count += 1
    node = info.next
hid.hid_free_enumeration(ctypes.c_void_p(devs))
print("found", count, flush=True)
"""


def shell(script, **kwargs):
    return qxtest.start_emu(["/bin/sh", "-c", script], env=QUIET_SANITIZER, **kwargs)


class Lines(unittest.TestCase):
    def test_lines_split_at_line_feeds_and_carriage_returns(self):
        with shell(r"printf 'one\rtwo\r\nthree\n'; printf 'err line\n' >&2; printf 'tail'") as p:
            self.assertEqual(p.wait_exit(TIMEOUT), 0)
            self.assertEqual(p.output("out").split("\n"), ["one", "two", "three", "tail"])
            self.assertEqual(p.output("err"), "err line")
            self.assertEqual(p.wait_for(r"^t(\w+)$", TIMEOUT, stream="out").group(1), "wo")
            self.assertTrue(p.wait_for(r"err", TIMEOUT, stream="err"))

    def test_a_mark_waits_only_for_later_lines(self):
        with shell("echo ready; exec sleep 300") as p:
            p.wait_for(r"^ready$", TIMEOUT)
            mark = p.mark()
            with self.assertRaises(qxtest.HarnessError):
                p.wait_for(r"^ready", 0.2, start=mark)
            self.assertEqual(p.mark(), mark)

    def test_a_wait_ends_with_the_output_when_the_command_ends_first(self):
        with shell("echo last words; exit 3") as p:
            with self.assertRaises(qxtest.HarnessError) as caught:
                p.wait_for(r"never printed", TIMEOUT)
            self.assertIn("output ended", str(caught.exception))
            self.assertIn("last words", str(caught.exception))
            self.assertEqual(p.wait_exit(TIMEOUT), 3)


class Exits(unittest.TestCase):
    def test_signals_reach_the_command_itself(self):
        with shell("trap 'echo got TERM; exit 5' TERM; echo armed; while :; do sleep 0.05; done") as p:
            p.wait_for(r"^armed$", TIMEOUT)
            p.signal(signal.SIGTERM)
            self.assertEqual(p.wait_exit(TIMEOUT), 5)
            self.assertIn("got TERM", p.output())

    def test_an_exit_wait_that_runs_out_kills_the_command(self):
        with shell("echo waiting; exec sleep 300") as p:
            p.wait_for(r"^waiting$", TIMEOUT)
            with self.assertRaises(qxtest.HarnessError) as caught:
                p.wait_exit(0.2)
            self.assertIn("no exit", str(caught.exception))
            self.assertIsNotNone(p.proc.poll(), "killed")

    def test_the_private_directory_goes_with_the_run(self):
        with shell("pwd") as p:
            self.assertEqual(p.wait_exit(TIMEOUT), 0)
            workdir = p.workdir
            self.assertEqual(os.path.realpath(p.output("out")), os.path.realpath(workdir))
            self.assertTrue(os.path.isfile(os.path.join(workdir, "emu-config.json")))
        if not os.environ.get("QX_KEEP_TMP"):
            self.assertFalse(os.path.exists(workdir))

    def test_a_missing_program_is_a_harness_error(self):
        with self.assertRaises(qxtest.HarnessError):
            qxtest.start_emu(["no-such-program-in-the-build"])


class Emulator(unittest.TestCase):
    def test_the_preloaded_emulator_lists_the_configured_bridges_and_traces(self):
        cfg = qxtest.emu_config(bridges=[qxtest.bridge(serial="FIRST"), qxtest.bridge(chips=3)])
        with qxtest.start_emu([sys.executable, "-c", ENUMERATE], cfg, env=QUIET_SANITIZER) as p:
            p.wait_for(r"^found 2$", TIMEOUT)
            self.assertIn("bridge FIRST emu-hidraw0", p.output("out"))
            self.assertIn("bridge EMU0002 emu-hidraw1", p.output("out"))
            self.assertEqual(p.wait_exit(TIMEOUT), 0)
            events = [(r["ev"], r.get("count")) for r in p.trace()]
            self.assertEqual(events, [("start", None), ("enumerate", 2)])
            self.assertEqual(p.trace()[0]["pid"], p.proc.pid, "emu/run execs the command")
            self.assertEqual(len(p.trace()), 2, "records are read once")

    def test_a_bad_configuration_lists_no_bridge(self):
        cfg = qxtest.emu_config(bridges=[qxtest.bridge(chipz=1)])
        with qxtest.start_emu([sys.executable, "-c", ENUMERATE], cfg, env=QUIET_SANITIZER) as p:
            p.wait_for(r"^found 0$", TIMEOUT)
            # The two streams are read apart, so wait for the other one too.
            p.wait_for(r'unknown key "chipz"', TIMEOUT, stream="err")
            self.assertEqual(p.wait_exit(TIMEOUT), 0)

    def test_a_half_written_trace_line_is_left_for_later(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "trace.jsonl")
            with open(path, "w", encoding="utf-8") as out:
                out.write(json.dumps({"ev": "start"}) + "\n" + '{"ev": "enu')
            self.assertEqual(qxtest.read_trace(path), [{"ev": "start"}])
            self.assertEqual(qxtest.read_trace(os.path.join(tmp, "absent")), [])


if __name__ == "__main__":
    unittest.main()
