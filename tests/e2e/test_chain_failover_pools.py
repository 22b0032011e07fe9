"""Failover over three healthy getwork pools, eight chips at the
hardware's timing: once the backups have had their start-up test, the
first pool gets every work request (one work per chip job, so its staged
work never runs dry) and no "not providing work fast enough" warning is
given. Every job's work is solved, so the chips post results all the
time."""

import unittest

import chain_case
import fake_http
import qxtest
from fake_http import is_fetch
from strategy_case import StrategyCase

CHIPS = 8
JOBS_PER_CHIP = 10  # about 20 seconds of mining
WAIT = 60


class FailoverKeepsToTheFirstPool(StrategyCase):
    def test_the_first_pool_gets_every_work_request(self):
        # Every job finds a nonce: the solved headers in turn, as in the
        # pool fault table's case at the hardware's timing.
        solved = [chain_case.getwork_data(header) for header, _ in chain_case.solved_headers()]
        pools = self.pools(3, works=[(data, fake_http.EASY_TARGET_HEX) for data in solved * 2000])
        args = ["quoxel", "-T"]
        for pool in pools:
            args += ["-o", pool.url, "-u", "miner", "-p", "secret"]
        cfg = qxtest.hardware_config(chips=CHIPS, hints=chain_case.hints(), trace_reports=False)
        proc = qxtest.start_emu(args, cfg)
        self.addCleanup(proc.close)
        proc.wait_for(r"BITFURY: %d chips detected!" % CHIPS,
                      30 + 3 * chain_case.DETECT_SECONDS_PER_CHIP * CHIPS)
        # Each backup is tested once at start-up, with one work request.
        for pool in pools[1:]:
            pool.wait_count(is_fetch, 1, WAIT)
        asked = [pool.count(is_fetch) for pool in pools]
        started = len([r for r in proc.trace() if r.get("ev") == "switch"])
        chain_case.wait_trace(
            proc, lambda records: len([r for r in records if r.get("ev") == "switch"]) >=
            started + JOBS_PER_CHIP * CHIPS, WAIT)
        asked = [pool.count(is_fetch) - had for pool, had in zip(pools, asked)]
        self.assertGreater(asked[0], 0, asked)
        self.assertEqual(asked[1:], [0, 0], "work requests to the backup pools")
        pools[0].wait_accepted(1, WAIT)
        self.stop(proc)
        self.assertNotIn("not providing work fast enough", proc.output())
        self.assert_only_own_work(pools)


if __name__ == "__main__":
    unittest.main()
