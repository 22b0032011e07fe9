"""Block-template pools end to end: the template probe and request byte for
byte, a share found on template work whose "submitblock" the pool takes
apart and accepts by the block rules, its body with and without a work id,
a rejection with its reason, and templates the miner must refuse without
stopping."""

import json
import os
import unittest

import fake_http
import qxtest
from fake_http import Reply
from http_case import GBT_REQ, WAIT, HttpCase

# tests/e2e/fixtures/template_solutions.json: for templates built by
# fake_http.make_template, the 76 header bytes of the work with each
# extranonce counter and the nonces that solve them (tests/tools/nonce_search).
with open(os.path.join(os.path.dirname(__file__), "fixtures", "template_solutions.json")) as f:
    FIXTURES = json.load(f)


def hints(name):
    return [int(s["hint"]) for c in FIXTURES[name]["counters"] for s in c["solutions"]]


class FixtureCheck(unittest.TestCase):
    def test_fixture_headers_are_those_of_the_templates(self):
        for name, fixture in FIXTURES.items():
            template = fake_http.make_template(**fixture["template"])
            for counter in fixture["counters"]:
                header = fake_http.template_header(template, counter["extranonce"].to_bytes(4, "little"))
                self.assertEqual(header[:76].hex(), counter["header76"], name)


class TemplateMining(HttpCase):
    def start(self, name, extra=(), **kw):
        template = fake_http.make_template(**FIXTURES[name]["template"])
        pool = self.pool(fake_http.TemplatePool, template=template, **kw)
        cfg = qxtest.emu_config(chips=1, hints=hints(name))
        return pool, self.miner([pool.url], list(extra), cfg=cfg)

    def test_share_accepted_by_the_block_rules(self):
        pool, proc = self.start("plain", ["--shares", "1"])
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        self.assertEqual(pool.requests[0].body, GBT_REQ)
        self.assertEqual(pool.requests[1].body, GBT_REQ)
        blocks = pool.blocks
        self.assertEqual([(ok, reason) for _, ok, reason, _ in blocks], [(True, None)], blocks)
        params, _, _, extranonce = blocks[0]
        self.assertEqual(params[1], {"workid": "w1"})
        req = pool.wait_request(lambda r: r.rpc_method == "submitblock", timeout=1)
        self.assertTrue(req.body.startswith(b'{"id": 0, "method": "submitblock", "params": ["'))
        self.assertTrue(req.body.endswith(b'", {"workid": "w1"}]}\n'), req.body)
        # The miner's extranonce: one of its counters, little-endian.
        counters = [c["extranonce"] for c in FIXTURES["plain"]["counters"]]
        self.assertIn(int.from_bytes(extranonce, "little"), counters)
        self.assertRegex(proc.output("out"), r"Accepted [0-9a-f]{8} Diff [0-9.]+/1 BITFURY 0 ")

    def test_long_poll_with_the_templates_id(self):
        pool, proc = self.start("plain")
        proc.wait_for(r"GBT longpoll ID activated for %s$" % pool.url, WAIT)
        pool.wait_longpoll_held(timeout=WAIT)
        lp = pool.wait_request(pool.is_longpoll, timeout=1)
        self.assertEqual(lp.body, GBT_REQ[:-4] + b', "longpollid": "lp1"}]}\n')
        self.stop(proc)

    def test_block_with_transactions_and_no_work_id(self):
        pool, proc = self.start("transactions", ["--shares", "1"])
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        self.assertEqual([ok for _, ok, _, _ in pool.blocks], [True], pool.blocks)
        req = pool.wait_request(lambda r: r.rpc_method == "submitblock", timeout=1)
        self.assertTrue(req.body.endswith(b'", {}]}\n'), req.body)
        # header, then four transactions counted in one byte, then the coinbase
        self.assertEqual(req.body[47 + 160:47 + 162], b"04")

    def test_rejected_block_shows_the_pools_reason(self):
        pool, proc = self.start("plain", ["--sharelog", "shares.csv"])
        pool.push("submitblock", Reply(body={"id": 0, "result": "bad-cb-height", "error": None}))
        proc.wait_for(r"Rejected [0-9a-f]{8} Diff [0-9.]+/1 BITFURY 0  \(bad-cb-height\)", WAIT)
        self.stop(proc)
        log = self.share_log(proc, "shares.csv")
        self.assertEqual(log[0][1], "reject:bad-cb-height")

    def test_pool_without_submit_coinbase_stays_getwork(self):
        pool = self.pool(fake_http.TemplatePool, mutable=["coinbase/append"])
        proc = self.miner([pool.url], ["--debug"])
        proc.wait_for(r"No GBT coinbase \+ append support found, using getwork protocol", WAIT)
        req = pool.wait_request(lambda r: r.rpc_method == "getwork", timeout=WAIT)
        self.assertEqual(req.body, b'{"method": "getwork", "params": [], "id":0}\n')
        self.stop(proc)


# Templates the miner refuses: it says why, keeps the pool's last good
# template and goes on mining it.
BAD_TEMPLATES = [
    ("expires zero", {"expires": 0}, r"JSON failed to decode GBT"),
    ("no longpollid", {"longpollid": None}, r"JSON failed to decode GBT"),
    ("previousblockhash short", {"previousblockhash": "00ff"},
     r"Pool 0 block template refused: previousblockhash is not 64 hex digits"),
    ("bits not hex", {"bits": "zzzzzzzz"}, r"Pool 0 block template refused: bits is not 8 hex digits"),
    ("coinbase too short", {"coinbasetxn": {"data": "0100"}},
     r"Pool 0 block template refused: coinbasetxn too short or of odd length"),
    ("coinbase script past its end", {"coinbasetxn": {"data": "01000000" "01" + "00" * 36 + "ff" + "00"}},
     r"Pool 0 block template refused: coinbasetxn script length out of range"),
    ("transaction without data", {"transactions": [{"hash": "00"}]},
     r"Pool 0 block template refused: a transaction without even-length hex data"),
    ("transaction odd hex", {"transactions": [{"data": "abc"}]},
     r"Pool 0 block template refused: a transaction without even-length hex data"),
]


class BadTemplates(HttpCase):
    def test_each_bad_template_from_a_long_poll_is_refused(self):
        template = fake_http.make_template(**FIXTURES["plain"]["template"])
        for name, change, text in BAD_TEMPLATES:
            with self.subTest(name):
                pool = self.pool(fake_http.TemplatePool, template=template)
                proc = self.miner([pool.url], [], cfg=qxtest.emu_config(chips=1, hints=hints("plain")))
                pool.wait_longpoll_held(timeout=WAIT)
                bad = dict(template)
                for key, value in change.items():
                    if value is None:
                        bad.pop(key, None)
                    else:
                        bad[key] = value
                bad["mutable"] = ["coinbase/append", "submit/coinbase"]
                before = len(pool.blocks)
                pool.release_longpoll(Reply(result=bad))
                proc.wait_for(text, WAIT)
                proc.wait_for(r"Could not convert longpoll data to work", WAIT)
                # The old template still gives work that the pool accepts.
                pool.wait_blocks(before + 1, timeout=WAIT)
                self.assertTrue(all(ok for _, ok, _, _ in pool.blocks), pool.blocks)
                self.stop(proc)


if __name__ == "__main__":
    unittest.main()
