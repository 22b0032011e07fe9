"""Shared set-up of the HTTP pool end-to-end tests: the real program on an
emulated stick against fake HTTP pools (fake_http), with bounded waits."""

import os
import re
import signal
import unittest

import fake_http
import qxtest

GETWORK_REQ = b'{"method": "getwork", "params": [], "id":0}\n'
GBT_REQ = (b'{"id": 0, "method": "getblocktemplate", "params": [{"capabilities": '
           b'["coinbasetxn", "workid", "coinbase/append"]}]}\n')
WAIT = 45      # seconds for anything the program does after start-up
EXIT_WAIT = 30


def share_data(data_hex, nonce_hex="7d188bef"):
    """Getwork data with the header nonce filled in."""
    return data_hex[:152] + nonce_hex + data_hex[160:]


class HttpCase(unittest.TestCase):
    """Starts pools and the miner; everything started is stopped at the end."""

    def pool(self, cls=fake_http.GetworkPool, **kw):
        pool = cls(**kw).start()
        self.addCleanup(pool.stop)
        return pool

    def miner(self, urls, extra=(), chips=1, user="miner", password="secret", cfg=None):
        args = ["quoxel"]
        for url in urls:
            args += ["-o", url, "-u", user, "-p", password]
        args += list(extra)
        proc = qxtest.start_emu(args, cfg or qxtest.emu_config(chips=chips), trace=False)
        self.addCleanup(proc.close)
        return proc

    def stop(self, proc):
        """SIGINT and an orderly exit with status 0."""
        proc.signal(signal.SIGINT)
        self.assertEqual(proc.wait_exit(EXIT_WAIT), 0, proc.output())

    def share_log(self, proc, name):
        with open(os.path.join(proc.workdir, name), encoding="utf-8") as log:
            return [line.rstrip("\n").split(",") for line in log]

    def count_lines(self, proc, pattern, stream="out"):
        regex = re.compile(pattern)
        return len([line for line in proc.output(stream).split("\n") if regex.search(line)])
