"""Makes tests/e2e/fixtures/template_solutions.json: for each block template
the end-to-end tests serve (built by tests/e2e/fake_http.make_template with
the arguments below), the 76 header bytes of the work the miner builds with
each extranonce counter, and the nonces that solve them, found by
nonce_search. Run by hand when a template changes:

    python3 tests/tools/make_template_fixtures.py build/tests/tools/nonce_search [NAME...]

With names, only those templates are searched again; the others keep
what the file holds.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import fake_http  # noqa: E402

TEMPLATES = {
    "plain": ({}, 5),
    "transactions": ({"transactions": ["01" * 60, "02" * 70, "03" * 50], "workid": None}, 3),
}


PATH = os.path.join(HERE, "..", "e2e", "fixtures", "template_solutions.json")


def main(search, names):
    out = {}
    if names and os.path.exists(PATH):
        with open(PATH) as f:
            out = json.load(f)
    for name, (kwargs, counters) in TEMPLATES.items():
        if names and name not in names:
            continue
        template = fake_http.make_template(**kwargs)
        entry = {"template": kwargs, "counters": []}
        for counter in range(counters):
            header = fake_http.template_header(template, counter.to_bytes(4, "little"))[:76].hex()
            run = subprocess.run([search, "header", header], capture_output=True, text=True)
            solutions = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
            entry["counters"].append({"extranonce": counter, "header76": header,
                                      "solutions": solutions})
            print(name, counter, solutions, flush=True)
        out[name] = entry
    with open(PATH, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
