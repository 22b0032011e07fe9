"""The RPC API's control commands on the real program (benchmark mining on
the emulated stick; pools added through the API point at ports where no
pool answers): adding, switching, enabling, disabling, reordering and
removing pools, settings, zeroing, saving and loading the saved file
again, and quit and restart."""

import json
import os
import signal
import stat
import unittest

import api_client
import qxtest

START_TIMEOUT = 60
EXIT_TIMEOUT = 10


def start(extra=(), workdir=None):
    return api_client.start_benchmark(extra, workdir=workdir, timeout=START_TIMEOUT)


def pool_table(api):
    return [(p["POOL"], p["URL"], p["User"], p["Priority"], p["Status"])
            for p in api.json("pools").records]


class PoolControl(unittest.TestCase):
    def setUp(self):
        self.proc, self.api = start()

    def tearDown(self):
        self.proc.close()

    def status(self, command, param=None):
        reply = self.api.json(command, param)
        return reply.code, reply.msg

    def test_add_enable_disable_reorder_remove(self):
        api = self.api
        self.assertEqual(self.status("addpool", "http://127.0.0.1:1,alice,secret"),
                         (55, "Added pool 'http://127.0.0.1:1'"))
        self.assertEqual(self.status("addpool", "http://127.0.0.1:2,bob,pw\\,with comma"),
                         (55, "Added pool 'http://127.0.0.1:2'"))
        self.assertEqual(pool_table(api), [
            (0, "Benchmark", "Benchmark", 0, "Alive"),
            (1, "http://127.0.0.1:1", "alice", 1, "Dead"),
            (2, "http://127.0.0.1:2", "bob", 2, "Dead")])
        self.assertEqual(api.json("config").field("Pool Count"), 3)

        self.assertEqual(self.status("addpool", "http://x,user,"),
                         (53, "Invalid addpool details 'http://x,user'"))
        self.assertEqual(self.status("enablepool", "1"),
                         (49, "Pool 1:'http://127.0.0.1:1' already enabled"))
        self.assertEqual(self.status("disablepool", "1"),
                         (48, "Disabling pool 1:'http://127.0.0.1:1'"))
        self.assertEqual(pool_table(api)[1][4], "Disabled")
        self.assertEqual(self.status("disablepool", "1"),
                         (50, "Pool 1:'http://127.0.0.1:1' already disabled"))
        self.assertEqual(self.status("enablepool", "1"),
                         (47, "Enabling pool 1:'http://127.0.0.1:1'"))
        self.assertEqual(self.status("switchpool", "2"),
                         (27, "Switching to pool 2:'http://127.0.0.1:2'"))
        self.assertEqual(self.status("switchpool", "abc"),
                         (26, "Invalid pool id -1 - range is 0 - 2"))
        self.assertEqual(self.status("switchpool", "99999999999"),
                         (26, "Invalid pool id -1 - range is 0 - 2"))

        self.assertEqual(self.status("poolpriority", "2,1"), (73, "Changed pool priorities"))
        self.assertEqual([p[3] for p in pool_table(api)], [2, 1, 0])
        self.assertEqual(self.status("poolpriority", "0"), (73, "Changed pool priorities"))
        self.assertEqual(self.status("poolpriority", "1,1"),
                         (74, "Duplicate pool specified 1"))

        self.assertEqual(self.status("removepool", "1"),
                         (68, "Removed pool 1:'http://127.0.0.1:1'"))
        self.assertEqual([(p[0], p[1]) for p in pool_table(api)],
                         [(0, "Benchmark"), (1, "http://127.0.0.1:2")])
        self.assertEqual(self.status("removepool", "5"),
                         (26, "Invalid pool id 5 - range is 0 - 1"))
        stats = api.json("stats")
        self.assertEqual([r["ID"] for r in stats.records], ["BITFURY0", "POOL0", "POOL1"])
        # Mining went on throughout.
        self.assertEqual(api.json("summary").field("Hardware Errors"), 0)

    def test_escapes_and_separators_in_urls(self):
        # ("|" after "http:" would name a proxy, so the bar goes in the user.)
        url = 'http://h:1/a"b=c,d\\e\tf'
        user = "u|v=w,x"
        param = "%s,%s,p" % (url.replace("\\", "\\\\").replace(",", "\\,"),
                             user.replace(",", "\\,"))
        self.assertEqual(self.api.json("addpool", param).code, 55)
        rec = self.api.json("pools").records[1]
        self.assertEqual((rec["URL"], rec["User"]), (url, user))
        plain = self.api.plain("pools")
        self.assertEqual(len(plain.records), 2)
        rec = dict(plain.records[1])
        self.assertEqual((rec["URL"], rec["User"]), (url, user))

    def test_settings(self):
        api = self.api
        self.assertEqual(self.status("setconfig", "queue,3"), (82, "Set config 'queue' to 3"))
        self.assertEqual(self.status("setconfig", "ScanTime,30"),
                         (82, "Set config 'ScanTime' to 30"))
        self.assertEqual(self.status("setconfig", "expiry,10000"),
                         (84, "Invalid number (10000) for 'expiry' range is 0-9999"))
        self.assertEqual(self.status("failover-only", "TRUE"), (77, "Failover-Only set to true"))
        config = api.json("config").records[0]
        self.assertEqual((config["Queue"], config["ScanTime"], config["Expiry"],
                          config["Failover-Only"]), (3, 30, 120, True))

    def test_zero(self):
        api = self.api
        self.assertTrue(api_client.wait_until(
            lambda: api.json("summary").field("Accepted") >= 2, 30))
        mark = self.proc.mark()
        self.assertEqual(self.status("zero", "all,true"),
                         (96, "Zeroed All stats with summary"))
        self.proc.wait_for(r"Summary of runtime statistics:", 10, start=mark)
        after = api.json("summary").records[0]
        self.assertLess(after["Accepted"], 2)
        # The stick goes on mining: a share found between the zero and the
        # read raises the best share again, so only a read that saw no new
        # share can show the zero. Try until one does.
        for _ in range(20):
            before = api.json("summary").field("Accepted")
            self.assertEqual(self.status("zero", "BestShare,false"),
                             (97, "Zeroed BestShare stats without summary"))
            after = api.json("summary").records[0]
            # A share is counted a moment after it sets the best share;
            # the later read sees that count.
            later = api.json("summary").field("Accepted")
            if after["Accepted"] == before == later:
                self.assertEqual(after["Best Share"], 0)
                break
        else:
            self.fail("every zero of the best share met a new share")


class SaveAndLoad(unittest.TestCase):
    def test_saved_file_gives_the_same_pools(self):
        proc, api = start()
        with proc:
            self.assertEqual(api.json("addpool", "http://127.0.0.1:1,alice,s3cret").code, 55)
            self.assertEqual(api.json("addpool", "stratum+tcp://127.0.0.1:3,bob,x").code, 55)
            name = os.path.join(proc.workdir, "saved.conf")
            reply = api.json("save", name)
            self.assertEqual((reply.code, reply.msg),
                             (44, "Configuration saved to file '%s'" % name))
            self.assertEqual(stat.S_IMODE(os.stat(name).st_mode), 0o600)
            with open(name, encoding="utf-8") as inp:
                saved = json.load(inp)
            # The Benchmark pseudo pool is not saved: "--benchmark" adds it again.
            self.assertEqual([(p["url"], p["user"], p["pass"]) for p in saved["pools"]],
                             [("http://127.0.0.1:1", "alice", "s3cret"),
                              ("stratum+tcp://127.0.0.1:3", "bob", "x")])
            before = pool_table(api)[1:]
            count = len(pool_table(api))
            # A place that cannot be written answers 43 and leaves no file.
            bad = os.path.join(proc.workdir, "no", "such", "dir.conf")
            self.assertEqual(api.json("save", bad).code, 43)
            self.assertFalse(os.path.exists(bad))
            workdir = proc.workdir
            proc._own_workdir = False
        try:
            proc2, api2 = start(["-c", name], workdir=workdir)
            with proc2:
                table = pool_table(api2)
                after = [p for p in table if p[1] != "Benchmark"]
                self.assertEqual([(p[1], p[2]) for p in after],
                                 [(p[1], p[2]) for p in before])
                # Saved and loaded again and again, the pools stay the same.
                self.assertEqual(len(table), count, table)
                self.assertEqual(api2.json("save", name).code, 44)
                with open(name, encoding="utf-8") as inp:
                    self.assertEqual(json.load(inp)["pools"], saved["pools"])
        finally:
            import shutil
            shutil.rmtree(workdir, ignore_errors=True)

    def test_save_without_name_writes_the_default_file(self):
        proc, api = start()
        with proc:
            reply = api.plain("save")
            self.assertEqual((reply.code, reply.msg),
                             (44, "Configuration saved to file 'quoxel.conf'"))
            self.assertTrue(os.path.exists(os.path.join(proc.workdir, "quoxel.conf")))


class QuitAndRestart(unittest.TestCase):
    def test_quit_plain(self):
        proc, api = start()
        with proc:
            self.assertEqual(api.raw("quit"), b"BYE\0")
            self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())
            start_at = 0
            for pattern in (r"\] Shutdown signal received\.", r"Summary of runtime statistics:",
                            r"\] Pool: Benchmark"):
                proc.wait_for(pattern, 1, start=start_at)
                start_at = proc.last_index + 1

    def test_quit_json(self):
        proc, api = start()
        with proc:
            self.assertEqual(api.raw('{"command":"quit"}'), b'{"BYE","id":1}\0')
            self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())

    def test_read_only_client_cannot_quit(self):
        port = api_client.free_port()
        with qxtest.start_emu(["quoxel", "--benchmark", "--log", "1", "--api-listen",
                               "--api-port", str(port)], trace=False) as proc:
            api_client.wait_listening(proc, START_TIMEOUT)
            api = api_client.ApiClient(port)
            self.assertEqual(api.plain("quit").code, 45)
            self.assertEqual(api.plain("restart").code, 45)
            self.assertIsNone(proc.proc.poll())
            self.assertEqual(api.plain("summary").code, 11)

    def test_signal_while_clients_wait(self):
        # The stop sequence ends the API thread between two steps of its
        # loop, whatever its clients do.
        proc, api = start()
        with proc:
            silent = [api.connect() for _ in range(5)]
            try:
                proc.signal(signal.SIGINT)
                self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())
                self.assertIn("Shutdown signal received.", proc.output())
            finally:
                for s in silent:
                    s.close()

    def test_restart_reexecutes_and_mining_goes_on(self):
        proc, api = start()
        with proc:
            self.assertEqual(api.raw("restart"), b"RESTART\0")
            mark = proc.mark()
            proc.wait_for(r"\] Attempting to restart quoxel 3\.3\.1", EXIT_TIMEOUT)
            proc.wait_for(r"\] Started quoxel 3\.3\.1", START_TIMEOUT, start=mark)
            api_client.wait_listening(proc, START_TIMEOUT, start=proc.last_index)
            self.assertIsNone(proc.proc.poll())
            # The new run mines and answers; its statistics start afresh.
            self.assertTrue(api_client.wait_until(
                lambda: api.json("summary").field("Accepted") >= 1, 30))
            self.assertEqual(api.raw("quit"), b"BYE\0")
            self.assertEqual(proc.wait_exit(EXIT_TIMEOUT), 0, proc.output())


if __name__ == "__main__":
    unittest.main()
