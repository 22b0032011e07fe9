"""Start-up of the real program on the emulated stick: the device list,
device selection, missing devices, pools and credentials, and a default
configuration file that is not JSON."""

import os
import re
import shutil
import tempfile
import unittest

import qxtest

TIMEOUT = 30


def stamp_line(text):
    """Regex of one log line whose text is exactly `text`."""
    return r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] " + re.escape(text) + r" *$"


class StartupCase(unittest.TestCase):
    def run_program(self, args, cfg=None, files=None):
        """Runs quoxel with args to its end; returns (status, proc)."""
        workdir = None
        if files:
            workdir = tempfile.mkdtemp(prefix="qxe2e-")
            self.addCleanup(shutil.rmtree, workdir, True)
            for name, text in files.items():
                with open(os.path.join(workdir, name), "w", encoding="utf-8") as out:
                    out.write(text)
        proc = qxtest.start_emu(["quoxel"] + args, cfg=cfg, workdir=workdir, trace=False)
        self.addCleanup(proc.close)
        status = proc.wait_exit(TIMEOUT)
        return status, proc

    def assert_in_order(self, proc, patterns, stream="out"):
        start = 0
        for pattern in patterns:
            proc.wait_for(pattern, TIMEOUT, stream=stream, start=start)
            start = proc.last_index + 1


class DeviceStartup(StartupCase):
    def test_device_list(self):
        status, proc = self.run_program(["--device", "?"])
        self.assertEqual(status, 0, proc.output())
        self.assert_in_order(proc, [
            stamp_line("Devices detected:"),
            stamp_line("  0. BITFURY 0 (driver: bitfury)"),
            stamp_line("1 devices listed"),
        ])
        self.assertNotIn("Summary of runtime statistics", proc.output())

    def test_selection_past_detected_devices(self):
        for selection in ("3", "0,1", "1-2"):
            with self.subTest(selection=selection):
                status, proc = self.run_program(["--benchmark", "--device", selection])
                self.assertEqual(status, 1, proc.output())
                proc.wait_for(stamp_line("Command line options set a device that doesn't exist"),
                              TIMEOUT, stream="out")

    def test_no_device(self):
        # A stick without chips registers no device.
        status, proc = self.run_program(["--url", "http://127.0.0.1:9", "-u", "u", "-p", "p"],
                                        cfg=qxtest.emu_config(chips=0))
        self.assertEqual(status, 1, proc.output())
        proc.wait_for(stamp_line("All devices disabled, cannot mine!"), TIMEOUT, stream="out")
        self.assertNotIn("Summary of runtime statistics", proc.output())

    def test_early_summary_has_real_start_time(self):
        # Benchmark mode counts as connected, so the fatal end prints the
        # summary; its start time and run time must be those of this run.
        status, proc = self.run_program(["--benchmark"], cfg=qxtest.emu_config(chips=0))
        self.assertEqual(status, 1, proc.output())
        proc.wait_for(stamp_line("All devices disabled, cannot mine!"), TIMEOUT, stream="out")
        started = proc.wait_for(r"Started at \[(\d{4})-\d\d-\d\d \d\d:\d\d:\d\d\]", TIMEOUT,
                                stream="out")
        self.assertGreaterEqual(int(started.group(1)), 2020)
        runtime = proc.wait_for(r"Runtime: (\d+) hrs : (\d+) mins : (\d+) secs", TIMEOUT,
                                stream="out")
        self.assertEqual(runtime.group(1, 2), ("0", "0"))
        self.assertLess(int(runtime.group(3)), 30)
        proc.wait_for(r"Average hashrate: 0\.0 Kilohash/s", TIMEOUT, stream="out")


class PoolStartup(StartupCase):
    def test_no_pool(self):
        status, proc = self.run_program([])
        self.assertEqual(status, 1, proc.output())
        self.assert_in_order(proc, [
            stamp_line("Need to specify at least one pool server."),
            stamp_line("Pool setup failed"),
        ])

    def test_pool_without_password(self):
        url = "http://127.0.0.1:9"
        status, proc = self.run_program(["--url", url, "--user", "worker"])
        self.assertEqual(status, 1, proc.output())
        proc.wait_for(stamp_line("No login credentials supplied for pool 0 " + url), TIMEOUT,
                      stream="out")

    def test_second_pool_without_user(self):
        status, proc = self.run_program([
            "-o", "http://127.0.0.1:9", "-u", "a", "-p", "b",
            "-o", "http://127.0.0.1:10", "-p", "c"])
        self.assertEqual(status, 1, proc.output())
        proc.wait_for(stamp_line("No login credentials supplied for pool 1 http://127.0.0.1:10"),
                      TIMEOUT, stream="out")


    def test_no_server_answers_ends_with_status_1(self):
        # Nothing listens on port 9; start-up waits its minute for the pool
        # to come alive, lists the pools and ends as a failure.
        proc = qxtest.start_emu(["quoxel", "-o", "http://127.0.0.1:9", "-u", "worker",
                                 "-p", "secret"], trace=False)
        self.addCleanup(proc.close)
        status = proc.wait_exit(120)
        self.assertEqual(status, 1, proc.output())
        self.assert_in_order(proc, [
            stamp_line("No servers were found that could be used to get work from."),
            stamp_line("Pool: 0  URL: http://127.0.0.1:9  User: worker  Password: ********"),
            stamp_line("No servers could be used! Exiting."),
        ])
        self.assertNotIn("secret", proc.output())


class ConfigStartup(StartupCase):
    def test_default_config_not_json(self):
        status, proc = self.run_program(["--device", "?"],
                                        files={"quoxel.conf": "this is { not json\n"})
        self.assertEqual(status, 0, proc.output())
        self.assert_in_order(proc, [
            stamp_line("Started quoxel 3.3.1"),
            stamp_line("Loaded configuration file quoxel.conf"),
            stamp_line("Fatal JSON error in configuration file."),
            stamp_line("Configuration file could not be used."),
            # Start-up goes on to the device list.
            stamp_line("1 devices listed"),
        ])

    def test_default_config_problems_are_reported(self):
        # Applied as far as it goes, and the problem said as "-c" says it.
        cases = [
            ('{"queue": "3", "include": "missing.conf"}',
             r"JSON decode of file 'missing\.conf' failed"),
            ('{"queue": "3", "include": "quoxel.conf"}',
             re.escape("Too many levels of JSON includes (limit 10) or a loop")),
        ]
        for text, problem in cases:
            with self.subTest(problem=problem):
                status, proc = self.run_program(["--device", "?"], files={"quoxel.conf": text})
                self.assertEqual(status, 0, proc.output())
                self.assert_in_order(proc, [
                    r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] " + problem,
                    stamp_line("Started quoxel 3.3.1"),
                    stamp_line("Loaded configuration file quoxel.conf"),
                    stamp_line("Error in configuration file, partially loaded."),
                    stamp_line("1 devices listed"),
                ])

    def test_no_default_config(self):
        status, proc = self.run_program(["--device", "?"])
        self.assertEqual(status, 0, proc.output())
        self.assertNotIn("configuration file", proc.output().lower())


if __name__ == "__main__":
    unittest.main()
