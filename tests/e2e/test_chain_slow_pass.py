"""A chain whose scan pass lasts longer than a chip's job (a bridge slow to
answer): chips finish their jobs, run them again and move on between two
visits, so their job words can show no change at all; every nonce they find
still reaches the pool with the work of its own job. Jobs are shortened
here to keep the run short; test_chain_delivery is the same check at the
hardware's own timing."""

import unittest

import chain_case

JOB_SECONDS = 0.5
LATENCY_US = 40000  # per report: a pass of eight chips takes about 0.9 s


def spread_run(test, chips, spacing):
    """The slow-pass chain, detected, mining spread_works(spacing) and
    counting the trace's first finds."""
    run = chain_case.ChainRun(test, chips, works=chain_case.spread_works(spacing),
                              first_finds=True, job_seconds=JOB_SECONDS, latency_us=LATENCY_US)
    run.detected(seconds_per_chip=1.5)
    return run


class PassLongerThanAJob(unittest.TestCase):
    def test_every_nonce_still_reaches_the_pool(self):
        run = chain_case.ChainRun(self, 8, job_seconds=JOB_SECONDS, latency_us=LATENCY_US)
        run.detected(seconds_per_chip=1.5)
        found = run.wait_found(20)
        self.assertGreater(chain_case.median_pass(run.proc.trace()), JOB_SECONDS)
        run.assert_every_found_nonce_delivered(found)
        run.finish()


if __name__ == "__main__":
    unittest.main()
