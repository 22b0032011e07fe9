#!/usr/bin/env python3
"""Seeds for the pool reply fuzz targets, captured from the fake pools.

Starts the end-to-end fakes (tests/e2e/fake_http.py, fake_stratum.py) on
free local ports, speaks to them over real sockets as a miner would, and
writes what they answer in the form each target reads:

  http_reply/       the reply's status and header lines, a NUL, the body
  work/             the body of a getwork or getblocktemplate reply
  stratum_session/  the subscription answer, a NUL, the authorisation answer
  stratum_stream/   a 0 byte, then what the pool sends after the authorisation
  share_answer/     "s" and a stratum pool's answer to a share, or "g" / "t"
                    and a getwork / template pool's reply (as http_reply/)

usage: fuzz/capture_seeds.py [corpus dir]   (default: fuzz/corpus)
Existing seeds of the same names are overwritten; nothing else is touched.
"""

import json
import os
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import fake_http  # noqa: E402
import fake_stratum  # noqa: E402
from fake_http import Reply  # noqa: E402

GETWORK = {"method": "getwork", "params": [], "id": 0}
GBT = {"id": 0, "method": "getblocktemplate",
       "params": [{"capabilities": ["coinbasetxn", "workid", "coinbase/append"]}]}


def http_exchange(port, request):
    """(header lines with their line ends, body) of one POST."""
    body = json.dumps(request).encode()
    head = ("POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Basic bWluZXI6c2VjcmV0\r\n"
            "Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (port, len(body))).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=fake_http.WAIT) as sock:
        sock.sendall(head + body)
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    headers, _, payload = data.partition(b"\r\n\r\n")
    lines = [line + b"\r\n" for line in headers.split(b"\r\n")] + [b"\r\n"]
    return b"".join(lines), payload


def capture_http(out):
    """Replies of a getwork and a template pool, ordinary and scripted."""
    seeds = {}
    extra = {"X-Roll-Ntime": "expire=30", "X-Stratum": "stratum+tcp://127.0.0.1:3333"}
    with fake_http.GetworkPool(longpoll_path="/lp", extra_headers=extra) as pool:
        seeds["getwork"] = http_exchange(pool.port, GETWORK)
        # The benchmark data does not meet its target once the nonce is 0.
        share = {"method": "getwork", "params": [fake_http.BENCHMARK_DATA_HEX], "id": 1}
        seeds["share_rejected"] = http_exchange(pool.port, share)
        scripted = [
            ("error_object", Reply(error={"code": -1, "message": "no work"})),
            ("null_result", Reply(envelope=True)),
            ("no_result", Reply(body={"error": None, "id": 1})),
            ("not_json", Reply(body="<html>busy</html>")),
            ("roll_no", Reply(result=True, headers={"X-Roll-Ntime": "N"})),
            ("roll_yes", Reply(result=True, headers={"x-roll-ntime": "Y"})),
            ("blank_headers", Reply(result=True, headers=[("x-long-polling", "  /lp2  "),
                                                          ("X-Reject-Reason", "stale\tshare")])),
            ("twice", Reply(result=False, headers=[("X-Reject-Reason", "first"),
                                                   ("X-Reject-Reason", "second")])),
        ]
        for name, reply in scripted:
            pool.push(None, reply)
            seeds[name] = http_exchange(pool.port, GETWORK)
    with fake_http.TemplatePool(longpoll_path="/lp") as pool:
        seeds["template"] = http_exchange(pool.port, GBT)
        block = {"id": 0, "method": "submitblock", "params": ["00", {"workid": "w1"}]}
        seeds["block_rejected"] = http_exchange(pool.port, block)
    for name, (headers, body) in seeds.items():
        write(out, "http_reply", name, headers + b"\0" + body)


def capture_work(out):
    """Work reply bodies: getwork works and templates of several shapes."""
    seeds = {}
    with fake_http.GetworkPool(works=[
            (fake_http.BENCHMARK_DATA_HEX, fake_http.EASY_TARGET_HEX),
            (fake_http.with_prevhash(fake_http.BENCHMARK_DATA_HEX, 7), "00" * 32)]) as pool:
        seeds["getwork"] = http_exchange(pool.port, GETWORK)[1]
        seeds["getwork_other_block"] = http_exchange(pool.port, GETWORK)[1]
        work = json.loads(seeds["getwork"])
        work["result"]["midstate"] = "00" * 32
        seeds["getwork_midstate"] = json.dumps(work).encode()
    templates = {
        "template": fake_http.make_template(),
        "template_one_txn": fake_http.make_template(transactions=[b"\x01\x02\x03"]),
        "template_three_txns": fake_http.make_template(
            transactions=[bytes([i]) * (i + 1) for i in range(3)]),
        "template_no_workid": fake_http.make_template(workid=None),
        "template_odd_workid": fake_http.make_template(workid='w"1\\'),
        "template_empty_script": fake_http.make_template(script=b""),
    }
    for name, template in templates.items():
        with fake_http.TemplatePool(template=template) as pool:
            seeds[name] = http_exchange(pool.port, GBT)[1]
    submitold = dict(fake_http.make_template(), submitold=True)
    with fake_http.TemplatePool(template=submitold) as pool:
        seeds["template_submitold"] = http_exchange(pool.port, GBT)[1]
    with fake_http.TemplatePool(mutable=("coinbase/append",)) as pool:
        seeds["template_no_submit"] = http_exchange(pool.port, GBT)[1]
    for name, body in seeds.items():
        write(out, "work", name, body)


def stratum_exchange(pool):
    """The subscription answer and the authorisation answer, as lines."""
    with socket.create_connection(("127.0.0.1", pool.port), timeout=fake_http.WAIT) as sock:
        reader = sock.makefile("rb")
        sock.sendall(b'{"id": 0, "method": "mining.subscribe", "params": ["quoxel/3.3.1"]}\n')
        subscribed = reader.readline().rstrip(b"\n")
        sock.sendall(b'{"id": 1, "method": "mining.authorize", "params": ["miner", "x"]}\n')
        authorised = reader.readline().rstrip(b"\n")
        return subscribed, authorised


def capture_stratum(out):
    """Subscriptions and authorisations of pools set up differently."""
    setups = {
        "default": {},
        "no_session": {"session_id": None},
        "n2size_8": {"extranonce1": "f000000ff111111f", "extranonce2_size": 8},
        "n2size_2": {"extranonce1": "", "extranonce2_size": 2},
        "refused": {"auth_result": False},
    }
    for name, kw in setups.items():
        with fake_stratum.FakeStratumPool(**kw) as pool:
            sub, auth = stratum_exchange(pool)
        write(out, "stratum_session", name, sub + b"\0" + auth)

    # Answers a pool may send that the miner must refuse.
    odd = {
        "null_result": {"id": 0, "result": None, "error": None},
        "error": {"id": 0, "result": None, "error": [20, "Other/Unknown", None]},
        "n2size_17": {"id": 0, "result": [[], "08000002", 17], "error": None},
        "nonce1_odd": {"id": 0, "result": [[], "0800000", 4], "error": None},
        "single_pair": {"id": 0, "result": [["mining.notify", "s1"], "08000002", 4],
                        "error": None},
    }
    for name, answer in odd.items():
        with fake_stratum.FakeStratumPool() as pool:
            pool.handle_subscribe = (
                lambda conn, msg, answer=answer: conn.send(dict(answer, id=msg.get("id"))))
            sub, auth = stratum_exchange(pool)
        write(out, "stratum_session", name, sub + b"\0" + auth)


def pool_stream(pool, extra=()):
    """Everything a pool sends once authorised (and after the submits in
    extra, each answered), until it falls silent."""
    with socket.create_connection(("127.0.0.1", pool.port), timeout=fake_http.WAIT) as sock:
        reader = sock.makefile("rb")
        sock.sendall(b'{"id": 0, "method": "mining.subscribe", "params": ["quoxel/3.3.1"]}\n')
        reader.readline()
        sock.sendall(b'{"id": 1, "method": "mining.authorize", "params": ["miner", "x"]}\n')
        reader.readline()
        for line in extra:
            sock.sendall(line)
        sock.settimeout(0.5)
        data = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        return data


def submit_line(job_id, nonce2, nonce, ntime="504e86b9", id=2):
    return json.dumps({"params": ["miner", job_id, nonce2, ntime, nonce], "id": id,
                       "method": "mining.submit"}).encode() + b"\n"


def capture_stratum_stream(out):
    """The lines of pools that send jobs, and the answers to their shares."""
    fixture = fake_stratum.load_fixture()
    jobs = fixture["jobs"]
    fields = ("job_id", "prevhash", "coinb1", "coinb2", "merkle_branch", "version", "nbits",
              "ntime")
    for name, job in jobs.items():
        plain = {key: job[key] for key in fields}
        with fake_stratum.FakeStratumPool(job=plain) as pool:
            write(out, "stratum_stream", "job_" + name, b"\0" + pool_stream(pool))
    with fake_stratum.FakeStratumPool(job=None, difficulty=0.5) as pool:
        write(out, "stratum_stream", "difficulty_only", b"\0" + pool_stream(pool))

    # A solved share, one of too low a difficulty and one of no known job.
    job = jobs["a"]
    plain = {key: job[key] for key in fields}
    solved = job["solutions"]["01000000"][0]["nonce"]
    answers = {
        "accepted": submit_line("a1", "01000000", solved),
        "low_difficulty": submit_line("a1", "00000000", "00000000"),
        "no_job": submit_line("zz", "01000000", solved),
    }
    for name, line in answers.items():
        with fake_stratum.FakeStratumPool(job=plain) as pool:
            stream = pool_stream(pool, [line])
        answer = [text for text in stream.split(b"\n") if b'"result"' in text]
        write(out, "share_answer", "stratum_" + name, b"s" + answer[-1])


def capture_http_answers(out):
    """The replies of HTTP pools to a share and a block."""
    with fake_http.GetworkPool() as pool:
        share = {"method": "getwork", "params": [fake_http.BENCHMARK_DATA_HEX], "id": 1}
        headers, body = http_exchange(pool.port, share)
        write(out, "share_answer", "getwork_rejected", b"g" + headers + b"\0" + body)
        pool.push(None, Reply(result=False, headers=[("X-Reject-Reason", "stale, old\tjob")]))
        headers, body = http_exchange(pool.port, share)
        write(out, "share_answer", "getwork_reason", b"g" + headers + b"\0" + body)
        pool.push(None, Reply(result=True))
        headers, body = http_exchange(pool.port, share)
        write(out, "share_answer", "getwork_accepted", b"g" + headers + b"\0" + body)
    with fake_http.TemplatePool() as pool:
        # A header and a transaction count the pool reads, of no work it gave.
        block = {"id": 0, "method": "submitblock",
                 "params": ["00" * 80 + "01", {"workid": "other"}]}
        headers, body = http_exchange(pool.port, block)
        write(out, "share_answer", "template_rejected", b"t" + headers + b"\0" + body)
        pool.push(None, Reply(body={"id": 0, "result": None, "error": None}))
        headers, body = http_exchange(pool.port, block)
        write(out, "share_answer", "template_accepted", b"t" + headers + b"\0" + body)


def write(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    capture_http(out)
    capture_work(out)
    capture_stratum(out)
    capture_stratum_stream(out)
    capture_http_answers(out)


if __name__ == "__main__":
    main()
