"""A wall clock that a test sets and moves for the program it runs.

The program runs with the clock shim (tests/libqxclock.so in the build)
preloaded: its time of day is the real one shifted by the seconds held in
a small file, which this class rewrites. Local time is UTC (TZ is set), so
a test can put the program at a time of day. Monotonic clocks, sleeps and
the test's own clock are not shifted.
"""

import os
import struct
import tempfile
import time

import qxtest


def shim_lib():
    return os.path.join(qxtest.build_dir(), "tests", "libqxclock.so")


class FakeClock:
    """Owns the shift file; env() gives the program's environment entries."""

    def __init__(self, shift=0):
        fd, self.path = tempfile.mkstemp(prefix="qxclock-")
        os.close(fd)
        self.set_shift(shift)

    def set_shift(self, seconds):
        """The program's time of day becomes real time + seconds."""
        self.shift = int(seconds)
        # In place, so the program's shared mapping sees the new value.
        with open(self.path, "r+b" if os.path.getsize(self.path) else "wb") as out:
            out.write(struct.pack("<q", self.shift))

    def advance(self, seconds):
        """Lets seconds pass at once for the program."""
        self.set_shift(self.shift + seconds)

    def set_time_of_day(self, hour, minute, second=0):
        """Shifts the program to that UTC time of day, today (real date)."""
        now = time.time()
        day = int(now) - int(now) % 86400
        target = day + hour * 3600 + minute * 60 + second
        self.set_shift(target - int(now))

    def now(self):
        """The program's time of day now, in seconds since 1970."""
        return time.time() + self.shift

    def env(self):
        lib = shim_lib()
        if not os.path.exists(lib):
            raise qxtest.HarnessError("clock shim not built: %s" % lib)
        inherited = os.environ.get("LD_PRELOAD")
        return {"QX_CLOCK_FILE": self.path, "TZ": "UTC",
                "LD_PRELOAD": lib + (" " + inherited if inherited else "")}

    def close(self):
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def utc_hm(seconds):
    """(hour, minute) of a time in seconds since 1970, in UTC."""
    tm = time.gmtime(seconds)
    return tm.tm_hour, tm.tm_min

