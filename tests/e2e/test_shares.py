"""Shares end to end: benchmark mining on the emulated stick up to a share
quota, the orderly stop with its summary, the share log, and benchmark
shares that never reach a pool given beside "--benchmark"."""

import os
import re
import socket
import unittest

import qxtest

# A benchmark share comes with the first finished chip job, well within a second.
EXIT_TIMEOUT = 60
ACCEPTED = re.compile(r"Accepted [0-9a-f]{8} Diff 1/1 BITFURY 0 ")


def share_log(proc, name):
    with open(os.path.join(proc.workdir, name), encoding="utf-8") as log:
        return [line.rstrip("\n").split(",") for line in log]


class ShareQuota(unittest.TestCase):
    def test_three_benchmark_shares_then_orderly_stop_with_summary(self):
        args = ["quoxel", "--benchmark", "--shares", "3", "--sharelog", "shares.csv"]
        with qxtest.start_emu(args, qxtest.emu_config(chips=1), trace=False) as proc:
            self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())
            out = proc.output("out")
            console = [line for line in out.split("\n") if ACCEPTED.search(line)]
            self.assertEqual(len(console), 3, out)

            quota = out.find("Successfully mined 3 accepted shares as requested and exiting.")
            stop = out.find("Shutdown signal received.")
            summary = out.find("Summary of runtime statistics:")
            self.assertGreaterEqual(quota, 0, out)
            self.assertGreater(stop, quota, out)
            self.assertGreater(summary, stop, out)
            self.assertRegex(out[summary:], r"Accepted shares: 3\b")
            self.assertRegex(out[summary:], r"Hardware errors: 0\b")

            lines = share_log(proc, "shares.csv")
            self.assertEqual(len(lines), 3)
            for fields in lines:
                self.assertEqual(len(fields), 8, fields)
                self.assertEqual(fields[1], "accept")
                self.assertEqual(fields[2], "ff" * 28 + "00" * 4)
                self.assertEqual(fields[3], "Benchmark")
                self.assertEqual(fields[4], "BITFURY0")
                self.assertEqual(fields[5], "0")
                self.assertTrue(fields[6].endswith("00000000"), fields[6])
                self.assertEqual(len(fields[7]), 256)


class BenchmarkBesidePools(unittest.TestCase):
    def test_benchmark_shares_never_reach_a_given_pool(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as pool:
            pool.bind(("127.0.0.1", 0))
            pool.listen(4)
            pool.settimeout(0)
            url = "stratum+tcp://127.0.0.1:%d" % pool.getsockname()[1]
            args = ["quoxel", "--benchmark", "--shares", "2", "-o", url, "-u", "miner", "-p", "x"]
            with qxtest.start_emu(args, qxtest.emu_config(chips=1), trace=False) as proc:
                self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())
                out = proc.output("out")
                self.assertEqual(len([l for l in out.split("\n") if ACCEPTED.search(l)]), 2, out)
                self.assertIn("Successfully mined 2 accepted shares as requested and exiting.", out)
            with self.assertRaises(BlockingIOError):
                pool.accept()


if __name__ == "__main__":
    unittest.main()
