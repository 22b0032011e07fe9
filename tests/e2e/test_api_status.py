"""The RPC API's status commands on the real program, mining the benchmark
block on the emulated stick: every command's STATUS record, section, field
names in order and values, in the plain and the JSON form."""

import re
import unittest

import api_client
import qxtest

START_TIMEOUT = 60
STATUS_NAMES = ["STATUS", "When", "Code", "Msg", "Description"]

# command -> (code, severity, message, section, field names of the first record)
POOL_FIELDS = ["POOL", "URL", "Status", "Priority", "Long Poll", "Getworks", "Accepted",
               "Rejected", "Discarded", "Stale", "Get Failures", "Remote Failures", "User",
               "Last Share Time", "Diff1 Shares", "Proxy Type", "Proxy",
               "Difficulty Accepted", "Difficulty Rejected", "Difficulty Stale",
               "Last Share Difficulty", "Has Stratum", "Stratum Active", "Stratum URL",
               "Has GBT", "Best Share"]
SUMMARY_FIELDS = ["Elapsed", "MHS av", "Found Blocks", "Getworks", "Accepted", "Rejected",
                  "Hardware Errors", "Utility", "Discarded", "Stale", "Get Failures",
                  "Local Work", "Remote Failures", "Network Blocks", "Total MH",
                  "Work Utility", "Difficulty Accepted", "Difficulty Rejected",
                  "Difficulty Stale", "Best Share"]
CONFIG_FIELDS = ["GPU Count", "ASC Count", "PGA Count", "Pool Count", "ADL", "ADL in use",
                 "Strategy", "Log Interval", "Device Code", "OS", "Failover-Only",
                 "ScanTime", "Queue", "Expiry", "Hotplug"]
NOTIFY_FIELDS = ["NOTIFY", "Name", "ID", "Last Well", "Last Not Well", "Reason Not Well",
                 "*Thread Fail Init", "*Thread Zero Hash", "*Thread Fail Queue",
                 "*Dev Sick Idle 60s", "*Dev Dead Idle 600s", "*Dev Nostart",
                 "*Dev Over Heat", "*Dev Thermal Cutoff", "*Dev Comms Error",
                 "*Dev Throttle"]
DEVDETAILS_FIELDS = ["DEVDETAILS", "Name", "ID", "Driver", "Kernel", "Model", "Device Path"]
STATS_DEVICE_FIELDS = ["STATS", "ID", "Elapsed", "Calls", "Wait", "Max", "Min"]
STATS_POOL_FIELDS = STATS_DEVICE_FIELDS + [
    "Pool Calls", "Pool Attempts", "Pool Wait", "Pool Max", "Pool Min", "Pool Av",
    "Work Had Roll Time", "Work Can Roll", "Work Had Expire", "Work Roll Time", "Work Diff",
    "Min Diff", "Max Diff", "Min Diff Count", "Max Diff Count", "Times Sent", "Bytes Sent",
    "Times Recv", "Bytes Recv", "Net Bytes Sent", "Net Bytes Recv"]
COIN_FIELDS = ["Hash Method", "Current Block Time", "Current Block Hash", "LP",
               "Network Difficulty"]
DEBUG_FIELDS = ["Silent", "Quiet", "Verbose", "Debug", "RPCProto", "PerDevice", "WorkTime"]

COMMANDS = [
    ("version", None, 22, "S", "Quoxel versions", "VERSION", ["Quoxel", "API"]),
    ("config", None, 33, "S", "Quoxel config", "CONFIG", CONFIG_FIELDS),
    ("devs", None, 10, "E", "No GPUs", None, None),
    ("pools", None, 7, "S", "1 Pool(s)", "POOLS", POOL_FIELDS),
    ("summary", None, 11, "S", "Summary", "SUMMARY", SUMMARY_FIELDS),
    ("gpucount", None, 20, "S", "GPU count", "GPUS", ["Count"]),
    ("pgacount", None, 59, "S", "PGA count", "PGAS", ["Count"]),
    ("asccount", None, 104, "S", "ASC count", "ASCS", ["Count"]),
    ("notify", None, 60, "S", "Notify", "NOTIFY", NOTIFY_FIELDS),
    ("devdetails", None, 69, "S", "Device Details", "DEVDETAILS", DEVDETAILS_FIELDS),
    ("stats", None, 70, "S", "Quoxel stats", "STATS", STATS_DEVICE_FIELDS),
    ("check", "summary", 72, "S", "Check command", "CHECK", ["Exists", "Access"]),
    ("check", None, 71, "E", "Missing check cmd", None, None),
    ("coin", None, 78, "S", "Quoxel coin", "COIN", COIN_FIELDS),
    ("debug", None, 79, "S", "Debug settings", "DEBUG", DEBUG_FIELDS),
    ("usbstats", None, 88, "I", "No USB Statistics", None, None),
    ("hotplug", "x", 102, "W", "Hotplug is not available", None, None),
    ("privileged", None, 46, "S", "Privileged access OK", None, None),
    ("Version", None, 14, "E", "Invalid command", None, None),
]

# Sections of indexed records carry no opener in the plain form.
INDEXED = ("POOLS", "NOTIFY", "DEVDETAILS", "STATS")


class StatusCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.api = api_client.start_benchmark(cfg=qxtest.emu_config(chips=2),
                                                       timeout=START_TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.proc.close()

    def test_every_command_in_both_forms(self):
        for command, param, code, severity, msg, section, fields in COMMANDS:
            for reply in self.api.both(command, param):
                with self.subTest(command=command, param=param, json=reply.isjson):
                    self.assertEqual(list(reply.status.keys()) if reply.isjson
                                     else [n for n in reply.status], STATUS_NAMES)
                    self.assertEqual(reply.code, code)
                    self.assertEqual(reply.status["STATUS"], severity)
                    self.assertEqual(reply.msg, msg)
                    self.assertEqual(reply.status["Description"], "quoxel 3.3.1")
                    if section is None:
                        self.assertEqual(reply.records, [])
                        continue
                    if reply.isjson or section not in INDEXED:
                        self.assertEqual(reply.section, section)
                    self.assertEqual(reply.names(0), fields)
                    if reply.isjson:
                        self.assertEqual(reply.id, 1)

    def test_plain_version_reply_exactly(self):
        text = self.api.text("version")
        self.assertRegex(text, r"^STATUS=S,When=\d+,Code=22,Msg=Quoxel versions,"
                               r"Description=quoxel 3\.3\.1\|VERSION,Quoxel=3\.3\.1,API=1\.26\|$")

    def test_json_types(self):
        summary = self.api.json("summary")
        rec = summary.records[0]
        self.assertIsInstance(rec["Elapsed"], int)
        self.assertIsInstance(rec["MHS av"], float)
        self.assertIsInstance(rec["Accepted"], int)
        self.assertIsInstance(rec["Best Share"], int)
        self.assertIsInstance(summary.status["When"], int)
        pool = self.api.json("pools").records[0]
        self.assertIs(pool["Has Stratum"], False)
        self.assertEqual(pool["URL"], "Benchmark")
        self.assertEqual(pool["Status"], "Alive")
        self.assertEqual(pool["Proxy Type"], "")
        config = self.api.json("config").records[0]
        self.assertEqual(config["OS"], "Linux")
        self.assertEqual(config["Strategy"], "Failover")
        self.assertEqual(config["Pool Count"], 1)
        self.assertEqual(config["Log Interval"], 1)
        self.assertIs(config["Failover-Only"], False)

    def test_devices_and_stats(self):
        notify = self.api.json("notify")
        self.assertEqual(len(notify.records), 1)
        self.assertEqual(notify.records[0]["Name"], "BITFURY")
        self.assertEqual(notify.records[0]["Reason Not Well"], "None")
        self.assertEqual(notify.records[0]["Last Not Well"], 0)
        details = self.api.json("devdetails").records[0]
        self.assertEqual((details["Name"], details["ID"], details["Driver"]),
                         ("BITFURY", 0, "bitfury"))
        stats = self.api.json("stats")
        self.assertEqual([(r["STATS"], r["ID"]) for r in stats.records],
                         [(0, "BITFURY0"), (1, "POOL0")])
        self.assertEqual(list(stats.records[1].keys()), STATS_POOL_FIELDS)
        plain = self.api.plain("stats")
        self.assertEqual([dict(r)["ID"] for r in plain.records], ["BITFURY0", "POOL0"])

    def test_shares_counted_as_the_stick_finds_them(self):
        # The benchmark block solves on every pass: accepted shares grow,
        # hardware errors stay what the status line shows.
        def accepted():
            return self.api.json("summary").field("Accepted")
        first = accepted()
        self.assertTrue(api_client.wait_until(lambda: accepted() > first, 30))
        rec = self.api.json("summary").records[0]
        pool = self.api.json("pools").records[0]
        self.assertGreaterEqual(pool["Accepted"], first + 1)
        self.assertEqual(rec["Rejected"], 0)
        self.assertEqual(rec["Hardware Errors"], 0)
        self.assertGreater(rec["Total MH"], 0)
        self.assertEqual(rec["Difficulty Accepted"], float(rec["Accepted"]))
        line = self.proc.wait_for(r"\| A:(\d+)  R:(\d+)  HW:(\d+)", 10, stream="out")
        self.assertEqual(int(line.group(3)), 0)

    def test_coin_before_any_block(self):
        coin = self.api.plain("coin")
        rec = dict(coin.records[0])
        self.assertEqual(rec["Hash Method"], "sha256")
        self.assertEqual(rec["Current Block Time"], "0.000000")
        self.assertEqual(rec["Current Block Hash"], "")
        self.assertEqual(rec["LP"], "false")

    def test_check_access(self):
        for param, exists, access in (("save", "Y", "Y"), ("Save", "N", "N"),
                                      ("quit", "Y", "Y"), ("pools", "Y", "Y")):
            rec = dict(self.api.plain("check", param).records[0])
            self.assertEqual((rec["Exists"], rec["Access"]), (exists, access), param)

    def test_reply_ends_with_one_nul_and_json_tail(self):
        raw = self.api.raw('{"command":"pools"}')
        self.assertTrue(raw.endswith(b',"id":1}\0'), raw[-40:])
        self.assertEqual(raw.count(b"\0"), 1)


class DebugSwitches(unittest.TestCase):
    def test_debug_switches_logging(self):
        proc, api = api_client.start_benchmark(timeout=START_TIMEOUT)
        with proc:
            rec = api.json("debug", "D").records[0]
            self.assertEqual((rec["Debug"], rec["Verbose"], rec["Quiet"]), (True, True, False))
            # Debug lines of the API itself appear from now on.
            mark = proc.mark()
            api.json("version")
            proc.wait_for(r"API: recv command: \(\d+\) '\{\"command\": \"version\"\}'", 10,
                          start=mark)
            rec = api.json("debug", "d").records[0]
            self.assertEqual((rec["Debug"], rec["Verbose"]), (False, False))
            rec = api.json("debug", "x").records[0]
            self.assertEqual((rec["Debug"], rec["Verbose"]), (False, False))


if __name__ == "__main__":
    unittest.main()
