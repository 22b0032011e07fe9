"""Reconnect requests that lead nowhere: a stratum pool that sends the
miner to an address where nothing answers, or to another pool that later
goes away, gets the miner back at the address it was configured with, and
every share found on the way is counted once."""

import time
import unittest

import api_client
import share_ledger
import test_stratum as base

JOB_A = base.JOB_A
HINTS = base.hints(JOB_A)
WAIT = 60
# The bound: back at the configured pool within a minute.
BACK_WITHIN = 60


def reconnect(pool, host=None, port=None):
    params = [p for p in (host, None if port is None else str(port)) if p is not None]
    pool.send({"id": None, "method": "client.reconnect", "params": params})


def mines_on(pool, connection):
    pool.wait_for(lambda: any(s["connection"] == connection for s in pool.submits), WAIT,
                  "a share on connection %d" % connection)


class BackToTheConfiguredPool(unittest.TestCase):
    def test_a_reconnect_to_a_dead_address_comes_back_within_a_minute(self):
        pool = base.start_pool()
        self.addCleanup(pool.stop)
        run = share_ledger.Run(self, [pool.url], HINTS)
        pool.wait_submits(1, WAIT)
        dead = api_client.free_port()  # nothing listens there
        mark = run.proc.mark()
        asked = time.monotonic()
        reconnect(pool, "127.0.0.1", dead)

        run.proc.wait_for(r"Reconnect requested from pool 0 to 127\.0\.0\.1:%d$" % dead, WAIT,
                          start=mark)
        run.proc.wait_for(r"Pool 0 cannot be reached at 127\.0\.0\.1:%d, back to "
                          r"127\.0\.0\.1:%d$" % (dead, pool.port), BACK_WITHIN, start=mark)
        pool.wait_authorized(2, BACK_WITHIN)
        self.assertLess(time.monotonic() - asked, BACK_WITHIN)
        mines_on(pool, 1)
        rec = run.api.json("pools").records[0]
        self.assertEqual((rec["Status"], rec["Stratum Active"], rec["Stratum URL"]),
                         ("Alive", True, "127.0.0.1"))
        run.finish()
        self.assertTrue(all(s["valid"] for s in pool.submits), pool.submits)

    def test_a_pool_moved_to_that_goes_away_gives_the_miner_back(self):
        home, other = base.start_pool(), base.start_pool()
        self.addCleanup(home.stop)
        self.addCleanup(other.stop)
        run = share_ledger.Run(self, [home.url], HINTS)
        home.wait_submits(1, WAIT)
        reconnect(home, "127.0.0.1", other.port)
        other.wait_authorized(1, WAIT)
        mines_on(other, 0)

        mark = run.proc.mark()
        other.stop()  # its connection closes, and nothing answers there again
        run.proc.wait_for(r"Pool 0 cannot be reached at 127\.0\.0\.1:%d, back to "
                          r"127\.0\.0\.1:%d$" % (other.port, home.port), BACK_WITHIN,
                          start=mark)
        home.wait_authorized(2, BACK_WITHIN)
        mines_on(home, 1)
        run.finish()


if __name__ == "__main__":
    unittest.main()
