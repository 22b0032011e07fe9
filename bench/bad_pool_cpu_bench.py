#!/usr/bin/env python3
"""The miner's cost of a stratum pool that cannot keep a connection.

For each kind of bad pool (one that sends a 2 MB line after every
authorisation, one that closes every connection right after its job) it
runs the real program on an emulated chip with the bad pool first and a
healthy stratum pool second, at the default settings, for a minute, and
prints counts and ratios measured in that run: the share of one core the
miner used (utime + stime of /proc/PID/stat against the wall time of the
same span), the connections the bad pool saw in the whole minute and in
its second half, the log lines the miner wrote (the status line not
counted) and the valid shares the healthy pool got. The goals: under 0.05
of a core, a few connections a minute once the bad pool has failed
repeatedly, and shares for the healthy pool. The kinds run side by side.

Run by hand from the build tree's source, never by the tests:
    QX_BUILD=build python3 bench/bad_pool_cpu_bench.py [SECONDS]
"""

import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("QX_SOURCE", os.path.join(HERE, "..")),
                                "tests", "e2e"))

import bad_pool_case  # noqa: E402
import fake_stratum  # noqa: E402
import test_stratum as base  # noqa: E402

KINDS = [("2 MB line after authorise", fake_stratum.OverlongLinePool),
         ("close after every job", fake_stratum.ClosingPool)]
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid, encoding="ascii") as inp:
        # The command name may hold blanks; the fields follow its ")".
        fields = inp.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def measure(kind, seconds):
    bad = kind(job=base.JOB_A, extranonce1=base.SESSION["extranonce1"],
               extranonce2_size=base.SESSION["extranonce2_size"])
    good = base.start_pool()
    proc = bad_pool_case.start_miner(bad, good)
    try:
        pid = proc.proc.pid
        wall0, cpu0 = time.monotonic(), cpu_seconds(pid)
        done = threading.Event()
        done.wait(seconds / 2)
        half = len(bad.connections)
        done.wait(seconds / 2)
        wall, cpu = time.monotonic() - wall0, cpu_seconds(pid) - cpu0
        return {"core": cpu / wall, "connections": len(bad.connections),
                "second_half": len(bad.connections) - half,
                "lines": len(bad_pool_case.log_lines(proc)),
                "shares": sum(1 for s in good.submits if s["valid"]),
                "running": proc.proc.poll() is None}
    finally:
        proc.close(check=False)
        bad.stop()
        good.stop()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    results = {}
    threads = [threading.Thread(target=lambda n=name, k=kind: results.__setitem__(
        n, measure(k, seconds))) for name, kind in KINDS]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("bad stratum pool first, healthy stratum pool second, default settings, "
          "%d s each" % seconds)
    print("%-26s  core  connections  in 2nd half  log lines  shares at pool 1" % "bad pool")
    for name, _ in KINDS:
        r = results.get(name)
        if not r or not r["running"]:
            print("%-26s  failed" % name)
            continue
        print("%-26s %5.3f  %11d  %11d  %9d  %16d" % (
            name, r["core"], r["connections"], r["second_half"], r["lines"], r["shares"]))
    print("goal: under 0.050 of a core, a few connections a minute, shares at pool 1")


if __name__ == "__main__":
    main()
