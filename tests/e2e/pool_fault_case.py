"""One case of the pool fault table, at the default settings (no
"--expiry"): three getwork pools under a strategy; the pool that is mining
fails in one of the ways of DownablePool.FAULTS while the chips hash in
real time. Within 20 seconds the other pools get accepted shares, the hash
rate in every 10-second window after the failure stays at 90 % of the rate
before it, and once the pool is back and the run has come to rest every
share found is counted once (share_ledger), by the API and the exit
summary alike.

The emulated chip takes a quarter of a second per job, so that a 10-second
window holds about 40 jobs and the rate can be told to a few per cent; the
program's settings stay at their defaults. A twin (`hardware_timing`) runs
eight chips at the hardware's job time instead, each job of a work of its
own, which holds as many jobs in a window; as those chips finish their
jobs in step, the rate is read from the hash total averaged over a job
time (HashSampler). The rate counts the nonces the
chip reports, and at such short jobs fewer of them come back when the work
changes from job to job than when it stays the same (about 15 % fewer with
two blocks in turn, none at jobs of a second or more), so every pool serves
the same block and the rate does not depend on whose work the chip runs.
Each module of the table runs one case, so that ctest runs them side by
side."""

import bisect
import signal
import sys
import threading
import time

import api_client
import chain_case
import fake_http
import qxtest
import share_ledger
from fake_http import is_fetch
from strategy_case import StrategyCase

JOB_SECONDS = 0.25
WARM_UP = 5      # seconds of mining before the rate counts
BEFORE = 15      # seconds over which the rate before the failure is taken
WINDOW = 10
WATCHED = 25     # seconds after the failure in which every window is judged
SHARES_WITHIN = 20
KEPT = 0.9
WAIT = 60


class HashSampler:
    """Reads the program's hash total ("Total MH") about twice a second.

    The total grows when a chip reports the nonce of a job it finished, a
    job's worth of hashes at a time, and chips that started together on one
    clock report in step: at the hardware's timing eight chips add eight
    jobs at once every 2.15 s, so a 10-second span of the bare total holds
    four or five of these lumps and reads 0.86 or 1.07 of the rate the chips
    hash at, however steadily they do. Rates are therefore read from the
    total averaged over the last job time, which climbs evenly while the
    chips hash at a steady pace and falls behind as soon as they idle."""

    def __init__(self, api, job_seconds):
        self.api = api
        self.job_seconds = job_seconds
        self.samples = []  # (monotonic seconds, MH)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                total = float(self.api.json("summary").field("Total MH"))
            except (OSError, api_client.ApiError):
                total = None
            if total is not None:
                self.samples.append((time.monotonic(), total))
            self._stop.wait(0.5)

    def stop(self):
        self._stop.set()
        self._thread.join(WAIT)

    def _total(self, at):
        """The total at a moment, in a straight line between the samples
        around it."""
        later = bisect.bisect_right(self.samples, (at, float("inf")))
        if later == 0:
            return self.samples[0][1]
        if later == len(self.samples):
            return self.samples[-1][1]
        (t0, mh0), (t1, mh1) = self.samples[later - 1], self.samples[later]
        return mh0 + (mh1 - mh0) * (at - t0) / (t1 - t0)

    def _level(self, at):
        """The total averaged over the job time that ends at `at`."""
        start = at - self.job_seconds
        points = [start] + [t for t, _ in self.samples if start < t < at] + [at]
        area = sum((self._total(a) + self._total(b)) / 2 * (b - a)
                   for a, b in zip(points, points[1:]))
        return area / self.job_seconds

    def rate(self, start, end):
        """MH per second between start and end."""
        return (self._level(end) - self._level(start)) / (end - start)

    def windows(self, start, end):
        """(offset from start, rate) of every WINDOW-second span that
        begins at a sample from start on and ends by end and the last
        sample."""
        end = min(end, self.samples[-1][0])
        return [(round(t - start, 1), self.rate(t, t + WINDOW))
                for t, _ in self.samples if start <= t and t + WINDOW <= end]


class PoolFaultCase(StrategyCase):
    """A module sets `strategy` (its option, or None for Failover) and
    `fault` (one of DownablePool.FAULTS) and gets the one test."""

    strategy = None
    fault = None
    # With hardware_timing: eight chips at the hardware's job time, the
    # pools serving the solved headers of one block in turn, so that every
    # job is of another work than the chip's last one.
    hardware_timing = False

    def start_miner(self, pools):
        args, port = share_ledger.miner_args([p.url for p in pools])
        if self.strategy:
            args.append(self.strategy)
        if self.hardware_timing:
            cfg = qxtest.hardware_config(chips=8, hints=chain_case.hints())
        else:
            cfg = qxtest.hardware_config(chips=1, job_seconds=JOB_SECONDS,
                                         hints=[qxtest.BENCHMARK_NONCE])
        proc = qxtest.start_emu(args, cfg, trace=False)
        self.addCleanup(proc.close)
        return proc, api_client.ApiClient(api_client.wait_listening(proc, WAIT))

    def job_seconds(self):
        if self.hardware_timing:
            return qxtest.NONCES_PER_JOB / qxtest.DEFAULT_HASH_RATE
        return JOB_SECONDS

    def fault_pools(self):
        if not self.hardware_timing:
            return self.pools(3, same_block=True)
        solved = [chain_case.getwork_data(header) for header, _ in chain_case.solved_headers()]
        return self.pools(3, works=[(data, fake_http.EASY_TARGET_HEX)
                                    for data in solved * 2000])

    def test_other_pools_take_over_at_full_rate(self):
        pools = self.fault_pools()
        proc, api = self.start_miner(pools)
        sampler = HashSampler(api, self.job_seconds())
        self.addCleanup(sampler.stop)
        pools[0].wait_accepted(2, WAIT)
        time.sleep(WARM_UP)
        asked = [p.count(is_fetch) for p in pools]
        time.sleep(BEFORE)
        asked = [p.count(is_fetch) - had for p, had in zip(pools, asked)]
        if self.strategy not in ("--load-balance", "--balance"):
            # All work from the current pool while it answers (the others
            # only when the staged work runs dry, which it should not).
            self.assertLessEqual(sum(asked[1:]), asked[0] / 10, asked)

        failed_at = time.monotonic()
        before = sampler.rate(failed_at - BEFORE, failed_at)
        others = [p.accepted() for p in pools[1:]]
        pools[0].fail(self.fault)
        # The next pool in every strategy's turn is pool 1; the balancing
        # strategies spread the work over pool 2 as well.
        takers = pools[1:] if self.strategy in ("--load-balance", "--balance") else pools[1:2]
        for pool, had in zip(takers, others):
            pool.wait_accepted(had + 2, SHARES_WITHIN - (time.monotonic() - failed_at))
        taken_over = time.monotonic() - failed_at
        time.sleep(max(0, failed_at + WATCHED - time.monotonic()))
        windows = sampler.windows(failed_at, time.monotonic())
        self.assertGreaterEqual(len(windows), 10, sampler.samples)
        sys.stderr.write("%s, pool 0 %s: shares at the other pools %.1f s after the "
                         "failure; lowest window %.1f %% of %.0f MH/s\n" % (
                             self.strategy or "--failover", self.fault, taken_over,
                             100 * min(rate for _, rate in windows) / before, before))
        low = [(at, round(rate / before, 3)) for at, rate in windows if rate < KEPT * before]
        self.assertEqual(low, [], "windows below %d %% of %.0f MH/s (seconds after the "
                         "failure, share of the rate)" % (KEPT * 100, before))

        pools[0].recover()
        share_ledger.come_to_rest(pools)
        totals = share_ledger.settle(proc, api)
        sampler.stop()
        proc.signal(signal.SIGINT)
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        share_ledger.check(self, proc, totals)
        self.assert_only_own_work(pools)
