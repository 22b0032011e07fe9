#!/usr/bin/env python3
"""Fills tests/e2e/fixtures/stratum_jobs.json with solutions found offline.

Run by hand, never by the tests (each search takes about a minute):

    python3 tests/tools/make_stratum_fixtures.py build/tests/tools/nonce_search \
        [JOB:EXTRANONCE2 ...]

Without JOB:EXTRANONCE2 arguments it searches every (job, extranonce2) pair
of the file that has no "solutions" entry yet. A pair whose nonce range
holds no solution is recorded with an empty list, so it is not searched
again. The file format is described in tests/e2e/fixtures/README.md.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "e2e", "fixtures", "stratum_jobs.json")


def search(tool, session, job, nonce2):
    argv = [tool, "-j", os.environ.get("QX_SEARCH_THREADS", "8"), "stratum",
            job["version"], job["prevhash"], job["coinb1"], session["extranonce1"],
            nonce2, job["coinb2"], job["ntime"], job["nbits"]] + job["merkle_branch"]
    out = subprocess.run(argv, stdout=subprocess.PIPE, text=True, check=False).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def main():
    tool = sys.argv[1]
    wanted = [tuple(a.split(":")) for a in sys.argv[2:]]
    with open(FIXTURE, encoding="utf-8") as inp:
        fixture = json.load(inp)
    session = fixture["session"]
    for name, job in fixture["jobs"].items():
        solutions = job.setdefault("solutions", {})
        for nonce2 in job["extranonce2"]:
            if wanted and (name, nonce2) not in wanted:
                continue
            if not wanted and nonce2 in solutions:
                continue
            print("searching job %s extranonce2 %s" % (name, nonce2), flush=True)
            solutions[nonce2] = search(tool, session, job, nonce2)
            print("  %s" % solutions[nonce2], flush=True)
            with open(FIXTURE, "w", encoding="utf-8") as out:
                json.dump(fixture, out, indent=1)
                out.write("\n")


if __name__ == "__main__":
    main()
