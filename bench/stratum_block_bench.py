#!/usr/bin/env python3
"""New-block reaction of a stratum pool, against one scan pass.

Runs the real program on the emulated stick (1000 us per bridge report)
against the fake stratum pool, lets it mine a job, then sends a clean
"mining.notify" of a new block and finds, in the emulator's trace, the
first chip job of the new work. Prints the time from the notify leaving
the pool to that job, as a ratio to the median scan pass of the same run
(the interval between job writes to chip 0), for clean jobs of new blocks
(the goal is a median of at most 1) and, beside them, for clean jobs of
the block already being mined (a work restart only).

Run by hand from the build tree's source, never by the tests:
    QX_BUILD=build python3 bench/stratum_block_bench.py [ROUNDS]

The notify's moment in the trace's clock is the time of the first trace
line written after the pool sent it: reports flow every millisecond, so
that reading is late by at most about one report.
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("QX_SOURCE", os.path.join(HERE, "..")),
                                "tests", "e2e"))

import fake_stratum  # noqa: E402
import qxtest  # noqa: E402

JOB_ADDRESS = 0x3000
REPORT_US = 1000


def ntime_word(job):
    """The chips' message word of ntime, in either byte order."""
    value = int(job["ntime"], 16)
    swapped = int.from_bytes(value.to_bytes(4, "little"), "big")
    return {value, swapped}


def job_writes(records, chip=0):
    return [r for r in records if r.get("ev") == "write" and r.get("addr") == JOB_ADDRESS
            and r.get("chip") == chip and r.get("present")]


def words_of(record):
    words = record.get("words")
    if isinstance(words, str):
        return [int(words[i:i + 8], 16) for i in range(0, len(words), 8)]
    return list(words or [])


def wait_trace(proc, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        records = proc.trace()
        found = predicate(records)
        if found is not None:
            return found, records
        time.sleep(0.01)
    raise qxtest.HarnessError("trace: nothing within %ss\n%s" % (timeout, proc.output()[-3000:]))


def one_round(pool, proc, job):
    wanted = ntime_word(job)
    before = len(proc.trace())
    pool.notify(job, clean=True)

    def first_new_job(records):
        for r in job_writes(records[before:]):
            words = words_of(r)
            if len(words) >= 19 and words[17] in wanted:
                return r
        return None

    hit, records = wait_trace(proc, first_new_job, 30)
    sent_at = records[before]["t"]  # first line written after the send
    return hit["t"] - sent_at


def scan_pass(records):
    times = [r["t"] for r in job_writes(records)]
    gaps = [b - a for a, b in zip(times, times[1:])]
    return statistics.median(gaps) if gaps else float("nan")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    fixture = fake_stratum.load_fixture()
    job_a, job_b = fixture["jobs"]["a"], fixture["jobs"]["b"]
    session = fixture["session"]
    with fake_stratum.FakeStratumPool(job=job_a, extranonce1=session["extranonce1"],
                                      extranonce2_size=session["extranonce2_size"]) as pool:
        args = ["quoxel", "-T", "-o", pool.url, "-u", "bench", "-p", "x"]
        cfg = qxtest.emu_config(chips=1, latency_us=REPORT_US, hints=[])
        with qxtest.start_emu(args, cfg, trace=True) as proc:
            pool.wait_authorized(1, 60)
            wait_trace(proc, lambda recs: True if len(job_writes(recs)) > 20 else None, 60)
            new_block, same_block = [], []
            for i in range(rounds):
                # A new block: a previous-block hash never seen before.
                job = dict(job_b, job_id="new%d" % i)
                job["prevhash"] = job_b["prevhash"][:48] + "%08x" % (0x10000 + i) + \
                    job_b["prevhash"][56:]
                new_block.append(one_round(pool, proc, job))
                time.sleep(0.5)
                # A clean job of the same block: a work restart only.
                same_block.append(one_round(pool, proc, dict(job, job_id="same%d" % i)))
                time.sleep(0.5)
            records = proc.trace()
            passes = scan_pass(records)
            proc.signal()
            proc.wait_exit(60)
    print("stratum new-block reaction, 1 chip, %d us per report, %d rounds" % (REPORT_US, rounds))
    for name, reactions in (("new block", new_block), ("same block", same_block)):
        print("  %-10s median reaction / scan pass = %.2f, worst %.2f" % (
            name, statistics.median(reactions) / passes, max(reactions) / passes))
    print("goal: new block median <= 1")

if __name__ == "__main__":
    main()
