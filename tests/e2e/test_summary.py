"""The end-of-run summary of the real program mining the benchmark block on
the emulated stick, read as a user reads it: its rates against the counts
and the run time it prints, the pool records beside the Benchmark pseudo
pool, and pools that were never given a URL."""

import re
import signal
import unittest

import qxtest

START_TIMEOUT = 60
EXIT_TIMEOUT = 10
STAMP = r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "
ACCEPTED = STAMP + r"Accepted [0-9a-f]{8} Diff 1/1 BITFURY 0 "
STATUS_AVG = re.compile(r"^\(\d+s\):\S+ \(avg\):([\d.]+)([KMGTPE]?)h/s \| A:\d+")
# Every nonce the chips report stands for 2^32 - 1 hashes.
MHASH_PER_NONCE = 0xFFFFFFFF / 1e6
SCALE = {"": 1e-6, "K": 1e-3, "M": 1.0, "G": 1e3, "T": 1e6, "P": 1e9, "E": 1e12}


def summary_lines(proc):
    """The summary's log texts, stamp and trailing blanks removed."""
    out = proc.output("out")
    at = out.find("Summary of runtime statistics:")
    if at < 0:
        raise AssertionError("no summary\n" + out)
    return [re.sub(STAMP, "", line).rstrip() for line in out[at:].split("\n")]


def figure(lines, pattern):
    """The groups of the first summary line matching pattern."""
    for line in lines:
        match = re.match(pattern, line)
        if match:
            return match.groups()
    raise AssertionError("no summary line /%s/\n%s" % (pattern, "\n".join(lines)))


def run_seconds(lines):
    hrs, mins, secs = figure(lines, r"Runtime: (\d+) hrs : (\d+) mins : (\d+) secs$")
    return int(hrs) * 3600 + int(mins) * 60 + int(secs)


def average_mhs(lines):
    value, unit = figure(lines, r"Average hashrate: ([\d.]+) (Kilo|Mega)hash/s$")
    return float(value) / (1000.0 if unit == "Kilo" else 1.0)


def benchmark(extra, cfg=None):
    return qxtest.start_emu(["quoxel", "--benchmark"] + list(extra),
                            cfg or qxtest.emu_config(chips=1), trace=False)


def stop_after_shares(proc, count, start=0):
    """Waits for count more accepted shares, then stops the run in order."""
    for _ in range(count):
        proc.wait_for(ACCEPTED, START_TIMEOUT, stream="out", start=start)
        start = proc.last_index + 1
    proc.signal(signal.SIGINT)
    return proc.wait_exit(EXIT_TIMEOUT)


def pool_block(lines, url):
    """The per-pool lines of the summary that follow "Pool: url"."""
    start = lines.index(("Pool: " + url).rstrip())
    block = []
    for line in lines[start + 1:]:
        if not line.startswith(" "):
            break
        block.append(line.strip())
    return block


class RatesOverTheRun(unittest.TestCase):
    def test_rates_without_any_status_line(self):
        # "--log 9999" forms no status line, so nothing but the run time
        # can give the rates: accepted x 60 / run seconds, and the hashes of
        # the accepted nonces over the same seconds.
        with benchmark(["--log", "9999"]) as proc:
            self.assertEqual(stop_after_shares(proc, 15), 0, proc.output())
            lines = summary_lines(proc)
        secs = run_seconds(lines)
        self.assertGreaterEqual(secs, 2, lines)  # 15 shares take about 3 s
        accepted = int(figure(lines, r"Accepted shares: (\d+)$")[0])
        utility = float(figure(lines, r"Utility \(accepted shares / min\): ([\d.]+)/min$")[0])
        # The printed run time is whole seconds: the real one is below it + 1.
        self.assertGreaterEqual(utility, accepted * 60.0 / (secs + 1) - 0.01, lines)
        self.assertLessEqual(utility, accepted * 60.0 / secs + 0.01, lines)

        work = float(figure(lines, r"Work Utility \(diff1 shares solved / min\): ([\d.]+)/min$")[0])
        device_wu = float(figure(lines, r"BITFURY0 .*\| A:\d+ R:0 HW:0 WU:([\d.]+)/m$")[0])
        self.assertAlmostEqual(device_wu, work, delta=0.1)
        self.assertLessEqual(work, (accepted + 2) * 60.0 / secs, lines)

        # The meter may not have been fed the last few nonces yet.
        average = average_mhs(lines)
        self.assertGreaterEqual(average, (accepted - 3) * MHASH_PER_NONCE / (secs + 1), lines)
        self.assertLessEqual(average, (accepted + 1) * MHASH_PER_NONCE / secs, lines)

    def test_average_beside_the_status_lines(self):
        # The stop comes well inside a log interval, after shares that the
        # last status line has not seen: the summary's average must still be
        # that of the status lines, not the new hashes over an old run time.
        with benchmark(["--log", "2"]) as proc:
            averages = []
            start = 0
            for _ in range(2):
                proc.wait_for(STATUS_AVG.pattern, START_TIMEOUT, stream="out", start=start)
                start = proc.last_index + 1
                text = proc.lines[proc.last_index][1]
                value, unit = STATUS_AVG.match(text).groups()
                averages.append(float(value) * SCALE[unit])
            self.assertEqual(stop_after_shares(proc, 7, start), 0, proc.output())
            lines = summary_lines(proc)
        average = average_mhs(lines)
        self.assertGreaterEqual(average, 0.7 * min(averages), (averages, lines))
        self.assertLessEqual(average, 1.15 * max(averages), (averages, lines))


class BenchmarkBesideAGivenPool(unittest.TestCase):
    def test_given_pool_record_stays_untouched(self):
        url = "http://127.0.0.1:9"
        args = ["--shares", "3", "--sharelog", "shares.csv", "-o", url, "-u", "u", "-p", "p"]
        with benchmark(args) as proc:
            self.assertEqual(proc.wait_exit(START_TIMEOUT), 0, proc.output())
            lines = summary_lines(proc)
            with open(proc.workdir + "/shares.csv", encoding="utf-8") as log:
                logged = [line.split(",")[3] for line in log]
            out = proc.output()
        given = pool_block(lines, url)
        for text in ("Share submissions: 0", "Accepted shares: 0", "Rejected shares: 0",
                     "Unable to get work from server occasions: 0"):
            self.assertIn(text, given, lines)
        self.assertIn("Accepted shares: 3", pool_block(lines, "Benchmark"), lines)
        self.assertIn("Unable to get work from server occasions: 0", lines)
        self.assertEqual(logged, ["Benchmark"] * 3)
        # No server was asked for work, so none was slow to give it.
        self.assertNotIn("not providing work fast enough", out)



class PoolWithoutUrl(unittest.TestCase):
    """A pool given only credentials has no URL: it shows as an empty text."""

    def test_summary_prints_an_empty_text(self):
        with benchmark(["--shares", "1", "-u", "u", "-p", "p"]) as proc:
            self.assertEqual(proc.wait_exit(START_TIMEOUT), 0, proc.output())
            lines = summary_lines(proc)
            out = proc.output()
        self.assertIn("Pool:", lines)
        self.assertIn("Share submissions: 0", pool_block(lines, ""), lines)
        self.assertNotIn("(null)", out)

    def test_pool_test_messages_print_an_empty_text(self):
        argv = ["quoxel", "-u", "u", "-p", "p", "--verbose", "--debug"]
        with qxtest.start_emu(argv, qxtest.emu_config(chips=1), trace=False) as proc:
            proc.wait_for(STAMP + r"Testing pool +$", START_TIMEOUT, stream="out")
            proc.wait_for(STAMP + r"Pool 0 slow/down or URL or credentials invalid", START_TIMEOUT,
                          stream="out")
            proc.signal(signal.SIGINT)
            self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())
            self.assertNotIn("(null)", proc.output())


if __name__ == "__main__":
    unittest.main()
