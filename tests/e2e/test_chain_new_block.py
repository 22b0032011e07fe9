"""A new block reaches every chip at its next visit: after a stratum pool's
clean job of a new block, each chip of a two-chip stick (the hardware's
timing, a pass far shorter than a job) is sent a job of the new block
within the pass under way or the one after it, and no job of the old block
goes to a chip after that, so none can start one."""

import unittest

import chain_case
import fake_stratum
import qxtest

CHIPS = 2
WAIT = 60


def ntime_words(job):
    """The chips' message word of a job's ntime, in either byte order."""
    value = int(job["ntime"], 16)
    return {value, int.from_bytes(value.to_bytes(4, "little"), "big")}


def job_writes(records, chips=CHIPS):
    for i, r in enumerate(records):
        if (r.get("ev") == "write" and r.get("addr") == 0x3000 and r.get("present")
                and 0 <= r["chip"] < chips):
            yield i, r


def chip_writes(records, chips=CHIPS):
    """Per chip, the (trace index, ntime word) of every job written to it."""
    writes = [[] for _ in range(chips)]
    for i, r in job_writes(records, chips):
        writes[r["chip"]].append((i, r["words"][17]))
    return writes


def jobs_sent(records):
    """Per chip, how many different jobs it has been sent."""
    jobs = [set() for _ in range(CHIPS)]
    for _, r in job_writes(records):
        jobs[r["chip"]].add(tuple(r["words"][:8]))
    return [len(j) for j in jobs]


def first_of(writes, words):
    return next((i for i, word in writes if word in words), None)


class NewBlock(unittest.TestCase):
    def test_every_chip_is_sent_the_new_block_at_its_next_visit(self):
        fixture = fake_stratum.load_fixture()
        old, session = fixture["jobs"]["a"], fixture["session"]
        new = dict(fixture["jobs"]["b"], job_id="n1", ntime="504e8a00")
        new["prevhash"] = new["prevhash"][:48] + "0badf00d" + new["prevhash"][56:]
        pool = fake_stratum.FakeStratumPool(job=old, extranonce1=session["extranonce1"],
                                            extranonce2_size=session["extranonce2_size"])
        self.addCleanup(pool.stop)
        cfg = qxtest.hardware_config(chips=CHIPS, hints=[], trace_reports=False)
        proc = qxtest.start_emu(["quoxel", "-T", "-o", pool.url, "-u", "miner", "-p", "x"], cfg)
        self.addCleanup(proc.close)
        proc.wait_for(r"BITFURY: %d chips detected!" % CHIPS, 30 + 7 * CHIPS)
        old_words, new_words = ntime_words(old), ntime_words(new)

        # Every chip mines the old block, past the first jobs of the run:
        # each holds a queued job of it, as it does from then on.
        chain_case.wait_trace(proc, lambda records: min(jobs_sent(records)) >= 3, 30 + 3 * CHIPS * 2.2)
        before = len(proc.trace())
        pool.notify(new, clean=True)

        # Every chip has been sent the new block, and three passes followed.
        def settled(records):
            writes = chip_writes(records[before:])
            firsts = [first_of(w, new_words) for w in writes]
            return None not in firsts and len([i for i, _ in writes[0] if i > max(firsts)]) >= 3
        writes = chip_writes(chain_case.wait_trace(proc, settled)[before:])

        for chip in range(CHIPS):
            with self.subTest(chip=chip):
                first = first_of(writes[chip], new_words)
                # The pass under way when the notify came, and one more if
                # the restart reached the driver only after the next began.
                late = [i for i, word in writes[chip] if i < first and word in old_words]
                self.assertLessEqual(len(late), 2, "old-block jobs sent after the notify")
                stale = [i for i, word in writes[chip] if i > first and word in old_words]
                self.assertEqual(stale, [], "old-block jobs sent after the new block's")
        proc.signal()
        self.assertEqual(proc.wait_exit(WAIT), 0)


if __name__ == "__main__":
    unittest.main()
