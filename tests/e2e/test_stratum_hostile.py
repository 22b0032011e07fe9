"""A stratum pool that misbehaves: each case of the table does one hostile
thing to a running miner, which must say why in its log and keep running
(its receive thread still answers a version request afterwards, on the
same connection or on the one it reconnected). The chips find nothing
here, so no share answer can land in the middle of a raw line."""

import json
import re
import signal
import unittest

import fake_stratum
import test_stratum as base

TIMEOUT = base.TIMEOUT
MIB = 1024 * 1024


def long_line(pool, proc):
    pool.send_raw("x" * (2 * MIB))
    return 2  # the miner reconnects


def nul_line(pool, proc):
    pool.send_raw(b'{"id": null, "method": "mining.set_difficulty", "params": [3]}\x00junk\n'
                  b'{"id": null, "method": "mining.set_difficulty", "params": [2]}\n')
    return 1


def bad_prevhash(pool, proc):
    pool.notify(dict(base.JOB_B, job_id="bad", prevhash="00ff"), clean=True)
    return 1


def bad_branch(pool, proc):
    pool.notify(dict(base.JOB_B, job_id="bad", merkle_branch=["abcd"]), clean=True)
    return 1


def bad_difficulty(pool, proc):
    pool.send({"id": None, "method": "mining.set_difficulty", "params": [-4]})
    return 1


def huge_difficulty(pool, proc):
    # Beyond every target: work is built with the hardest one, all zero.
    pool.send({"id": None, "method": "mining.set_difficulty", "params": [1e300]})
    pool.notify(dict(base.JOB_B, job_id="huge"), clean=True)
    return 1


def control_message(pool, proc):
    pool.send({"id": None, "method": "client.show_message", "params": ["a\u001b[31mb\rc"]})
    return 1


def refused_reauthorisation(pool, proc):
    pool.auth_result = False
    pool.last.close()
    # The refused session is closed by the miner, then it retries.
    pool.wait_for(lambda: len(pool.connections) >= 2 and pool.connections[1].closed,
                  TIMEOUT, "the refused connection closed by the miner")
    pool.auth_result = True
    return None  # no live session to ask until the 30 s retry


def bad_extranonce1(pool, proc):
    pool.extranonce1 = "zz00"
    pool.last.close()
    return None


def bad_extranonce2_size(pool, proc):
    pool.extranonce2_size = 17
    pool.last.close()
    return None


def reconnect_loop(pool, proc):
    original = pool.handle_authorize

    def authorize_then_reconnect(conn, msg):
        # Asked again before the answer: declined, and the answer still
        # completes the authorisation.
        conn.send({"id": None, "method": "client.reconnect", "params": []})
        original(conn, msg)

    pool.handle_authorize = authorize_then_reconnect
    pool.send({"id": None, "method": "client.reconnect", "params": []})
    proc.wait_for(r"Pool 0 asked to reconnect again within 5 seconds, not followed", TIMEOUT)
    return 2


# name, pool settings, action, log lines that must follow (regex)
CASES = [
    ("line over 1 MiB", {}, long_line,
     [r"Pool 0 sent a stratum line longer than 1048576 bytes, dropping the connection",
      r"Stratum connection to pool 0 interrupted"]),
    ("NUL byte", {}, nul_line,
     [r"Pool 0 sent a stratum line holding a NUL byte, dropped",
      r"Pool 0 difficulty changed to 2$"]),
    ("short prevhash", {}, bad_prevhash,
     [r"Pool 0 sent a mining.notify with a bad prevhash, job refused"]),
    ("short merkle branch", {}, bad_branch,
     [r"Pool 0 sent a mining.notify with a bad merkle branch, job refused"]),
    ("negative difficulty", {}, bad_difficulty, [r"Pool 0 sent a bad difficulty, ignored"]),
    ("difficulty 1e300", {}, huge_difficulty,
     [r"Pool 0 difficulty changed to 1\d{200}", r"Work job_id huge ",
      r"Generated target 0{64}$"]),
    ("control characters in a message", {}, control_message,
     [r"Pool 0 message: a\?\[31mb\?c$"]),
    ("refused authorisation", {}, refused_reauthorisation,
     [r"pool 0 JSON stratum auth failed: \["]),
    ("session id over 1024 characters", {"session_id": "s" * 1100}, lambda pool, proc: 1,
     [r"Pool 0 sent a session id over 1024 characters, not kept"]),
    ("bad extranonce1", {}, bad_extranonce1,
     [r"Pool 0 sent a bad extranonce1, subscription refused"]),
    ("extranonce2 size 17", {}, bad_extranonce2_size,
     [r"Pool 0 sent a bad extranonce2 size, subscription refused"]),
    ("endless reconnect requests", {}, reconnect_loop, []),
]


class HostileInputs(unittest.TestCase):
    def test_each_hostile_input_is_survived_and_explained(self):
        for name, settings, action, expected in CASES:
            with self.subTest(name):
                self.run_case(settings, action, expected)

    def run_case(self, settings, action, expected):
        with base.start_pool(**settings) as pool, \
                base.start_miner(pool, "--verbose", "--debug", hints=[]) as proc:
            pool.wait_authorized(1, TIMEOUT)
            base.version_request(pool, 100)
            sessions = action(pool, proc)
            for pattern in expected:
                proc.wait_for(pattern, TIMEOUT)
            if sessions:
                pool.wait_authorized(sessions, TIMEOUT)
                base.version_request(pool, 101)
            self.assertIsNone(proc.proc.poll(), proc.output())
            proc.signal(signal.SIGINT)
            self.assertEqual(proc.wait_exit(TIMEOUT), 0, proc.output())


class Credentials(unittest.TestCase):
    def test_odd_user_names_are_escaped_and_the_dump_masks_the_password(self):
        with base.start_pool() as pool:
            args = ["quoxel", "-T", "-o", pool.url, "-u", 'we"ird\\user', "-p", "s3cret!",
                    "--protocol-dump", "--debug"]
            with base.qxtest.start_emu(args, base.qxtest.emu_config(chips=1), trace=False) as proc:
                pool.wait_authorized(1, TIMEOUT)
                auth = pool.requests("mining.authorize")[0]
                self.assertEqual(auth["params"], ['we"ird\\user', "s3cret!"])
                proc.wait_for(r'SEND: .*mining\.authorize.*"\*\*\*\*\*\*\*\*"', TIMEOUT)
                proc.signal(signal.SIGINT)
                self.assertEqual(proc.wait_exit(TIMEOUT), 0, proc.output())
                self.assertNotIn("s3cret!", proc.output())


class Framing(unittest.TestCase):
    """Lines as the pool's segments cut them."""

    def test_lines_in_one_segment_and_a_line_in_pieces(self):
        with base.start_pool() as pool, base.start_miner(pool, "--verbose", hints=[]) as proc:
            pool.wait_authorized(1, TIMEOUT)
            two = ('{"id": null, "method": "client.show_message", "params": ["one"]}\n'
                   '{"id": null, "method": "client.show_message", "params": ["two"]}\n')
            pool.send_raw(two)
            proc.wait_for(r"Pool 0 message: one$", TIMEOUT)
            proc.wait_for(r"Pool 0 message: two$", TIMEOUT)
            line = '{"id": null, "method": "client.show_message", "params": ["pieces"]}\n'
            for i in range(0, len(line), 7):
                pool.send_raw(line[i:i + 7])
            proc.wait_for(r"Pool 0 message: pieces$", TIMEOUT)
            self.assertEqual(len(pool.connections), 1)
            proc.signal(signal.SIGINT)
            self.assertEqual(proc.wait_exit(TIMEOUT), 0, proc.output())

    def test_a_pool_that_closes_mid_line_is_reconnected(self):
        with base.start_pool() as pool, base.start_miner(pool, "--debug", hints=[]) as proc:
            pool.wait_authorized(1, TIMEOUT)
            mark = proc.mark()
            pool.send_raw('{"id": null, "method": "client.show_')
            pool.last.close()
            proc.wait_for(r"Socket closed waiting in recv_line", TIMEOUT, start=mark)
            proc.wait_for(r"Stratum connection to pool 0 interrupted", TIMEOUT, start=mark)
            pool.wait_authorized(2, TIMEOUT)
            base.version_request(pool, 7)
            proc.signal(signal.SIGINT)
            self.assertEqual(proc.wait_exit(TIMEOUT), 0, proc.output())

    def test_a_pause_of_over_a_second_inside_a_line_fails_the_connection(self):
        with base.start_pool() as pool, base.start_miner(pool, "--debug", hints=[]) as proc:
            pool.wait_authorized(1, TIMEOUT)
            # Everything sent so far is read: the half line comes in a
            # segment of its own, and then nothing more.
            base.version_request(pool, 9)
            mark = proc.mark()
            pool.send_raw('{"id": null, "method": "client.show_')
            proc.wait_for(r"Failed to recv sock in recv_line", TIMEOUT, start=mark)
            proc.wait_for(r"Stratum connection to pool 0 interrupted", TIMEOUT, start=mark)
            pool.wait_authorized(2, TIMEOUT)
            proc.signal(signal.SIGINT)
            self.assertEqual(proc.wait_exit(TIMEOUT), 0, proc.output())


if __name__ == "__main__":
    unittest.main()
