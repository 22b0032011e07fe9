"""A fake stratum pool for end-to-end tests (standard library only).

It speaks the public stratum protocol over TCP: one JSON text per line.
Start one with FakeStratumPool() (or several with start_pools(n)), give
the miner pool.url, and read what the pool received: pool.lines (every
line, with the connection it came on), pool.requests(method), and
pool.submits (every "mining.submit", each checked by the pool itself).

Default behaviour, which a test changes through the attributes below or by
replacing the handle_* methods:
  - "mining.subscribe" is answered with a session id, the extranonce1 and
    the extranonce2 size; "mining.authorize" with true;
  - after a successful authorisation the pool sends its difficulty
    ("mining.set_difficulty") and, when it has one, its job with the
    clean flag set;
  - each "mining.submit" is checked and answered true or false; one the
    pool has already accepted (the same job id, extranonce2, ntime and
    nonce on the same connection) is refused as "duplicate", as a real
    pool refuses it. A job sent again on a connection counts as a job of
    its own, so a share of it is accepted once per time it was sent.

The share check follows the public rules and uses only hashlib: the
coinbase is coinb1 + extranonce1 + extranonce2 + coinb2, the merkle root
is folded from its double SHA-256 with each branch, the header is the
version, the previous hash with each 4-byte word reversed, the root, ntime,
nbits and the submitted nonce (the 32-bit words little-endian), and its
double SHA-256, read as a little-endian number, must not be above the
target of the difficulty in force when the job was sent.

Jobs are dicts with the keys of tests/e2e/fixtures/stratum_jobs.json
(job_id, prevhash, coinb1, coinb2, merkle_branch, version, nbits, ntime);
load_fixture() reads that file.
"""

import collections
import hashlib
import json
import os
import socket
import threading
import time

DIFF1_TARGET = 0xFFFF << 208
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                       "stratum_jobs.json")


def load_fixture():
    """The committed jobs with their known solutions."""
    with open(FIXTURE, encoding="utf-8") as inp:
        return json.load(inp)


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def merkle_root(coinbase, branches):
    root = sha256d(coinbase)
    for branch in branches:
        root = sha256d(root + bytes.fromhex(branch))
    return root


def le_word(hex_text):
    return bytes.fromhex(hex_text)[::-1]


def header_of(job, extranonce1, extranonce2, ntime, nonce):
    """The 80-byte header of a share, by the public rules."""
    coinbase = bytes.fromhex(job["coinb1"] + extranonce1 + extranonce2 + job["coinb2"])
    root = merkle_root(coinbase, job["merkle_branch"])
    prev = bytes.fromhex(job["prevhash"])
    prev = b"".join(prev[i:i + 4][::-1] for i in range(0, 32, 4))
    return le_word(job["version"]) + prev + root + le_word(ntime) + le_word(job["nbits"]) + \
        le_word(nonce)


def share_difficulty(header):
    value = int.from_bytes(sha256d(header), "little")
    return DIFF1_TARGET / value if value else float("inf")


def target_of(difficulty):
    return int(DIFF1_TARGET / difficulty)


def notify_params(job, clean):
    return [job["job_id"], job["prevhash"], job["coinb1"], job["coinb2"],
            list(job["merkle_branch"]), job["version"], job["nbits"], job["ntime"], clean]


class Connection:
    """One accepted connection: its socket and what came over it."""

    def __init__(self, pool, sock, number):
        self.pool = pool
        self.sock = sock
        self.number = number
        self.extranonce1 = pool.extranonce1
        self.difficulty = pool.difficulty
        self.jobs = {}  # job_id -> (job, difficulty when it was sent)
        self.sent = collections.Counter()  # job_id -> times sent
        self.accepted = collections.Counter()  # (job_id, extranonce2, ntime, nonce) -> accepted
        self.subscribed = False
        self.authorized = False
        self.closed = False
        self._send_lock = threading.Lock()

    def send_raw(self, data):
        """Bytes as they are, no newline added; False once the peer is gone."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        with self._send_lock:
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def send(self, obj):
        """One JSON text and its newline."""
        return self.send_raw(json.dumps(obj) + "\n")

    def notify(self, job, clean=True):
        self.jobs[job["job_id"]] = (job, self.difficulty)
        self.sent[job["job_id"]] += 1
        return self.send({"id": None, "method": "mining.notify",
                          "params": notify_params(job, clean)})

    def set_difficulty(self, difficulty):
        self.difficulty = difficulty
        return self.send({"id": None, "method": "mining.set_difficulty",
                          "params": [difficulty]})

    def close(self):
        """Close from the pool's side."""
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class FakeStratumPool:
    """A scripted stratum pool on a free port of 127.0.0.1 (or of host)."""

    def __init__(self, job=None, extranonce1="08000002", extranonce2_size=4,
                 session_id="fake-session-1", difficulty=1, auth_result=True,
                 silent=False, host="127.0.0.1"):
        self.job = job
        self.extranonce1 = extranonce1
        self.extranonce2_size = extranonce2_size
        self.session_id = session_id
        self.difficulty = difficulty
        self.auth_result = auth_result
        self.silent = silent  # accept connections, read, never answer
        self.accept_shares = True
        self.lines = []        # (connection number, line text)
        self.submits = []      # dicts, see check_submit
        self.connections = []
        self.cond = threading.Condition()
        self.host = host  # "::1" for an IPv6 pool
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._stopping = False
        self._threads = []
        accept = threading.Thread(target=self._accept_loop, daemon=True)
        accept.start()
        self._threads.append(accept)

    @property
    def url(self):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "stratum+tcp://%s:%d" % (host, self.port)

    # ---- what the pool received ----
    def requests(self, method):
        """Parsed requests of one method, in arrival order."""
        out = []
        with self.cond:
            for _, text in self.lines:
                try:
                    msg = json.loads(text)
                except ValueError:
                    continue
                if isinstance(msg, dict) and msg.get("method") == method:
                    out.append(msg)
        return out

    def wait_for(self, predicate, timeout, what="condition"):
        """Wait until predicate() is true (checked on every event)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                result = predicate()
                if result:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("fake pool: no %s within %ss; received:\n%s" % (
                        what, timeout, "\n".join("%d: %s" % l for l in self.lines)))
                self.cond.wait(min(left, 0.5))

    def wait_connections(self, count, timeout):
        return self.wait_for(lambda: len(self.connections) >= count, timeout,
                             "%d connections" % count)

    def wait_authorized(self, count, timeout):
        return self.wait_for(lambda: sum(c.authorized for c in self.connections) >= count,
                             timeout, "%d authorisations" % count)

    def wait_submits(self, count, timeout):
        return self.wait_for(lambda: len(self.submits) >= count, timeout,
                             "%d submits" % count)

    @property
    def last(self):
        """The newest connection."""
        with self.cond:
            return self.connections[-1]

    # ---- pool actions on the newest connection ----
    def notify(self, job, clean=True):
        return self.last.notify(job, clean)

    def set_difficulty(self, difficulty):
        self.difficulty = difficulty
        return self.last.set_difficulty(difficulty)

    def send(self, obj):
        return self.last.send(obj)

    def send_raw(self, data):
        return self.last.send_raw(data)

    def stop(self):
        """Stops listening (a connection attempt is refused from now on)
        and closes every connection."""
        self._stopping = True
        try:
            # A close alone leaves the socket listening while the accept
            # thread waits in it; the shutdown wakes that thread.
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self._listener.close()
        except OSError:
            pass
        for conn in list(self.connections):
            if not conn.closed:
                conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # ---- default handlers; tests may replace them ----
    def handle_subscribe(self, conn, msg):
        if self.silent:
            return
        conn.subscribed = True
        sid = self.session_id
        subs = [["mining.set_difficulty", sid], ["mining.notify", sid]] if sid else []
        conn.send({"id": msg.get("id"), "result": [subs, conn.extranonce1,
                                                   self.extranonce2_size], "error": None})

    def handle_authorize(self, conn, msg):
        if self.silent:
            return
        if self.auth_result:
            conn.send({"id": msg.get("id"), "result": True, "error": None})
            conn.authorized = True
            self.after_authorize(conn)
        else:
            conn.send({"id": msg.get("id"), "result": False,
                       "error": [24, "Unauthorized worker", None]})

    def after_authorize(self, conn):
        conn.set_difficulty(self.difficulty)
        if self.job:
            conn.notify(self.job, True)

    def handle_submit(self, conn, msg):
        share = self.check_submit(conn, msg)
        with self.cond:
            if share["valid"] and conn.accepted[share["key"]] >= conn.sent[share["job_id"]]:
                share["valid"], share["reason"] = False, "duplicate"
            elif share["valid"] and self.accept_shares and not self.silent:
                conn.accepted[share["key"]] += 1
            self.submits.append(share)
            self.cond.notify_all()
        if self.silent:
            return
        if share["valid"] and self.accept_shares:
            conn.send({"id": msg.get("id"), "result": True, "error": None})
        else:
            conn.send({"id": msg.get("id"), "result": False,
                       "error": [23, share["reason"] or "Refused", None]})

    def handle_other(self, conn, msg):
        """A line that is no request we know (for example an answer)."""

    # ---- the pool's own share check ----
    def check_submit(self, conn, msg):
        """A dict: the submit's fields, its difficulty and the verdict."""
        params = msg.get("params") or []
        share = {"connection": conn.number, "id": msg.get("id"), "params": params,
                 "valid": False, "reason": None, "share_diff": 0.0}
        if len(params) != 5 or not all(isinstance(p, str) for p in params):
            share["reason"] = "Malformed submit"
            return share
        worker, job_id, nonce2, ntime, nonce = params
        share.update(worker=worker, job_id=job_id, nonce2=nonce2, ntime=ntime, nonce=nonce)
        entry = conn.jobs.get(job_id)
        if not entry:
            share["reason"] = "Job not found"
            return share
        job, difficulty = entry
        if len(nonce2) != 2 * self.extranonce2_size or len(nonce) != 8 or len(ntime) != 8:
            share["reason"] = "Malformed field"
            return share
        try:
            header = header_of(job, conn.extranonce1, nonce2, ntime, nonce)
        except ValueError:
            share["reason"] = "Not hex"
            return share
        value = int.from_bytes(sha256d(header), "little")
        share["share_diff"] = DIFF1_TARGET / value if value else float("inf")
        share["target_diff"] = difficulty
        if value > target_of(difficulty):
            share["reason"] = "Low difficulty share"
            return share
        share["key"] = (job_id, nonce2.lower(), ntime.lower(), nonce.lower())
        share["valid"] = True
        return share

    # ---- plumbing ----
    def _accept_loop(self):
        while not self._stopping:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            if self._stopping:
                sock.close()
                return
            with self.cond:
                conn = Connection(self, sock, len(self.connections))
                self.connections.append(conn)
                self.cond.notify_all()
            reader = threading.Thread(target=self._read_loop, args=(conn,), daemon=True)
            reader.start()
            self._threads.append(reader)

    def _read_loop(self, conn):
        pending = b""
        while True:
            try:
                chunk = conn.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                self._line(conn, raw.decode("utf-8", errors="replace"))
        with self.cond:
            conn.closed = True
            self.cond.notify_all()

    def _line(self, conn, text):
        with self.cond:
            self.lines.append((conn.number, text))
            self.cond.notify_all()
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if not isinstance(msg, dict):
            return
        method = msg.get("method")
        handler = {"mining.subscribe": self.handle_subscribe,
                   "mining.authorize": self.handle_authorize,
                   "mining.submit": self.handle_submit}.get(method, self.handle_other)
        handler(conn, msg)
        with self.cond:
            self.cond.notify_all()


def start_pools(count, **kwargs):
    """count pools, each on a free port, with the same settings."""
    return [FakeStratumPool(**kwargs) for _ in range(count)]


class UnsteadyPool(FakeStratumPool):
    """A pool that authorises and then cannot keep the connection, in the
    way `misbehave(conn)` says (after the usual difficulty and job), on
    its first `bad_connections` connections (None: on every one); later
    connections are served as usual."""

    def __init__(self, bad_connections=None, **kwargs):
        super().__init__(**kwargs)
        self.bad_connections = bad_connections

    def after_authorize(self, conn):
        super().after_authorize(conn)
        if self.bad_connections is None or conn.number < self.bad_connections:
            self.misbehave(conn)

    def misbehave(self, conn):
        raise NotImplementedError


class OverlongLinePool(UnsteadyPool):
    """Sends one line of `line_bytes` (2 MB by default, beyond any sound
    line) after each authorisation; the miner must drop the connection."""

    def __init__(self, line_bytes=2 * 1024 * 1024, **kwargs):
        super().__init__(**kwargs)
        self.line_bytes = line_bytes

    def misbehave(self, conn):
        head = '{"id": null, "method": "client.show_message", "params": ["'
        tail = '"]}\n'
        conn.send_raw(head + "x" * (self.line_bytes - len(head) - len(tail)) + tail)


class ClosingPool(UnsteadyPool):
    """Closes each connection right after sending its job."""

    def misbehave(self, conn):
        conn.close()
