"""A chain of chips on the emulated stick with the hardware's timing, fed
by a getwork pool that serves different works in turn, and the check that
every nonce the chips find reaches the pool as an accepted share.

The works are five solved headers of one block (a template's, in
fixtures/template_solutions.json) spread among unsolved headers of the same
block, so that a chip's consecutive jobs differ (a nonce checked against
the wrong job fails) and no work looks like a new block. The emulator is
given the five solutions as hints: what it reports as found is the truth
the shares are held against."""

import collections
import hashlib
import json
import os
import time

import fake_http
import qxtest

SOLVED_BLOCK = "plain"
JOB_SECONDS = 2 ** 32 / qxtest.DEFAULT_HASH_RATE
DETECT_SECONDS_PER_CHIP = 2.2   # about one job per chip at 2 GH/s
WAIT = 60                       # seconds for anything after detection


def solved_headers():
    """(76-byte header, chip nonce) of the fixture's solved headers."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                        "template_solutions.json")
    with open(path, encoding="utf-8") as inp:
        counters = json.load(inp)[SOLVED_BLOCK]["counters"]
    return [(bytes.fromhex(c["header76"]), c["solutions"][0]["hint"])
            for c in counters if c["solutions"]]


def unsolved_header(base, i):
    """A header of the same block (previous hash, time and bits) with a
    merkle root of its own; no hint solves it."""
    root = hashlib.sha256(b"unsolved %d" % i).digest()
    return base[:36] + root + base[68:76]


def getwork_data(header76):
    """The getwork data of a header: its words byte-swapped, then padding."""
    return (fake_http.swap_words(header76 + b"\0" * 4).hex() + fake_http.PADDING_HEX)


def work_cycle(chips):
    """Getwork data hex texts in the order served: the solved headers spread
    evenly through a cycle longer than the chain, so that the jobs a chip
    holds at once are of different headers."""
    solved = solved_headers()
    length = max(len(solved), chips + 3)
    cycle = [None] * length
    for k, (header, _) in enumerate(solved):
        cycle[k * length // len(solved)] = header
    base = solved[0][0]
    return [getwork_data(h if h else unsolved_header(base, i)) for i, h in enumerate(cycle)]


def spread_works(spacing, count=8000):
    """Getwork data hex texts: a solved header at every `spacing`-th place,
    the five in turn, and unsolved headers of their own everywhere else.
    With a spacing above the chain's length a chip is never sent the same
    header in two jobs in a row (a chip's next work comes about a chain's
    length later), so a nonce the emulator's trace marks as a re-find is
    one the chip posted again for the same work, which the program must not
    send again."""
    solved = [header for header, _ in solved_headers()]
    base = solved[0]
    return [getwork_data(solved[(i // spacing - 1) % len(solved)]
                         if i % spacing == 0 and i else unsolved_header(base, i))
            for i in range(count)]


def hints():
    return [hint for _, hint in solved_headers()]


def share_nonce(data_hex):
    """The chip nonce of a submitted getwork share."""
    header = fake_http.header_of_data(bytes.fromhex(data_hex))
    return int.from_bytes(header[76:80], "big")


def found_nonces(records):
    """The valid nonces the emulated chips reported, by value."""
    return collections.Counter(r["nonce"] for r in records
                               if r.get("ev") == "nonce" and r.get("valid"))


def first_finds(records):
    """The valid nonces the chips found, each job's once: a nonce a chip
    posts again (a re-run of the job) is left out."""
    return collections.Counter(r["nonce"] for r in records
                               if r.get("ev") == "nonce" and r.get("valid")
                               and not r.get("refind"))


def refinds(records):
    return [r for r in records if r.get("ev") == "nonce" and r.get("valid") and r.get("refind")]


def is_job_write(record):
    """A job written to a chip that is there."""
    return (record.get("ev") == "write" and record.get("addr") == 0x3000 and
            bool(record.get("present")))


def job_writes(records, chip):
    return [r for r in records if is_job_write(r) and r.get("chip") == chip]


def median_pass(records):
    """Seconds between two job writes to chip 0 once it mines (detection's
    polls, which write its first job again and again, left out): one scan
    pass."""
    writes = job_writes(records, 0)
    times = sorted(r["t"] for r in writes if writes and r["words"] != writes[0]["words"])
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    return gaps[len(gaps) // 2] if gaps else 0.0


def wait_trace(proc, predicate, timeout=WAIT):
    """The trace once predicate(records) holds."""
    deadline = time.monotonic() + timeout
    while True:
        records = proc.trace()
        if predicate(records):
            return records
        if time.monotonic() > deadline:
            raise qxtest.HarnessError("trace condition not met within %ss\n%s" % (
                timeout, proc.output()[-3000:]))
        time.sleep(0.2)


class ChainRun:
    """The real program on a chain of `chips`, mining from a getwork pool
    that serves work_cycle(chips) over and over, or with `works` those.
    With first_finds (works of spread_works) the nonces found are the
    trace's first finds, so a share sent twice shows as a reject or as a
    share the chips never found; pool_kw go to the pool (longpoll_path,
    say)."""

    def __init__(self, test, chips, works=None, first_finds=False, pool_kw=None, **timing):
        self.test = test
        self.chips = chips
        self.first_finds = first_finds
        works = works or work_cycle(chips) * 400
        self.pool = fake_http.GetworkPool(works=[(w, fake_http.EASY_TARGET_HEX) for w in works],
                                          **(pool_kw or {}))
        self.pool.start()
        test.addCleanup(self.pool.stop)
        cfg = qxtest.hardware_config(chips=chips, hints=hints(), trace_reports=False, **timing)
        self.proc = qxtest.start_emu(["quoxel", "-T", "-o", self.pool.url, "-u", "miner",
                                      "-p", "secret"], cfg)
        test.addCleanup(self.proc.close)

    def found(self):
        records = self.proc.trace()
        return first_finds(records) if self.first_finds else found_nonces(records)

    def detected(self, seconds_per_chip=DETECT_SECONDS_PER_CHIP):
        self.proc.wait_for(r"BITFURY: %d chips detected!" % self.chips,
                           30 + 3 * seconds_per_chip * self.chips)

    def wait_found(self, count, timeout=WAIT):
        """Waits until the chips have found `count` nonces; returns them."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.found()
            if sum(found.values()) >= count:
                return found
            if time.monotonic() > deadline:
                raise qxtest.HarnessError("%d of %d nonces found within %ss\n%s" % (
                    sum(found.values()), count, timeout, self.proc.output()[-3000:]))
            time.sleep(0.5)

    def accepted(self):
        return collections.Counter(share_nonce(data) for data, ok, _ in self.pool.shares if ok)

    def assert_every_found_nonce_delivered(self, found, timeout=WAIT):
        """Every nonce in `found` reaches the pool as an accepted share (a
        nonce is read at its chip's next visit, then sent over HTTP)."""
        deadline = time.monotonic() + timeout
        while found - self.accepted() and time.monotonic() < deadline:
            time.sleep(0.2)
        missing = found - self.accepted()
        self.test.assertFalse(missing, "found but never delivered: %s of %d\n%s" % (
            dict(missing), sum(found.values()), self.proc.output()[-3000:]))

    def finish(self):
        """Stops the program; nothing rejected, nothing counted twice, no
        hardware error, nothing the pool found wrong."""
        self.proc.signal()
        self.test.assertEqual(self.proc.wait_exit(WAIT), 0)
        rejected = [(d, why) for d, ok, why in self.pool.shares if not ok]
        self.test.assertEqual(rejected, [])
        self.test.assertEqual(self.pool.problems, [])
        extra = self.accepted() - self.found()
        self.test.assertFalse(extra, "shares the chips never found: %s" % dict(extra))
        self.test.assertIn("Hardware errors: 0", self.proc.output("out"))

    def wait_passes(self, count, timeout=WAIT):
        """Waits until every chip has been sent its job `count` more times."""
        records = self.proc.trace()
        start = [len(job_writes(records, chip)) for chip in range(self.chips)]

        def done(records):
            return all(len(job_writes(records, chip)) >= start[chip] + count
                       for chip in range(self.chips))
        wait_trace(self.proc, done, timeout)
