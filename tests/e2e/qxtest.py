"""Shared end-to-end harness: runs the real program against the emulated stick.

Standard library only. A test builds an emulator configuration with
emu_config(), starts a command with start_emu() (which runs it under
emu/run with the emulator preloaded, in a private temporary directory),
waits for output lines with Proc.wait_for(), sends signals, waits for the
exit with Proc.wait_exit(), and reads what the program said to the stick
with Proc.trace(). Every wait takes a timeout; a timeout fails the test
with everything the program printed so far.

Others may add functions at the end of this file; the existing ones keep
their names and behaviour.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

BENCHMARK_NONCE = 0xEF8B187D


class HarnessError(AssertionError):
    """A wait ran out or the program misbehaved; carries its output."""


def source_dir():
    """The source tree: $QX_SOURCE, else two levels above this file."""
    env = os.environ.get("QX_SOURCE")
    if env:
        return os.path.abspath(env)
    return os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def build_dir():
    """The build tree: $QX_BUILD, else <source>/build."""
    env = os.environ.get("QX_BUILD")
    if env:
        return os.path.abspath(env)
    return os.path.join(source_dir(), "build")


def program(name="quoxel"):
    """Path of a built program (quoxel, quoxel-48 ... quoxel-56)."""
    path = os.path.join(build_dir(), name)
    if not os.access(path, os.X_OK):
        raise HarnessError("program not built: %s" % path)
    return path


def emu_lib():
    """Path of the emulator library that emu/run preloads."""
    return os.path.join(build_dir(), "emu", "libqxemu.so")


def run_script():
    """Path of the launcher emu/run in the source tree."""
    return os.path.join(source_dir(), "emu", "run")


def bridge(**fields):
    """One bridge entry; fields as in the emulator's configuration
    (emu/config.h lists them). A fault in "faults" fires "from" an event
    on, "every" N events, or at a "rate" (probability per event, with a
    "seed" so runs repeat), e.g. {"kind": "read_fail", "rate": 0.01,
    "seed": 7}.

    Chips switch jobs on job writes ("switch_every", "switch_ms") unless
    the bridge has "switching": "real_time": then each chip hashes its
    2^32 nonces at "hash_rate" nonces per second (default 2e9 at the
    default build's 54 oscillator bits, proportional to the one-bits of the
    oscillator word) and moves on to the queued job by itself; "time_scale"
    (wall seconds per chip second, default 1) shortens the jobs, e.g.
    0.001 for jobs of about 2 ms. In every mode a chip hashes only once the
    program has brought it up (oscillator word, configuration registers,
    counters and padding blocks), which chip detection does."""
    entry = {"chips": 1}
    entry.update(fields)
    return entry


def emu_config(chips=1, bridges=None, **top):
    """A whole emulator configuration.

    Without bridges: one bridge with `chips` chips. Keyword arguments set
    top-level keys (hints, window, search_threads, latency_us, spi_clock,
    trace, trace_reports; emu/config.h describes them). spi_clock=True
    makes every SPI transfer report take its bytes' time on the wire at
    the bit rate the program set; without it transfers take no bus time."""
    cfg = {"bridges": bridges if bridges is not None else [bridge(chips=chips)]}
    cfg.update(top)
    return cfg


def write_config(cfg, directory):
    """Write cfg as JSON into directory; returns the file name."""
    path = os.path.join(directory, "emu-config.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(cfg, out, indent=1)
    return path


def read_trace(path):
    """The trace lines as dicts; a half-written last line is left out."""
    records = []
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as inp:
            for line in inp:
                if not line.endswith("\n"):
                    break
                line = line.strip()
                if line:
                    records.append(json.loads(line))
    except FileNotFoundError:
        pass
    return records


# The first line of a report of ThreadSanitizer, AddressSanitizer,
# LeakSanitizer or UndefinedBehaviorSanitizer.
SANITIZER_REPORT = re.compile(
    r"WARNING: ThreadSanitizer|ERROR: (Address|Leak|Thread)Sanitizer|"
    r"^\S+:\d+:\d+: runtime error: ")


class Proc:
    """A running command with its output captured line by line.

    Lines are split at both "\\n" and "\\r" (status lines end in a carriage
    return). Each captured line is kept as (stream, text), stream being
    "out" or "err"."""

    def __init__(self, argv, env=None, cwd=None):
        self.argv = list(argv)
        self.lines = []
        self._cond = threading.Condition()
        self._open_streams = 2
        self.proc = subprocess.Popen(
            self.argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True),
        ]
        for reader in self._readers:
            reader.start()
        self.workdir = None
        self.trace_path = None
        self._own_workdir = False
        self._trace_offset = 0
        self._trace_records = []

    def _read(self, pipe, stream):
        pending = b""
        fd = pipe.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            pending += chunk
            parts = re.split(rb"\r\n|\n|\r", pending)
            pending = parts.pop()
            self._add(stream, parts)
        self._add(stream, [pending] if pending else [])
        pipe.close()
        with self._cond:
            self._open_streams -= 1
            self._cond.notify_all()

    def _add(self, stream, parts):
        with self._cond:
            for raw in parts:
                self.lines.append((stream, raw.decode("utf-8", errors="replace")))
            self._cond.notify_all()

    def mark(self):
        """Number of lines captured so far, to wait only for later lines."""
        with self._cond:
            return len(self.lines)

    def output(self, stream=None):
        """Captured text of one stream ("out", "err") or of both."""
        with self._cond:
            return "\n".join(t for s, t in self.lines if stream in (None, s))

    def _describe(self):
        return "command: %s\nexit: %s\n--- output ---\n%s" % (
            " ".join(self.argv), self.proc.poll(), self.output())

    def wait_for(self, pattern, timeout, stream=None, start=0):
        """Wait for a line (from index `start` on) matching the regex.

        Returns the re.Match; raises HarnessError with the output on
        timeout or when the program's output ends first."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                while index < len(self.lines):
                    s, text = self.lines[index]
                    index += 1
                    if stream in (None, s):
                        match = regex.search(text)
                        if match:
                            self.last_index = index - 1
                            return match
                left = deadline - time.monotonic()
                if self._open_streams == 0:
                    raise HarnessError("output ended before /%s/\n%s" % (pattern, self._describe()))
                if left <= 0:
                    raise HarnessError("no line /%s/ within %ss\n%s" % (pattern, timeout, self._describe()))
                self._cond.wait(left)

    def signal(self, sig=signal.SIGINT):
        """Send a signal to the program (emu/run execs it, so it is our child)."""
        self.proc.send_signal(sig)

    def kill(self):
        """Kill the program's whole process group."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass

    def wait_exit(self, timeout):
        """Wait for the exit; returns the exit status (negative: signal).

        On timeout the program is killed and HarnessError raised."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessError("no exit within %ss\n%s" % (timeout, self._describe()))
        for reader in self._readers:
            reader.join(timeout=timeout)
        return code

    def trace(self):
        """The emulator's trace lines as dicts (needs a trace file).

        Reads only what was appended since the last call, so polling a
        long run stays cheap; returns a new list each time."""
        if not self.trace_path:
            raise HarnessError("this run has no emulator trace")
        try:
            with open(self.trace_path, "rb") as inp:
                inp.seek(self._trace_offset)
                chunk = inp.read()
        except FileNotFoundError:
            chunk = b""
        end = chunk.rfind(b"\n") + 1
        for line in chunk[:end].splitlines():
            line = line.strip()
            if line:
                self._trace_records.append(json.loads(line.decode("utf-8", errors="replace")))
        self._trace_offset += end
        return list(self._trace_records)

    def sanitizer_report(self):
        """The first line of a sanitizer's report in the output, or None.

        A program killed at the end of a test never reaches an exit status
        that would show the report, so the output is searched."""
        with self._cond:
            for _, text in self.lines:
                if SANITIZER_REPORT.search(text):
                    return text
        return None

    def close(self, check=True):
        """Kill if still running, wait for the readers, remove our temp dir.

        With check, a sanitizer's report in the output fails the test."""
        self.kill()
        for reader in self._readers:
            reader.join(timeout=30)
        if self._own_workdir and self.workdir and not os.environ.get("QX_KEEP_TMP"):
            shutil.rmtree(self.workdir, ignore_errors=True)
        report = self.sanitizer_report() if check else None
        if report:
            raise HarnessError("sanitizer report: %s\n%s" % (report, self._describe()))

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        # A failure already on its way shows the output, report included.
        self.close(check=exc_type is None)
        return False


def start_emu(argv, cfg=None, env=None, workdir=None, trace=True):
    """Start argv under emu/run with emulator configuration cfg.

    argv[0] may be a program name of the build ("quoxel") or a path. The
    command runs in workdir (default: a new temporary directory that
    close() removes; set QX_KEEP_TMP=1 to keep it). With trace true and no
    "trace" in cfg, the trace goes to <workdir>/emu-trace.jsonl. Extra env
    entries are added to the inherited environment."""
    cfg = dict(cfg if cfg is not None else emu_config())
    argv = list(argv)
    if os.sep not in argv[0]:
        argv[0] = program(argv[0])  # before the temp dir: a missing build leaves nothing behind
    own = workdir is None
    if own:
        workdir = tempfile.mkdtemp(prefix="qxe2e-")
    if trace and not cfg.get("trace"):
        cfg["trace"] = os.path.join(workdir, "emu-trace.jsonl")
    config_path = write_config(cfg, workdir)
    full_env = dict(os.environ)
    full_env["QX_BUILD"] = build_dir()
    full_env.setdefault("QX_EMU_LIB", emu_lib())
    if env:
        full_env.update(env)
    try:
        proc = Proc([run_script(), "-c", config_path, "--"] + argv, env=full_env, cwd=workdir)
    except BaseException:
        if own:
            shutil.rmtree(workdir, ignore_errors=True)
        raise
    proc.workdir = workdir
    proc._own_workdir = own
    proc.trace_path = cfg.get("trace")
    return proc


NONCES_PER_JOB = 2 ** 32
DEFAULT_HASH_RATE = 2e9  # the emulator's, per chip at 54 oscillator bits


def hardware_config(chips=1, job_seconds=None, bridge_fields=None, **top):
    """An emulated stick with the hardware's timing: 1 ms per report, the
    SPI clock at the bit rate the program sets, and chips on real time
    (2 GH/s each at the default build's oscillator setting). With
    job_seconds, "time_scale" makes one chip job (2^32 nonces at the
    default rate and 54 oscillator bits) take that long instead of about
    2.15 s; bridge_fields and top add bridge and top-level keys."""
    fields = {"switching": "real_time"}
    if job_seconds is not None:
        fields["time_scale"] = job_seconds / (NONCES_PER_JOB / DEFAULT_HASH_RATE)
    fields.update(bridge_fields or {})
    cfg = {"latency_us": 1000, "spi_clock": True}
    cfg.update(top)
    return emu_config(bridges=[bridge(chips=chips, **fields)], **cfg)


def process_usage(pid):
    """What a running process holds, from /proc: its threads, memory
    mappings, open descriptors and resident memory in kB."""
    rss = 0
    with open("/proc/%d/status" % pid, encoding="utf-8") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open("/proc/%d/maps" % pid, encoding="utf-8") as maps:
        mappings = sum(1 for _ in maps)
    return {"threads": len(os.listdir("/proc/%d/task" % pid)), "mappings": mappings,
            "descriptors": len(os.listdir("/proc/%d/fd" % pid)), "rss_kb": rss}
