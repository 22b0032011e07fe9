"""The share ledger of a run: every share the chips found, and where it
ended, from three sides that must agree.

  - found: the program's own hand-off lines (debug), one per share that
    left a mining thread for a pool, plus the stale shares it dropped on
    the spot;
  - the totals: "Accepted", "Rejected" and "Stale" of the API's summary
    and the exit summary's lines, which must be equal once the run is quiet;
  - the share log: one line per accepted, rejected or discarded share.

A share given up with its connection is counted stale and logged by the
"Lost %d shares" warning, which says how many, a share whose sends failed
by the "Failed to submit stratum share" line, one found for a pool removed
meanwhile by "Discarding work from removed pool" (an HTTP one by "share
became stale while retrying submit" or "while waiting for a connection",
or, under "--lowmem", by "share being discarded to minimise memory
cache"); such shares write no share log line."""

import os
import re
import signal

import api_client
import fake_http
import qxtest

HANDED_OFF = re.compile(r"Pushing (pool \d+ work to stratum queue|submit work to work thread)")
DROPPED = re.compile(r"Pool \d+ stale share detected, discarding")
LOST = re.compile(r"Lost (\d+) shares due to stratum disconnect on pool \d+")
GIVEN_UP = re.compile(r"Failed to submit stratum share, discarding|"
                      r"Discarding work from removed pool|"
                      r"Pool \d+ share became stale while (retrying submit|waiting for a "
                      r"connection), discarding|"
                      r"Pool \d+ share being discarded to minimise memory cache")
SUMMARY_LINES = {"Accepted": r"Accepted shares: (\d+)", "Rejected": r"Rejected shares: (\d+)",
                 "Stale": r"Stale submissions discarded due to new blocks: (\d+)"}
SETTLE = 60  # seconds for shares in flight to reach their end


def miner_args(urls, sharelog="shares.csv"):
    """The options a ledger needs: debug output, the API and a share log;
    returns (arguments, API port)."""
    port = api_client.free_port()
    args = ["quoxel", "-D", "--verbose", "--api-listen", "--api-port", str(port),
            "--api-allow", "W:127.0.0.1", "--sharelog", sharelog]
    for url in urls:
        args += ["-o", url, "-u", "miner", "-p", "secret"]
    return args, port


def log(proc):
    """The log once: the program writes it to both streams."""
    return proc.output("err")


def found(proc):
    lines = log(proc).split("\n")
    return sum(1 for line in lines if HANDED_OFF.search(line) or DROPPED.search(line))


def lost(proc):
    out = log(proc)
    return sum(int(m.group(1)) for m in LOST.finditer(out)) + len(GIVEN_UP.findall(out))


def api_totals(api):
    summary = api.json("summary")
    return {name: summary.field(name) for name in SUMMARY_LINES}


def exit_totals(proc):
    """The totals of the summary printed at the orderly stop."""
    out = log(proc)
    start = out.rfind("Summary of runtime statistics:")
    assert start >= 0, out
    section = out[start:]
    return {name: int(re.search(rx, section).group(1)) for name, rx in SUMMARY_LINES.items()}


def share_log(proc, name="shares.csv"):
    """Dispositions of the share log, in order."""
    path = os.path.join(proc.workdir, name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [line.split(",")[1] for line in log if line.strip()]


def come_to_rest(pools, fetches=8, timeout=SETTLE):
    """Work without solutions (another block) from every getwork pool from
    now on; returns once the pools have served `fetches` more works between
    them, so that what was solvable has left the chips and its shares have
    been handed off."""
    asked = 0
    for pool in pools:
        with pool._cond:
            pool.works = [(fake_http.with_prevhash(data, 1), target)
                          for data, target in pool.works[:1]]
            pool._next = 0
            asked += len([r for r in pool.requests if fake_http.is_fetch(r)])
    if not api_client.wait_until(
            lambda: sum(p.count(fake_http.is_fetch) for p in pools) >= asked + fetches,
            timeout, step=0.2):
        raise AssertionError("the pools were asked for no more work")


def settle(proc, api, timeout=SETTLE):
    """Waits until every share found so far has been counted once; the
    API's totals then, or AssertionError with what is missing."""
    seen = {}

    def balanced():
        seen["found"] = found(proc)
        seen["totals"] = api_totals(api)
        return seen["found"] > 0 and sum(seen["totals"].values()) == seen["found"]

    if not api_client.wait_until(balanced, timeout, step=0.2):
        raise AssertionError("shares not counted exactly once: found %d, counted %r" % (
            seen.get("found", 0), seen.get("totals")))
    return seen["totals"]


def check(test, proc, totals):
    """After the orderly stop: the exit summary says what the API said, the
    share log has one line per share accounted by the pool's verdict or
    dropped stale, and lost shares make up the rest of the stale ones."""
    test.assertEqual(exit_totals(proc), totals, proc.output())
    test.assertEqual(sum(totals.values()), found(proc), proc.output())
    dispositions = share_log(proc)
    accepted = dispositions.count("accept")
    rejected = sum(1 for d in dispositions if d.startswith("reject"))
    discarded = dispositions.count("discard")
    test.assertEqual(accepted, totals["Accepted"], dispositions)
    test.assertEqual(rejected, totals["Rejected"], dispositions)
    test.assertEqual(discarded + lost(proc), totals["Stale"], proc.output())


class Run:
    """The miner with its API and share log on one emulated chip hinted
    with the given nonces, against the pools at urls (extra: more options);
    closed when the test ends. finish() settles, stops in order and checks
    the ledger."""

    def __init__(self, test, urls, hints, extra=(), wait=60):
        args, port = miner_args(urls)
        self.proc = qxtest.start_emu(args + list(extra),
                                     qxtest.emu_config(chips=1, hints=hints), trace=False)
        test.addCleanup(self.proc.close)
        self.api = api_client.ApiClient(api_client.wait_listening(self.proc, wait))
        self.test = test
        self.wait = wait

    def finish(self):
        """Settles, stops and checks the ledger; the totals at the end: the
        API's, or the exit summary's when the chips found another share
        between the settling and the stop (a stratum job stays solvable
        until the next one), which only the exit summary has counted."""
        totals = settle(self.proc, self.api)
        settled = found(self.proc)
        self.proc.signal(signal.SIGINT)
        self.test.assertEqual(self.proc.wait_exit(self.wait), 0, self.proc.output())
        if found(self.proc) != settled:
            totals = exit_totals(self.proc)
        check(self.test, self.proc, totals)
        return totals
