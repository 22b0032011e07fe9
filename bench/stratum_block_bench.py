#!/usr/bin/env python3
"""New-block reaction of a stratum pool, against one scan pass.

Runs the real program on the emulated stick with the hardware's timing
(1000 us per bridge report, the SPI clock, chips on real time at 2 GH/s)
against the fake stratum pool, lets every chip mine a few jobs, then sends
rounds of clean "mining.notify" jobs, each of a new block with a previous
hash and an ntime of its own, so that a job the driver writes belongs to
exactly one round. For each round it finds, in the emulator's trace, the
first job of the round written to each chip, and prints the time from the
notify leaving the pool to the first chip's and to the last chip's job as
ratios to the median scan pass of the same run (the interval between job
writes to chip 0 once detection is over). The goal: the last chip's queued
job is the new block's within one pass.

Run by hand from the build tree's source, never by the tests:
    QX_BUILD=build python3 bench/stratum_block_bench.py [ROUNDS [CHIPS ...]]
(default 5 rounds on chains of 2, 16 and 100 chips, run side by side; the
100-chip chain takes about four minutes to detect).

The notify's moment in the trace's clock is the time of the first trace
line written after the pool sent it: reports flow every millisecond, so
that reading is late by at most about one report.
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("QX_SOURCE", os.path.join(HERE, "..")),
                                "tests", "e2e"))

import fake_stratum  # noqa: E402
import qxtest  # noqa: E402

JOB_ADDRESS = 0x3000
JOB_SECONDS = 2 ** 32 / 2e9
SETTLE_JOBS = 3  # jobs every chip has been sent before the first round


def ntime_words(ntime_hex):
    """The chips' message word of an ntime, in either byte order."""
    value = int(ntime_hex, 16)
    return {value, int.from_bytes(value.to_bytes(4, "little"), "big")}


def job_writes(records):
    return [r for r in records if r.get("ev") == "write" and r.get("addr") == JOB_ADDRESS
            and r.get("present")]


def wait_trace(proc, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        records = proc.trace()
        found = predicate(records)
        if found is not None:
            return found, records
        time.sleep(0.01)
    raise qxtest.HarnessError("trace: nothing within %ss\n%s" % (timeout, proc.output()[-3000:]))


def round_job(base, number):
    """A job of a new block: its own previous hash and its own ntime."""
    job = dict(base, job_id="r%d" % number, ntime="%08x" % (0x504e9000 + number))
    job["prevhash"] = base["prevhash"][:48] + "%08x" % (0x10000 + number) + base["prevhash"][56:]
    return job


def one_round(pool, proc, chips, job):
    wanted = ntime_words(job["ntime"])
    before = len(proc.trace())
    pool.notify(job, clean=True)

    def every_chip_has_it(records):
        firsts = {}
        for r in job_writes(records[before:]):
            if r["chip"] not in firsts and r["words"][17] in wanted:
                firsts[r["chip"]] = r["t"]
        return firsts if len(firsts) == chips else None

    firsts, records = wait_trace(proc, every_chip_has_it, 60)
    sent_at = records[before]["t"]  # first line written after the send
    return min(firsts.values()) - sent_at, max(firsts.values()) - sent_at


def scan_pass(records):
    times = [r["t"] for r in job_writes(records) if r["chip"] == 0]
    gaps = [b - a for a, b in zip(times, times[1:])]
    return statistics.median(gaps) if gaps else float("nan")


def run_chain(chips, rounds, results):
    fixture = fake_stratum.load_fixture()
    session = fixture["session"]
    with fake_stratum.FakeStratumPool(job=round_job(fixture["jobs"]["a"], 0),
                                      extranonce1=session["extranonce1"],
                                      extranonce2_size=session["extranonce2_size"]) as pool:
        args = ["quoxel", "-T", "-o", pool.url, "-u", "bench", "-p", "x"]
        cfg = qxtest.hardware_config(chips=chips, hints=[], trace_reports=False)
        with qxtest.start_emu(args, cfg, trace=True) as proc:
            # Detection comes before the pool test.
            proc.wait_for(r"BITFURY: %d chips detected!" % chips, 60 + 5 * chips)
            pool.wait_authorized(1, 60)

            def settled(records):
                jobs = {}
                for r in job_writes(records):
                    jobs.setdefault(r["chip"], set()).add(tuple(r["words"][:8]))
                return True if len(jobs) == chips and min(map(len, jobs.values())) >= \
                    SETTLE_JOBS else None
            _, records = wait_trace(proc, settled, 60 + SETTLE_JOBS * JOB_SECONDS * 3)
            # Passes are timed from here: detection polled chip 0 apart.
            mining_from = len(records)
            reactions = []
            for i in range(1, rounds + 1):
                reactions.append(one_round(pool, proc, chips, round_job(fixture["jobs"]["b"], i)))
                # Let the chips run the new block's jobs for a while.
                time.sleep(JOB_SECONDS)
            passes = scan_pass(proc.trace()[mining_from:])
            proc.signal()
            proc.wait_exit(60)
    results[chips] = (passes, reactions)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    chains = [int(a) for a in sys.argv[2:]] or [2, 16, 100]
    results = {}
    threads = [threading.Thread(target=run_chain, args=(chips, rounds, results))
               for chips in chains]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("stratum new-block reaction, %d rounds per chain, hardware timing (1000 us per "
          "report, SPI clock, real-time chips)" % rounds)
    print("chips  pass/job  first chip / pass (median, worst)  last chip / pass (median, worst)")
    for chips in chains:
        if chips not in results:
            print("%5d  failed" % chips)
            continue
        passes, reactions = results[chips]
        first = [f / passes for f, _ in reactions]
        last = [l / passes for _, l in reactions]
        print("%5d  %8.3f  %15.2f %6.2f  %25.2f %6.2f" % (
            chips, passes / JOB_SECONDS, statistics.median(first), max(first), statistics.median(last),
            max(last)))
    print("goal: the last chip's queued job is the new block's within one pass")


if __name__ == "__main__":
    main()
