"""Pools from a configuration file on the real program (benchmark mining on
the emulated stick, so no pool is contacted): each "pools" object is one
pool with its own credentials; an object without a URL is refused by its
position, and a pool with a URL but no credentials stops start-up."""

import json
import os
import re
import shutil
import tempfile
import unittest

import qxtest

TIMEOUT = 60
STAMP = r"^ \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "


def stamp_line(text):
    return STAMP + re.escape(text) + r" *$"


class FilePools(unittest.TestCase):
    def run_with(self, pools, extra=()):
        workdir = tempfile.mkdtemp(prefix="qxe2e-conf-")
        self.addCleanup(shutil.rmtree, workdir, True)
        with open(os.path.join(workdir, "pools.conf"), "w", encoding="utf-8") as out:
            json.dump({"pools": pools}, out)
        proc = qxtest.start_emu(["quoxel", "-c", "pools.conf"] + list(extra), workdir=workdir,
                                trace=False)
        self.addCleanup(proc.close)
        return proc.wait_exit(TIMEOUT), proc

    def test_object_without_url_is_refused(self):
        # The second object's credentials used to land on the third
        # object's server.
        pools = [{"url": "http://127.0.0.1:9", "user": "ua", "pass": "pa"},
                 {"user": "ub", "pass": "pb"},
                 {"url": "http://127.0.0.1:10", "user": "uc", "pass": "pc"}]
        status, proc = self.run_with(pools, ["--benchmark", "--shares", "1"])
        self.assertEqual(status, 0, proc.output())
        start = 0
        for text in ("Invalid config option --pools: Pool 1 in configuration file has no url",
                     "Started quoxel 3.3.1", "Loaded configuration file pools.conf",
                     "Error in configuration file, partially loaded.",
                     "Summary of runtime statistics:"):
            proc.wait_for(re.escape(text), 1, stream="out", start=start)
            start = proc.last_index + 1
        # The summary lists the file's first pool and the pseudo pool only.
        listed = re.findall(r"\] Pool: (\S*)", proc.output("out")[proc.output("out").find(
            "Summary of runtime statistics:"):])
        self.assertEqual(listed, ["http://127.0.0.1:9", "Benchmark"], proc.output())

    def test_pool_without_credentials_stops_start_up(self):
        pools = [{"url": "http://127.0.0.1:9", "user": "ua", "pass": "pa"},
                 {"url": "http://127.0.0.1:10"},
                 {"url": "http://127.0.0.1:11", "user": "uc", "pass": "pc"}]
        status, proc = self.run_with(pools)
        self.assertEqual(status, 1, proc.output())
        proc.wait_for(stamp_line("No login credentials supplied for pool 1 http://127.0.0.1:10"),
                      1, stream="out")


if __name__ == "__main__":
    unittest.main()
