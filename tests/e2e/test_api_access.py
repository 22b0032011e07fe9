"""Who may talk to the RPC API: the listen address and the local read-only
mode, "--api-allow" entries with addresses, masks and groups (clients on
other loopback addresses stand in for other hosts), "--api-network",
"--api-groups" and their faults, and clients that are dropped without a
reply."""

import socket
import unittest

import api_client
import qxtest

START_TIMEOUT = 60


def start(extra):
    port = api_client.free_port()
    proc = qxtest.start_emu(["quoxel", "--benchmark", "--log", "1", "--api-listen",
                             "--api-port", str(port)] + list(extra), trace=False)
    return proc, port


class LocalReadMode(unittest.TestCase):
    def test_local_clients_read_only(self):
        proc, port = start([])
        with proc:
            proc.wait_for(r"API running in local read access mode on port %d " % port,
                          START_TIMEOUT)
            api = api_client.ApiClient(port)
            self.assertEqual(api.plain("summary").code, 11)
            for command in ("privileged", "quit", "save", "addpool", "debug"):
                reply = api.json(command, "x")
                self.assertEqual(reply.code, 45, command)
                self.assertEqual(reply.msg, "Access denied to '%s' command" % command)
            # Bound to 127.0.0.1 only: another loopback address finds nothing.
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.2", port), timeout=5).close()
            # Mining went on, and nothing was saved.
            self.assertEqual(api.plain("summary").code, 11)


class AllowList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.port = start([
            "--api-groups", "A:version:summary,B:*:save",
            "--api-allow", "bad,W:127.0.0.3,A:127.0.0.5,b:127.0.0.6,R:127.0.0.0/30,"
                           "Q:127.0.1.0/24"])
        try:
            cls.proc.wait_for(r"API running in IP access mode on port %d " % cls.port,
                              START_TIMEOUT)
        except BaseException:
            cls.proc.close(check=False)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.proc.close()

    def client(self, source):
        return api_client.ApiClient(self.port, host=source, source=source)

    def test_groups_by_address(self):
        cases = [
            # source, command, expected code
            ("127.0.0.3", "privileged", 46),
            ("127.0.0.3", "pools", 7),
            ("127.0.0.2", "privileged", 45),
            ("127.0.0.2", "pools", 7),
            ("127.0.0.1", "summary", 11),
            ("127.0.0.5", "version", 22),
            ("127.0.0.5", "summary", 11),
            ("127.0.0.5", "pools", 45),
            ("127.0.0.6", "pools", 7),
            ("127.0.0.6", "privileged", 45),
            ("127.0.1.77", "pools", 7),
            ("127.0.1.77", "privileged", 45),
        ]
        for source, command, code in cases:
            for reply in self.client(source).both(command):
                with self.subTest(source=source, command=command, json=reply.isjson):
                    self.assertEqual(reply.code, code)

    def test_check_answers_for_the_clients_group(self):
        for source, access in (("127.0.0.3", "Y"), ("127.0.0.2", "N"), ("127.0.0.6", "Y")):
            rec = dict(self.client(source).plain("check", "save").records[0])
            self.assertEqual(rec["Access"], access, source)

    def test_unlisted_client_dropped_without_reply(self):
        for source in ("127.0.0.4", "127.0.0.9", "127.0.2.1"):
            self.assertEqual(self.client(source).raw("version"), b"", source)
        # The server goes on with the next connection.
        self.assertEqual(self.client("127.0.0.3").plain("version").code, 22)


class NetworkMode(unittest.TestCase):
    def test_any_address_reads(self):
        proc, port = start(["--api-network"])
        with proc:
            proc.wait_for(r"API running in UNRESTRICTED read access mode on port %d " % port,
                          START_TIMEOUT)
            api = api_client.ApiClient(port, host="127.0.0.7", source="127.0.0.7")
            self.assertEqual(api.plain("pools").code, 7)
            self.assertEqual(api.plain("privileged").code, 45)


class NoValidAllowEntry(unittest.TestCase):
    def test_api_off_mining_on(self):
        proc, port = start(["--api-allow", "0.0.0.0/0,1.2.3.4/33,256.1.1.1"])
        with proc:
            proc.wait_for(r"API not running \(no valid IPs specified\) - API will not be "
                          r"available", START_TIMEOUT)
            proc.wait_for(r"\| A:\d+  R:\d+  HW:\d+", START_TIMEOUT, stream="out")
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()


class GroupFaults(unittest.TestCase):
    def test_faults_end_the_program_before_mining(self):
        cases = [
            ("AB:version", "API invalid group name 'AB'"),
            ("1:pools", "API invalid group name '1'"),
            ("w:pools", "API group name can't be 'W'"),
            ("A:pools,a:summary", "API duplicate group name 'a'"),
            ("A:nosuch", "API unknown command 'nosuch' in group 'A'"),
        ]
        for setting, text in cases:
            with self.subTest(setting=setting):
                proc, _ = start(["--api-groups", setting])
                with proc:
                    status = proc.wait_exit(30)
                    self.assertEqual(status, 1, proc.output())
                    self.assertIn(text, proc.output())
                    self.assertNotIn("BITFURY0", proc.output())

    def test_faults_found_without_api_listen(self):
        # The texts are checked when options are read, API or not.
        proc = qxtest.start_emu(["quoxel", "--benchmark", "--api-groups", "R:pools"],
                                trace=False)
        with proc:
            self.assertEqual(proc.wait_exit(30), 1, proc.output())
            self.assertIn("API group name can't be 'R'", proc.output())


if __name__ == "__main__":
    unittest.main()
