#!/usr/bin/env python3
"""Soak: pools added and removed through the RPC API again and again, as a
pool manager does, while API readers ask for the pools and the totals.

Each cycle adds one pool and removes it: in turn a stratum pool, a getwork
pool and a dead address (a closed port on 127.0.0.1, refused at once), each
removed once while its test runs and once after it (the pool alive, or the
dead one's test failed). The miner mines for a fake stratum pool meanwhile.
It samples the program's threads, memory mappings, open descriptors and
resident memory from /proc at the start, after a warm-up of a few cycles
("before") and once the cycles are done and the removed pools' threads had
their time to end ("after"), and prints them with the growth per cycle.
A removed pool should leave only its record behind: threads, mappings and
descriptors back to within a few of "before", resident memory grown by
about the records alone.

Not part of CI. Run from a configured build:
    python3 bench/pool_churn_soak.py [--cycles 20000] [--readers 0]
                                     [--minutes M] [--build build]
Under a ThreadSanitizer build (--build build-tsan) it also prints what the
checker reported; with --minutes the cycles stop when the time is up.
Exit status 1 when an API command failed or the checker reported."""

import argparse
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import api_client  # noqa: E402
import fake_http  # noqa: E402
import fake_stratum  # noqa: E402
import qxtest  # noqa: E402

WARM_UP_CYCLES = 30
WAIT = 60
READS = ("pools", "summary", "stats", "devs")
SUPPRESSIONS = os.path.join(HERE, "..", "tests", "sanitizer", "tsan.supp")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cycles", type=int, default=20000,
                        help="addpool + removepool cycles after the warm-up (default 20000)")
    parser.add_argument("--readers", type=int, default=0,
                        help="API clients reading while pools churn (default 0)")
    parser.add_argument("--minutes", type=float, default=None,
                        help="stop the cycles after this long (default: no limit)")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"),
                        help="the build directory (default build/)")
    return parser.parse_args()


def closed_port():
    """A local port that nothing listens on: connections are refused."""
    return api_client.free_port()


class Churn:
    """The cycles: add a pool, maybe wait for its test, remove it."""

    def __init__(self, proc, api, urls):
        self.proc = proc
        self.api = api
        self.kinds = urls  # [(kind, url)]
        self.done = 0

    def tested(self, kind, mark):
        if kind == "dead":
            self.proc.wait_for(r"Pool 1 slow/down", WAIT, start=mark)
            return

        def alive():
            records = self.api.json("pools").records
            return len(records) > 1 and records[1]["Status"] == "Alive"
        if not api_client.wait_until(alive, WAIT, step=0.01):
            raise AssertionError("added %s pool not alive within %ss" % (kind, WAIT))

    def cycle(self):
        kind, url = self.kinds[self.done % len(self.kinds)]
        after_test = (self.done // len(self.kinds)) % 2 == 1
        mark = self.proc.mark()
        reply = self.api.json("addpool", "%s,miner,secret" % url)
        if reply.code != 55:
            raise AssertionError("addpool %s: %s %s" % (url, reply.code, reply.msg))
        if after_test:
            self.tested(kind, mark)
        reply = self.api.json("removepool", "1")
        if reply.code != 68:
            raise AssertionError("removepool 1: %s %s" % (reply.code, reply.msg))
        self.done += 1


def start_readers(port, count, stop, failures):
    counts = [0] * count

    def read(index):
        client = api_client.ApiClient(port)
        while not stop.is_set():
            try:
                client.json(READS[counts[index] % len(READS)])
            except Exception as exc:  # reported at the end
                failures.append("reader %d: %r" % (index, exc))
                return
            counts[index] += 1
    threads = [threading.Thread(target=read, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    return threads, counts


def settle(pid, before):
    """Waits (a minute at most) for the removed pools' threads to end."""
    def ended():
        return qxtest.process_usage(pid)["threads"] <= before["threads"]
    api_client.wait_until(ended, WAIT, step=0.2)
    return qxtest.process_usage(pid)


def report(samples, cycles, seconds):
    print("pool churn soak: %d cycles in %.0f s (%.1f ms per cycle), after %d warm-up cycles"
          % (cycles, seconds, 1000.0 * seconds / max(cycles, 1), WARM_UP_CYCLES))
    print("%-12s %10s %10s %10s %10s %12s" % ("", "start", "before", "after", "after-bef",
                                            "per cycle"))
    for key in ("threads", "mappings", "descriptors", "rss_kb"):
        start, before, after = (s[key] for s in samples)
        print("%-12s %10d %10d %10d %+10d %12.3f" % (key, start, before, after, after - before,
                                                    (after - before) / max(cycles, 1)))
    growth = (samples[2]["rss_kb"] - samples[1]["rss_kb"]) * 1024.0 / max(cycles, 1)
    print("resident memory grown by %.0f bytes per removed pool" % growth)


def main():
    args = arguments()
    os.environ.setdefault("QX_BUILD", os.path.abspath(args.build))
    os.environ.setdefault("TSAN_OPTIONS", "suppressions=%s" % os.path.abspath(SUPPRESSIONS))
    fixture = fake_stratum.load_fixture()
    session = fixture["session"]
    stratum = fake_stratum.FakeStratumPool(
        job=dict(fixture["jobs"]["a"], job_id="s0"), extranonce1=session["extranonce1"],
        extranonce2_size=session["extranonce2_size"])
    getwork = fake_http.GetworkPool().start()
    urls = [("stratum", stratum.url), ("getwork", getwork.url),
            ("dead", "http://127.0.0.1:%d" % closed_port())]
    port = api_client.free_port()
    argv = ["quoxel", "--api-listen", "--api-port", str(port), "--api-allow", "W:127.0.0.1",
            "-o", stratum.url, "-u", "miner", "-p", "secret"]
    failures = []
    with qxtest.start_emu(argv, qxtest.emu_config(chips=1), trace=False) as proc:
        api = api_client.ApiClient(api_client.wait_listening(proc, WAIT))
        pid = proc.proc.pid
        if not api_client.wait_until(
                lambda: api.json("pools").records[0]["Status"] == "Alive", WAIT):
            raise AssertionError("the mining pool is not alive")
        churn = Churn(proc, api, urls)
        samples = [qxtest.process_usage(pid)]
        for _ in range(WARM_UP_CYCLES):
            churn.cycle()
        samples.append(settle(pid, samples[0]))
        stop = threading.Event()
        readers, counts = start_readers(port, args.readers, stop, failures)
        churn.done = 0
        started = time.monotonic()
        deadline = started + args.minutes * 60 if args.minutes else None
        try:
            while churn.done < args.cycles and not (deadline and time.monotonic() > deadline):
                churn.cycle()
        except AssertionError as exc:
            failures.append(str(exc))
        seconds = time.monotonic() - started
        stop.set()
        for reader in readers:
            reader.join(WAIT)
        samples.append(settle(pid, samples[1]))
        report(samples, churn.done, seconds)
        if args.readers:
            print("API readers: %d, %d requests answered" % (args.readers, sum(counts)))
        proc.signal()
        proc.wait_exit(WAIT)
        reports = [t for _, t in proc.lines if qxtest.SANITIZER_REPORT.search(t)]
        print("sanitizer reports: %d%s" % (len(reports), (" (first: %s)" % reports[0])
                                           if reports else ""))
        proc.close(check=False)
    stratum.stop()
    getwork.stop()
    for failure in failures[:5]:
        print("failure: %s" % failure)
    return 1 if failures or reports else 0


if __name__ == "__main__":
    sys.exit(main())
