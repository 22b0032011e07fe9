"""scripts/check-layers on a planted tree: a copy of the script in a
temporary tree of its own, whose files hold the lines it must and must
not report, so that a rule that has gone blind fails here rather than
letting such a line into the real tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layers")
TIMEOUT = 60

# (line, reported) for a file of engine/: any variable's protocol member,
# and a pool's kind, are branches; comments, the pool record's declaration
# of its kind, members that only begin with the names, and texts are not.
ENGINE_LINES = [
    ("if (work->stratum)", True),
    ("bool s = copy->stratum;", True),
    ("return x->gbt ? 1 : 2;", True),
    ("if (item.stratum && !item.gbt)", True),
    ("if (works[i].gbt)", True),
    ("if (get_work()->stratum)", True),
    ("if (load_shared(pool->has_stratum))", True),
    ("bool t = cp->has_gbt;", True),
    ("int n = 0; // work->stratum is the table's business", False),
    ("\tbool has_stratum;", False),
    ("\tbool has_gbt;", False),
    ("const char *url = pool->stratum_url;", False),
    ("int port = pool->stratum_port_no;", False),
    ("opt(\"Do not redirect to a different getwork protocol (eg. stratum)\");", False),
    ("bool (*work_stale)(const struct work *work) = stratum_protocol.work_stale;", False),
]


class CheckLayers(unittest.TestCase):
    def run_on(self, files):
        """Runs the script on a tree of the given files (path: text); its
        status and the lines it reported."""
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, "scripts"))
            shutil.copy(SCRIPT, os.path.join(root, "scripts", "check-layers"))
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            done = subprocess.run([sys.executable, os.path.join(root, "scripts", "check-layers")],
                                  capture_output=True, text=True, timeout=TIMEOUT)
        return done.returncode, done.stdout.splitlines()

    def test_protocol_branches_in_the_engine_on_any_variable(self):
        text = "".join(line + "\n" for line, _ in ENGINE_LINES)
        status, out = self.run_on({"engine/planted.cpp": text})
        for n, (line, reported) in enumerate(ENGINE_LINES, 1):
            with self.subTest(line=line):
                fault = f"engine/planted.cpp:{n}: decides by pool protocol" \
                        " (a table operation should)"
                self.assertEqual(fault in out, reported, out)
        reported = sum(reported for _, reported in ENGINE_LINES)
        self.assertEqual(out[-1], f"{reported} line(s) against the layering", out)
        self.assertEqual(status, 1, out)

    def test_the_pool_side_may_ask_the_protocol(self):
        text = "".join(line + "\n" for line, reported in ENGINE_LINES if reported)
        status, out = self.run_on({"pool/planted.cpp": text, "drivers/planted.cpp": text})
        self.assertEqual(status, 0, out)

    def test_includes_point_down_or_sideways(self):
        status, out = self.run_on({
            "platform/low.h": '#include "support/util.h"\n',
            "engine/mid.cpp": '#include "support/util.h"\n#include "pool/protocols.h"\n',
            "drivers/side.cpp": '#include "api/api.h"\n#include "engine/mid.h"\n',
            "api/side.cpp": '#include "drivers/side.h"\n',
            "main.cpp": '#include "api/api.h"\n',
        })
        self.assertEqual(sorted(out[:-1]), [
            "engine/mid.cpp:2: includes pool/protocols.h from a higher layer",
            "platform/low.h:1: includes support/util.h from a higher layer",
        ], out)
        self.assertEqual(status, 1, out)

if __name__ == "__main__":
    unittest.main()
