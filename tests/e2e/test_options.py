"""Options of the real program: "--help" and "--version", the command-line
problems with their exact texts and exit status, and configuration files
(value kinds, pools, "include" and its limit, decode failures)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import qxtest

TIMEOUT = 30


def stamp_line(text):
    """Regex of one log line on standard error whose text is exactly `text`."""
    return r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] " + re.escape(text) + r"$"


class OptionsCase(unittest.TestCase):
    def workdir(self, files=None):
        """A private working directory (no default configuration file in it)."""
        path = tempfile.mkdtemp(prefix="qxe2e-opt-")
        self.addCleanup(shutil.rmtree, path, True)
        for name, text in (files or {}).items():
            with open(os.path.join(path, name), "w", encoding="utf-8") as out:
                out.write(text)
        return path

    def run_raw(self, args):
        """Runs quoxel to its end outside the emulator; (status, stdout bytes, stderr)."""
        done = subprocess.run([qxtest.program()] + args, cwd=self.workdir(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")

    def run_emu(self, args, files=None):
        """Runs quoxel on the emulated stick to its end; (status, stderr text)."""
        proc = qxtest.start_emu(["quoxel"] + args, workdir=self.workdir(files), trace=False)
        self.addCleanup(proc.close)
        status = proc.wait_exit(TIMEOUT)
        return status, proc.output("err"), proc.output("out")


class HelpAndVersion(OptionsCase):
    def test_help_is_the_usage_text(self):
        with open(os.path.join(qxtest.source_dir(), "tests", "engine", "options_help.txt"), "rb") as f:
            want = f.read()
        for option in ("--help", "-h"):
            status, out, _ = self.run_raw([option])
            self.assertEqual(status, 0)
            self.assertEqual(out, want)
        lines = out.split(b"\n")
        self.assertEqual(lines[0], b"quoxel 3.3.1")
        self.assertEqual(lines[1], b"Built with mining support.")
        self.assertEqual(lines[2], b"Usage: quoxel [-DdElpPQqsouOchV] ")

    def test_version(self):
        for option in ("--version", "-V"):
            status, out, _ = self.run_raw([option])
            self.assertEqual(status, 0)
            self.assertEqual(out, b"quoxel 3.3.1\n")

    def test_help_shows_current_values(self):
        status, out, _ = self.run_raw(["-Q", "7", "--api-port=0x1f", "--help"])
        self.assertEqual(status, 0)
        self.assertIn(b"--queue|-Q <arg>    Minimum number of work items to have queued (0+) (default: 7)\n", out)
        self.assertIn(b"--api-port <arg>    Port number of miner API (default: 31)\n", out)


# Each runs to a problem on the command line: the exact text, status 1.
COMMAND_LINE_PROBLEMS = [
    (["--nosuch=1"], "quoxel: --nosuch=1: unrecognized option"),
    (["--que"], "quoxel: --que: unrecognized option"),
    (["-Dz"], "quoxel: -Dz: unrecognized option"),
    (["--queue"], "quoxel: --queue: requires an argument"),
    (["-u"], "quoxel: -u: requires an argument"),
    (["--debug=1"], "quoxel: --debug: doesn't allow an argument"),
    (["-Q", "x1"], "quoxel: -Q: 'x1' is not a number"),
    (["--queue=99999999999"], "quoxel: --queue: '99999999999' is out of range"),
    (["--queue=10000"], "quoxel: --queue: Value out of range"),
    (["--api-port=0"], "quoxel: --api-port: Value out of range"),
    (["--api-port=65536"], "quoxel: --api-port: Value out of range"),
    (["--device="], "quoxel: --device: Invalid device parameters"),
    (["-d", ","], "quoxel: -d: Invalid parameters for set devices"),
    (["-d", "3-1"], "quoxel: -d: Invalid value passed to set devices"),
    (["-d", "4096"], "quoxel: -d: Invalid value passed to set devices"),
    (["-d", "x"], "quoxel: -d: Invalid value passed to set devices"),
    (["--sched-stop", "24:00"], "quoxel: --sched-stop: Invalid time set."),
    (["--sched-start", "7"], "quoxel: --sched-start: Invalid time set, should be HH:MM"),
    (["-O", "user"], "quoxel: -O: Failed to find : delimited pass info"),
    (["-O", ":"], "quoxel: -O: Failed to find : delimited user info"),
    (["-O", "a:b", "-p", "x"], "quoxel: -p: Use only user + pass or userpass, but not both"),
    (["-u", "x", "-O", "a:b"], "quoxel: -O: Use only user + pass or userpass, but not both"),
    (["--sharelog="], "quoxel: --sharelog: Invalid value passed to set sharelog"),
    (["--benchmark", "--shares", "-1"], "quoxel: --shares: '-1' is negative"),
    (["--queue=%s%n"], "quoxel: --queue: '%s%n' is not a number"),
    (["--%s%n%s"], "quoxel: --%s%n%s: unrecognized option"),
    (["-Q", "2", "stray"], "Unexpected extra commandline arguments"),
]


class CommandLineProblems(OptionsCase):
    def test_problems(self):
        for args, text in COMMAND_LINE_PROBLEMS:
            with self.subTest(args=args):
                status, out, err = self.run_raw(args)
                self.assertEqual(status, 1)
                self.assertRegex(err, re.compile(stamp_line(text), re.M))
                # Standard output carries the same line with twenty blanks.
                self.assertIn((text + " " * 20 + "\n").encode(), out)


class ConfigFiles(OptionsCase):
    def help_after(self, files, name):
        """The usage text after loading a file: shows the settings it left."""
        workdir = self.workdir(files)
        done = subprocess.run([qxtest.program(), "-c", name, "--help"], cwd=workdir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stdout)
        return done.stdout.decode(), done.stderr.decode("utf-8", "replace")

    def test_numbers_as_texts(self):
        out, err = self.help_after({"a.conf": '{"queue": "2", "expiry": "30", "log": "0x10"}'}, "a.conf")
        self.assertEqual(err, "")
        self.assertIn("(0+) (default: 2)\n", out)
        self.assertIn("stale (default: 30)\n", out)
        self.assertIn("log output (default: 16)\n", out)

    def test_wrong_kinds_are_reported_and_the_rest_applies(self):
        conf = '{"queue": 2, "debug": false, "quiet": "yes", "expiry": "10000", "log": "7"}'
        out, err = self.help_after({"a.conf": conf}, "a.conf")
        for text in ("Invalid config option --queue: Invalid value",
                     "Invalid config option --debug: Invalid value",
                     "Invalid config option --quiet: Invalid value",
                     "Invalid config option --expiry: Value out of range"):
            self.assertRegex(err, re.compile(stamp_line(text), re.M))
        self.assertIn("(0+) (default: 1)\n", out)
        self.assertIn("stale (default: 120)\n", out)  # a refused value is not kept
        self.assertIn("log output (default: 7)\n", out)

    def test_partially_loaded_file_at_start(self):
        status, err, _ = self.run_emu(["-c", "a.conf", "-d", "99"], {"a.conf": '{"queue": 2}'})
        self.assertEqual(status, 1)
        for text in ("Invalid config option --queue: Invalid value",
                     "Loaded configuration file a.conf",
                     "Error in configuration file, partially loaded."):
            self.assertRegex(err, re.compile(stamp_line(text), re.M))

    def test_pool_objects_and_nested_problem(self):
        conf = ('{"pools": [{"url": "http://a.example:1", "user": "u"},'
                ' {"url": "http://b.example:2"}]}')
        status, err, _ = self.run_emu(["-O", "w:p", "-c", "a.conf", "-d", "99"], {"a.conf": conf})
        self.assertEqual(status, 1)
        text = ("Invalid config option --pools: Parsing JSON option --user: "
                "Use only user + pass or userpass, but not both")
        self.assertEqual(len(re.findall(stamp_line(text), err, re.M)), 1, err)
        self.assertEqual(err.count("Invalid config option"), 1, err)

    def test_include_applies_after_the_including_file(self):
        files = {"a.conf": '{"include": "b.conf", "queue": "2", "log": "3"}',
                 "b.conf": '{"queue": "4"}'}
        out, err = self.help_after(files, "a.conf")
        self.assertEqual(err, "")
        self.assertIn("(0+) (default: 4)\n", out)
        self.assertIn("log output (default: 3)\n", out)

    def test_include_loop_stops_at_ten_loads(self):
        workdir = self.workdir({"loop.conf": '{"include": "loop.conf"}'})
        done = subprocess.run([qxtest.program(), "-c", "loop.conf"], cwd=workdir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 1)
        self.assertRegex(err, re.compile(stamp_line(
            "quoxel: -c: Too many levels of JSON includes (limit 10) or a loop"), re.M))

    def test_decode_failure_carries_library_text(self):
        workdir = self.workdir({"bad.conf": '{"queue": "2",', "list.conf": '["queue"]'})
        for name in ("bad.conf", "list.conf", "missing.conf"):
            with self.subTest(name=name):
                done = subprocess.run([qxtest.program(), "--config", name], cwd=workdir,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 1)
                first = "quoxel: --config: JSON decode of file '%s' failed" % name
                self.assertRegex(err, re.compile(stamp_line(first), re.M))
                detail = err.split(first + "\n", 1)[1].split("\n", 1)[0]
                if name == "bad.conf":
                    self.assertRegex(detail, r"^ .*expected near end of file")
                elif name == "missing.conf":
                    self.assertRegex(detail, r"^ unable to open missing\.conf")

    def test_files_that_are_not_regular_are_refused_without_waiting(self):
        # A FIFO nobody writes to would block the open for good.
        workdir = self.workdir()
        os.mkfifo(os.path.join(workdir, "fifo.conf"))
        os.mkdir(os.path.join(workdir, "dir.conf"))
        for name in ("fifo.conf", "dir.conf", "/dev/zero"):
            with self.subTest(name=name):
                done = subprocess.run([qxtest.program(), "--config", name], cwd=workdir,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 1, err)
                first = "quoxel: --config: JSON decode of file '%s' failed" % name
                self.assertRegex(err, re.compile(stamp_line(first), re.M))
                self.assertIn(first + "\n not a regular file\n", err)

    def test_default_file_that_is_a_fifo_could_not_be_used(self):
        workdir = self.workdir()
        os.mkfifo(os.path.join(workdir, "quoxel.conf"))
        proc = qxtest.start_emu(["quoxel", "-d", "99"], workdir=workdir, trace=False)
        self.addCleanup(proc.close)
        self.assertEqual(proc.wait_exit(TIMEOUT), 1, proc.output())
        err = proc.output("err")
        for text in ("Loaded configuration file quoxel.conf",
                     "Fatal JSON error in configuration file.",
                     "Configuration file could not be used."):
            self.assertRegex(err, re.compile(stamp_line(text), re.M))


if __name__ == "__main__":
    unittest.main()
