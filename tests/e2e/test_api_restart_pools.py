""""save" then "restart" on the real program with pools on its command
line: the restart loads the saved default file beside the same command
line, and a pool that both name is one pool, in the place the command line
gave it. Pools added through the API come back from the file; one removed
through the API stays removed unless the command line names it again."""

import re
import unittest

import api_client
import fake_http
import qxtest

START_TIMEOUT = 60
EXIT_TIMEOUT = 30


class SaveAndRestart(unittest.TestCase):
    def setUp(self):
        self.first = fake_http.GetworkPool().start()
        self.addCleanup(self.first.stop)
        # The same server under another user is another pool.
        self.second_url = self.first.url
        port = api_client.free_port()
        args = ["quoxel", "--log", "1", "--api-listen", "--api-port", str(port),
                "--api-allow", "W:127.0.0.1",
                "-o", self.first.url, "-u", "miner", "-p", "secret",
                "-o", self.second_url, "-u", "other", "-p", "secret"]
        self.proc = qxtest.start_emu(
            args, qxtest.emu_config(chips=1, hints=[fake_http.BENCHMARK_HINT]), trace=False)
        self.addCleanup(self.proc.close)
        api_client.wait_listening(self.proc, START_TIMEOUT)
        self.api = api_client.ApiClient(port)

    def pools(self):
        return [(p["URL"], p["User"], p["Priority"]) for p in self.api.json("pools").records]

    def save_and_restart(self):
        """Saves to the default file and restarts; the new run's standard
        output up to its API's start."""
        reply = self.api.plain("save")
        self.assertEqual((reply.code, reply.msg),
                         (44, "Configuration saved to file 'quoxel.conf'"))
        mark = self.proc.mark()
        self.assertEqual(self.api.raw("restart"), b"RESTART\0")
        self.proc.wait_for(r"\] Started quoxel 3\.3\.1", START_TIMEOUT, start=mark)
        api_client.wait_listening(self.proc, START_TIMEOUT, start=self.proc.last_index)
        return "\n".join(t for s, t in self.proc.lines[mark:] if s == "out")

    def test_save_restart_keeps_each_pool_once(self):
        url = self.first.url
        both = [(url, "miner", 0), (url, "other", 1)]
        self.assertEqual(self.pools(), both)

        log = self.save_and_restart()
        self.assertEqual(self.pools(), both)
        self.assertEqual(self.api.plain("pools").msg, "2 Pool(s)")
        self.assertEqual(len(re.findall(r"\] Pool %s already configured, not added again"
                                        % re.escape(url), log)), 2, log)

        # A pool added through the API comes back from the file, once.
        added = "http://127.0.0.1:1"
        self.assertEqual(self.api.json("addpool", "%s,third,x" % added).code, 55)
        self.save_and_restart()
        self.assertEqual(self.pools(), both + [(added, "third", 2)])

        # Removed through the API and saved, it stays removed.
        self.assertEqual(self.api.json("removepool", "2").code, 68)
        self.save_and_restart()
        self.assertEqual(self.pools(), both)

        # Pool 1 is on the command line: the restart names it again, once.
        self.assertEqual(self.api.json("removepool", "1").code, 68)
        self.assertEqual(self.pools(), [(url, "miner", 0)])
        self.save_and_restart()
        self.assertEqual(self.pools(), both)

        self.assertEqual(self.api.raw("quit"), b"BYE\0")
        self.assertEqual(self.proc.wait_exit(EXIT_TIMEOUT), 0, self.proc.output())

    def test_addpool_a_saved_file_could_not_hold_is_refused(self):
        """A user or password that is not UTF-8 would be saved into a file
        that never loads again; it is refused, and what was saved loads."""
        before = self.pools()
        for param, field in [(b"http://127.0.0.1:1,u\xff,x", "user"),
                             (b"http://127.0.0.1:1,u,p\xc0\xaf", "password")]:
            mark = self.proc.mark()
            reply = api_client.Reply(self.api.text(b"addpool|" + param), False)
            self.assertEqual((reply.code, reply.msg),
                             (53, "Invalid addpool details 'the %s is not UTF-8 text'" % field))
            self.proc.wait_for(r"\] API addpool refused: its %s is not UTF-8 text" % field,
                               START_TIMEOUT, start=mark)
        self.assertEqual(self.pools(), before)
        # UTF-8 beyond ASCII is taken and comes back byte for byte.
        added = "http://127.0.0.1:1"
        self.assertEqual(self.api.json("addpool", "%s,m\u00fcller,\u20ac" % added).code, 55)
        log = self.save_and_restart()
        self.assertNotIn("JSON decode of file", log)
        self.assertEqual(self.pools(), before + [(added, "m\u00fcller", 2)])

        self.assertEqual(self.api.raw("quit"), b"BYE\0")
        self.assertEqual(self.proc.wait_exit(EXIT_TIMEOUT), 0, self.proc.output())


if __name__ == "__main__":
    unittest.main()
