"""A new block cuts the pass under way short: on a chain whose pass takes
a good part of a second (eight chips behind a bridge slow to answer), the
chips not yet visited when a stratum pool's clean job of a new block comes
are not sent their old block's jobs again; the next pass sends every chip
the new block's. Five new blocks in turn, each of which may find one job
of the old block on its way out and one more that went out while the
program took the new block in."""

import unittest

import chain_case
import fake_stratum
import qxtest
from test_chain_new_block import chip_writes, first_of, ntime_words

CHIPS = 8
LATENCY_US = 10000   # per report: a pass of eight chips takes about a quarter second
JOB_SECONDS = 1.0
ROUNDS = 5
LATE = 2             # old-block jobs that may still go out after the new block came
WAIT = 60


def new_block(job, number):
    """A job of another block with an ntime of its own."""
    other = dict(job, job_id="n%d" % number, ntime="%08x" % (0x504e8a00 + number))
    other["prevhash"] = other["prevhash"][:48] + "%08x" % (0x0badf000 + number) + \
        other["prevhash"][56:]
    return other


class NewBlockCutsThePass(unittest.TestCase):
    def test_no_old_block_job_goes_out_after_a_new_block(self):
        fixture = fake_stratum.load_fixture()
        job, session = fixture["jobs"]["a"], fixture["session"]
        pool = fake_stratum.FakeStratumPool(job=job, extranonce1=session["extranonce1"],
                                            extranonce2_size=session["extranonce2_size"])
        self.addCleanup(pool.stop)
        cfg = qxtest.hardware_config(chips=CHIPS, job_seconds=JOB_SECONDS, hints=[],
                                     latency_us=LATENCY_US, trace_reports=False)
        proc = qxtest.start_emu(["quoxel", "-T", "-o", pool.url, "-u", "miner", "-p", "x"], cfg)
        self.addCleanup(proc.close)
        proc.wait_for(r"BITFURY: %d chips detected!" % CHIPS, 30 + 3 * CHIPS * JOB_SECONDS)
        old = ntime_words(job)
        chain_case.wait_trace(proc, lambda records: all(
            first_of(writes, old) is not None for writes in chip_writes(records, CHIPS)), WAIT)
        late = []
        for number in range(1, ROUNDS + 1):
            block = new_block(job, number)
            new = ntime_words(block)
            before = len(proc.trace())
            pool.notify(block, clean=True)

            def reached(records):
                writes = chip_writes(records[before:], CHIPS)
                firsts = [first_of(w, new) for w in writes]
                return None not in firsts
            writes = chip_writes(chain_case.wait_trace(proc, reached, WAIT)[before:], CHIPS)
            late.append(len([i for chip in writes for i, word in chip if word in old]))
            old = new
        self.assertTrue(all(n <= LATE for n in late), "old-block jobs sent after each new "
                        "block: %s" % late)
        proc.signal()
        self.assertEqual(proc.wait_exit(WAIT), 0)


if __name__ == "__main__":
    unittest.main()
