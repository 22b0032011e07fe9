"""The RPC API with live pools: fake getwork pools (fake_http) serve the
benchmark block and check every share on their own; pools added and
switched to through the API get the work and the shares, and the API's
counters match what the pools counted."""

import os
import shutil
import tempfile
import threading
import unittest

import api_client
import fake_http
import fake_stratum
import qxtest

FIXTURE = fake_stratum.load_fixture()
SESSION = FIXTURE["session"]
JOB_A = FIXTURE["jobs"]["a"]
# The known solutions of the stratum job, and the benchmark block's for the
# getwork pools.
HINTS = [s["hint"] for sols in JOB_A["solutions"].values() for s in sols] + [
    fake_http.BENCHMARK_HINT]

START_TIMEOUT = 60
WAIT = 45


class LivePools(unittest.TestCase):
    def pool(self, **kw):
        pool = fake_http.GetworkPool(**kw).start()
        self.addCleanup(pool.stop)
        return pool

    def miner(self, urls, extra=(), workdir=None):
        port = api_client.free_port()
        args = ["quoxel", "--log", "1", "--api-listen", "--api-port", str(port),
                "--api-allow", "W:127.0.0.1"] + list(extra)
        for url in urls:
            args += ["-o", url, "-u", "miner", "-p", "secret"]
        proc = qxtest.start_emu(args, qxtest.emu_config(chips=1, hints=HINTS), trace=False,
                                workdir=workdir)
        self.addCleanup(proc.close)
        # A loaded configuration file may name its own port.
        port = api_client.wait_listening(proc, START_TIMEOUT)
        return proc, api_client.ApiClient(port)

    def accepted_of(self, api, index):
        return api.json("pools").records[index]["Accepted"]

    def test_addpool_then_switchpool_moves_the_shares(self):
        first, second = self.pool(), self.pool()
        proc, api = self.miner([first.url])
        first.wait_shares(1, WAIT)
        reply = api.json("addpool", "%s,miner,secret" % second.url)
        self.assertEqual((reply.code, reply.msg), (55, "Added pool '%s'" % second.url))
        # The new pool is tested and comes alive.
        self.assertTrue(api_client.wait_until(
            lambda: api.json("pools").records[1]["Status"] == "Alive", WAIT))
        reply = api.json("switchpool", "1")
        self.assertEqual((reply.code, reply.msg),
                         (27, "Switching to pool 1:'%s'" % second.url))
        proc.wait_for(r"Switching to pool 1 %s" % second.url, WAIT)
        shares = second.wait_shares(2, WAIT)
        self.assertTrue(all(ok for _, ok, _ in shares), shares)
        pools = api.json("pools").records
        self.assertEqual([p["Priority"] for p in pools], [1, 0])
        self.assertTrue(api_client.wait_until(
            lambda: self.accepted_of(api, 1) >= 2, WAIT))
        # The API counts a share once its pool accepted it.
        for index, pool in ((0, first), (1, second)):
            counted = self.accepted_of(api, index)
            self.assertLessEqual(counted, len([s for s in pool.shares if s[1]]))
        self.assertEqual(api.raw("quit"), b"BYE\0")
        self.assertEqual(proc.wait_exit(30), 0, proc.output())

    def test_stratum_pool_added_and_switched_to(self):
        first = self.pool()
        stratum = fake_stratum.FakeStratumPool(job=JOB_A, extranonce1=SESSION["extranonce1"],
                                               extranonce2_size=SESSION["extranonce2_size"])
        self.addCleanup(stratum.stop)
        proc, api = self.miner([first.url])
        first.wait_shares(1, WAIT)
        self.assertEqual(api.json("addpool", "%s,miner,secret" % stratum.url).code, 55)
        stratum.wait_authorized(1, WAIT)
        self.assertEqual(api.json("switchpool", "1").code, 27)
        stratum.wait_submits(2, WAIT)
        self.assertTrue(all(share["valid"] for share in stratum.submits), stratum.submits)
        self.assertTrue(api_client.wait_until(
            lambda: self.accepted_of(api, 1) >= 1, WAIT))
        rec = api.json("pools").records[1]
        self.assertEqual((rec["URL"], rec["Has Stratum"], rec["Stratum Active"], rec["Status"]),
                         (stratum.url, True, True, "Alive"))
        self.assertNotEqual(rec["Stratum URL"], "")
        stats = api.json("stats").records
        self.assertEqual([r["ID"] for r in stats], ["BITFURY0", "POOL0", "POOL1"])
        self.assertGreater(stats[2]["Times Sent"], 0)

    def test_disable_current_pool_moves_to_the_other(self):
        first, second = self.pool(), self.pool()
        proc, api = self.miner([first.url, second.url])
        first.wait_shares(1, WAIT)
        reply = api.json("disablepool", "0")
        self.assertEqual(reply.code, 48)
        proc.wait_for(r"Switching to pool 1 %s" % second.url, WAIT)
        before = len(second.shares)
        second.wait_shares(before + 1, WAIT)
        self.assertEqual(api.json("pools").records[0]["Status"], "Disabled")
        self.assertEqual(api.json("disablepool", "1").code, 51)
        self.assertEqual(api.json("enablepool", "0").code, 47)
        # Pool 0 ranks higher: it is current again.
        proc.wait_for(r"Switching to pool 0 %s" % first.url, WAIT)
        reply = api.json("removepool", "1")
        self.assertEqual((reply.code, reply.msg), (68, "Removed pool 1:'%s'" % second.url))
        self.assertEqual([p["URL"] for p in api.json("pools").records], [first.url])
        count = len(first.shares)
        first.wait_shares(count + 1, WAIT)


    def test_saved_configuration_brings_back_the_same_pools(self):
        first, second = self.pool(), self.pool(user="bob", password="pw,1")
        workdir = tempfile.mkdtemp(prefix="qxe2e-")
        self.addCleanup(shutil.rmtree, workdir, True)
        proc, api = self.miner([first.url], workdir=workdir)
        first.wait_shares(1, WAIT)
        self.assertEqual(api.json("addpool", "%s,bob,pw\\,1" % second.url).code, 55)
        name = os.path.join(workdir, "saved.conf")
        self.assertEqual(api.json("save", name).code, 44)
        before = [(p["URL"], p["User"], p["Priority"]) for p in api.json("pools").records]
        self.assertEqual(api.raw("quit"), b"BYE\0")
        self.assertEqual(proc.wait_exit(30), 0, proc.output())

        shares = len(first.shares)
        proc2, api2 = self.miner([], extra=["-c", name], workdir=workdir)
        after = [(p["URL"], p["User"], p["Priority"]) for p in api2.json("pools").records]
        self.assertEqual(after, before)
        self.assertEqual(after[1][:2], (second.url, "bob"))
        # The saved password reaches the pool: it authorises and mines.
        first.wait_shares(shares + 1, WAIT)
        reply = api2.json("switchpool", "1")
        self.assertEqual(reply.code, 27)
        second.wait_shares(1, WAIT)


    def test_removed_stratum_pool_lets_go(self):
        # Under Load Balance every pool keeps its connection, so the
        # stratum pool's threads are busy with it when it is removed.
        first = self.pool()
        stratum = fake_stratum.FakeStratumPool(job=JOB_A, extranonce1=SESSION["extranonce1"],
                                               extranonce2_size=SESSION["extranonce2_size"])
        self.addCleanup(stratum.stop)
        proc, api = self.miner([first.url, stratum.url], extra=["--load-balance", "--debug"])
        stratum.wait_submits(1, WAIT)
        first.wait_shares(1, WAIT)
        # From now on the pool says nothing: the receive thread waits on
        # the open connection (up to 90 s) until the removal wakes it.
        stratum.silent = True
        self.assertFalse(stratum.last.closed)
        connections = len(stratum.connections)

        reply = api.json("removepool", "1")
        self.assertEqual((reply.code, reply.msg), (68, "Removed pool 1:'%s'" % stratum.url))
        # Its threads ended before the answer: the connection is closed and
        # nothing connects to the pool again while mining goes on.
        stratum.wait_for(lambda: stratum.last.closed, WAIT, "the connection closed")
        submits = len(stratum.submits)
        shares = len(first.shares)
        first.wait_shares(shares + 2, WAIT)
        self.assertEqual(len(stratum.connections), connections)
        self.assertEqual(len(stratum.submits), submits)
        self.assertNotIn("threads of removed pool", proc.output())
        self.assertEqual([p["URL"] for p in api.json("pools").records], [first.url])

    def test_client_that_asked_during_a_slow_removal_is_answered(self):
        # The removed pool's receive thread sleeps between reconnection
        # attempts (its pool stopped listening), a pause the removal does
        # not cut short, so the removal waits the whole release time for
        # it; a client accepted before it and asking while it runs passes
        # its read time-out meanwhile.
        other = self.pool()
        stratum = fake_stratum.FakeStratumPool(job=JOB_A, extranonce1=SESSION["extranonce1"],
                                               extranonce2_size=SESSION["extranonce2_size"])
        self.addCleanup(stratum.stop)
        proc, api = self.miner([other.url, stratum.url], extra=["--load-balance", "--debug"])
        stratum.wait_submits(1, WAIT)
        mark = proc.mark()
        stratum.stop()
        stratum.last.close()
        proc.wait_for(r"Pool 1 .*(failed to return work|not responding)", WAIT, start=mark)
        proc.wait_for(r"Initiate stratum failed", WAIT, start=proc.last_index + 1)
        waiting = api.connect()
        self.addCleanup(waiting.close)
        # Once this reply came, the server has taken the connection above.
        self.assertEqual(api.plain("version").code, 22)
        removal = {}
        remover = threading.Thread(
            target=lambda: removal.update(reply=api.json("removepool", "1")), daemon=True)
        remover.start()
        proc.wait_for(r"API: recv command: \(\d+\) '\{.*removepool", WAIT)
        waiting.sendall(b"version")
        raw = b""
        try:
            while not raw.endswith(b"\0"):
                chunk = waiting.recv(65536)
                if not chunk:
                    break
                raw += chunk
        except ConnectionResetError:
            pass  # closed unread: no reply
        remover.join(WAIT)
        self.assertEqual(removal["reply"].code, 68)
        self.assertIn("threads of removed pool", proc.output())
        self.assertTrue(raw.endswith(b"\0"), raw)
        self.assertEqual(api_client.Reply(raw[:-1].decode("utf-8"), False).code, 22)

if __name__ == "__main__":
    unittest.main()
