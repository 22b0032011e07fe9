"""A chip's result proves the job it belongs to has started: on the
slow-pass chain of test_chain_slow_pass, where a chip often switches twice
between two visits and its job word shows no change, a chip whose reply
holds a result of the job it is being sent (its queued job) has started
that job, so at its next visit it is sent new work rather than the same
job again. Half the works are solved, so most visits can tell."""

import unittest

import chain_case
from test_chain_slow_pass import spread_run

CHIPS = 8
SPACING = 2   # every other work solved; five in turn make a cycle longer than the chain
PROOFS = 6    # visits whose reply proved the queued job started
WAIT = 60


def proofs(records):
    """(chip, job words, next job words) of every visit whose reply held a
    result of the job sent at that visit (the emulator traces a chip's
    posts before the reply they are in); detection's writes left out."""
    detection = next((r["words"] for r in records if chain_case.is_job_write(r)), None)
    posted = {chip: [] for chip in range(CHIPS)}   # jobs of the posts since the last reply
    shown = {chip: [] for chip in range(CHIPS)}    # jobs of the posts the last reply holds
    proved = {}                                    # chip -> job words proved at its last visit
    found = []
    for r in records:
        chip = r.get("chip", -1)
        if not 0 <= chip < CHIPS:
            continue
        if r.get("ev") == "nonce" and r.get("valid"):
            posted[chip].append(r["job"])
        elif r.get("ev") == "reply":
            shown[chip], posted[chip] = posted[chip], []
        elif chain_case.is_job_write(r) and r["words"] != detection:
            if chip in proved:
                found.append((chip, proved.pop(chip), r["words"]))
            if r["words"] in shown[chip]:
                proved[chip] = r["words"]
            shown[chip] = []
    return found


class AResultProvesItsJobStarted(unittest.TestCase):
    def test_a_chip_shown_running_its_queued_job_gets_new_work(self):
        run = spread_run(self, CHIPS, SPACING)
        records = chain_case.wait_trace(
            run.proc, lambda records: len(proofs(records)) >= PROOFS, WAIT)
        same = [(chip, job[16]) for chip, job, following in proofs(records) if following == job]
        self.assertEqual(same, [], "chips sent the job their reply showed them running "
                         "(chip, merkle root word)")
        run.finish()


if __name__ == "__main__":
    unittest.main()
