#!/usr/bin/env python3
"""Soak: the real program for a long run (default 30 minutes) on the
emulated stick with faults (failed reads, invalid nonces) against a fake
stratum pool that drops the connection, changes the difficulty, sends new
blocks and now and then answers a share twice. Every 10 seconds it samples
the program's resident memory, threads and open descriptors from /proc; at
the end it prints their growth as ratios (last and largest sample against
the one taken after the first minute) and the share ledger: every share
found counted once as accepted, rejected or stale, against what the pool
received.

Not part of CI. Run from a configured build:
    python3 bench/soak.py [--minutes 30] [--build build]
Exit status 1 when a share was not counted exactly once."""

import argparse
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import api_client  # noqa: E402
import fake_stratum  # noqa: E402
import qxtest  # noqa: E402
import share_ledger  # noqa: E402

SAMPLE_SECONDS = 10
WARM_UP_SECONDS = 60
# Each share the stratum send thread takes says so at info level.
SUBMITTING = re.compile(r"Submitting share [0-9a-f]{8} to pool \d+")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=30.0,
                        help="length of the run (default 30)")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"),
                        help="the build directory (default build/)")
    return parser.parse_args()


def sample(pid):
    """(resident kB, threads, open descriptors) of the process."""
    rss = threads = 0
    with open("/proc/%d/status" % pid, encoding="utf-8") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads, len(os.listdir("/proc/%d/fd" % pid))


def found(proc):
    lines = share_ledger.log(proc).split("\n")
    return sum(1 for line in lines
               if SUBMITTING.search(line) or share_ledger.DROPPED.search(line))


class Pool:
    """The fake pool, with its faults."""

    def __init__(self):
        fixture = fake_stratum.load_fixture()
        self.jobs = [fixture["jobs"]["a"], fixture["jobs"]["b"]]
        session = fixture["session"]
        self.hints = [s["hint"] for job in self.jobs
                      for sols in job["solutions"].values() for s in sols]
        self.fake = fake_stratum.FakeStratumPool(
            job=dict(self.jobs[0], job_id="s0"), extranonce1=session["extranonce1"],
            extranonce2_size=session["extranonce2_size"])
        default = self.fake.handle_submit
        self.twice = 0

        def handle_submit(conn, msg):
            default(conn, msg)
            if len(self.fake.submits) % 7 == 0:  # a pool that answers twice
                self.twice += 1
                conn.send({"id": msg.get("id"), "result": True, "error": None})
        self.fake.handle_submit = handle_submit
        self.step = 0

    def event(self):
        """One fault or change, in turn: new block, new job of the same
        block, difficulty change, dropped connection."""
        self.step += 1
        fake = self.fake
        if not fake.connections or fake.last.closed:
            return
        kind = self.step % 4
        if kind == 0:
            fake.last.close()
        elif kind == 2:
            fake.set_difficulty(0.5 if self.step % 8 == 2 else 1)
        else:
            job = self.jobs[(self.step // 4) % 2]
            fake.notify(dict(job, job_id="s%d" % self.step), clean=True)


def growth(name, samples, index, base):
    values = [s[index] for s in samples]
    print("%-12s after 1 min %8d, last %8d, largest %8d; last/base %.3f, largest/base %.3f" % (
        name, base[index], values[-1], max(values), values[-1] / base[index],
        max(values) / base[index]))


def main():
    args = arguments()
    os.environ.setdefault("QX_BUILD", os.path.abspath(args.build))
    seconds = args.minutes * 60
    pool = Pool()
    port = api_client.free_port()
    argv = ["quoxel", "--verbose", "--api-listen", "--api-port", str(port),
            "--api-allow", "W:127.0.0.1", "--sharelog", "shares.csv",
            "-o", pool.fake.url, "-u", "miner", "-p", "secret"]
    faults = [{"kind": "read_fail", "rate": 0.0005, "seed": 7},
              {"kind": "invalid_nonce", "rate": 0.01, "seed": 3}]
    cfg = qxtest.emu_config(bridges=[qxtest.bridge(chips=2, faults=faults)], hints=pool.hints)
    samples = []
    with qxtest.start_emu(argv, cfg, trace=False) as proc:
        api = api_client.ApiClient(api_client.wait_listening(proc, 60))
        start = time.monotonic()
        base = None
        next_event = start + 15
        while time.monotonic() - start < seconds:
            samples.append(sample(proc.proc.pid))
            if base is None and time.monotonic() - start >= WARM_UP_SECONDS:
                base = samples[-1]
            deadline = time.monotonic() + SAMPLE_SECONDS
            while time.monotonic() < deadline:
                if time.monotonic() >= next_event:
                    pool.event()
                    next_event += 15
                time.sleep(0.5)
        base = base or samples[0]
        # Quiet end: a job without known solutions, then every share settles.
        pool.fake.notify(dict(pool.jobs[1], job_id="end", coinb2=pool.jobs[1]["coinb2"] + "00"))
        totals, balanced = settle(proc, api)
        proc.signal(signal.SIGINT)
        status = proc.wait_exit(60)
        exit_totals = share_ledger.exit_totals(proc)
        report(pool, proc, samples, base, totals, exit_totals, seconds)
        dispositions = share_ledger.share_log(proc)
    pool.fake.stop()
    ok = balanced and status == 0 and exit_totals == totals
    print("share log: %d accept, %d reject, %d discard" % (
        dispositions.count("accept"), sum(d.startswith("reject") for d in dispositions),
        dispositions.count("discard")))
    print("result: %s" % ("every share counted once" if ok else "SHARES MISCOUNTED"))
    return 0 if ok else 1


def settle(proc, api):
    def balanced():
        return sum(share_ledger.api_totals(api).values()) == found(proc)
    ok = api_client.wait_until(balanced, share_ledger.SETTLE, step=0.5)
    return share_ledger.api_totals(api), bool(ok)


def report(pool, proc, samples, base, totals, exit_totals, seconds):
    print("soak: %.0f s, %d samples every %d s, %d pool events" % (
        seconds, len(samples), SAMPLE_SECONDS, pool.step))
    growth("memory kB", samples, 0, base)
    growth("threads", samples, 1, base)
    growth("descriptors", samples, 2, base)
    submits = pool.fake.submits
    print("shares: found %d = accepted %d + rejected %d + stale %d (of which lost, logged: %d)"
          % (found(proc), totals["Accepted"], totals["Rejected"], totals["Stale"],
             share_ledger.lost(proc)))
    print("exit summary: accepted %d, rejected %d, stale %d" % (
        exit_totals["Accepted"], exit_totals["Rejected"], exit_totals["Stale"]))
    print("pool received %d submits (%d valid, %d answered twice) on %d connections" % (
        len(submits), sum(s["valid"] for s in submits), pool.twice, len(pool.fake.connections)))


if __name__ == "__main__":
    sys.exit(main())
