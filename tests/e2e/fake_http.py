"""Fake HTTP JSON-RPC pools for end-to-end tests, and proxy stand-ins.

Standard library only, written from the public protocol rules: HTTP/1.1
with keep-alive, JSON-RPC 1.0 envelopes, basic authentication, getwork
(the "data" of a work is the block header in 32-bit words, each stored
byte-reversed, followed by the SHA-256 padding), getblocktemplate with the
"coinbase/append" and "submit/coinbase" mutations, and "submitblock" in
its short form (header, transaction count, coinbase).

Every pool checks on its own what it receives, with its own hashing:
GetworkPool rebuilds the header of a submitted getwork share and compares
its double SHA-256 with the target of the work it served; TemplatePool
takes a submitted block apart, checks the coinbase against its template
(only the extranonce may be added to the input script), rebuilds the
merkle root and the header, and compares the header hash with the
template's target. As a real pool does, both refuse a share they have
already accepted (the same header, so the same work and nonce) with the
reason "duplicate". A real pool serves every work once; a fake that
serves the same work again (a test's list of works in turn, the one
template) takes each copy for a work of its own, so it accepts a share
of that work once per copy served.

Each pool, proxy and SOCKS4 stand-in listens on a free port of 127.0.0.1;
start as many as a test needs. Every request is recorded with the number
of the connection it came on, its header lines in the order sent and its
body, so tests can check bytes, header order and connection reuse.

Replies are scripted per test: push(method, Reply(...)) queues a one-off
reply for the next request of that JSON-RPC method (method None: the next
request of any method); without a queued reply the pool's own behaviour
answers. Long-poll requests are held until release_longpoll() or until
the pool stops.
"""

import base64
import collections
import hashlib
import http.server
import json
import socket
import socketserver
import struct
import threading
import time
import urllib.parse

PADDING_HEX = "00000080" + "00" * 40 + "80020000"

# The built-in benchmark block as getwork data; it solves at the header
# nonce 0x7d188bef (chip hint 0xef8b187d).
BENCHMARK_DATA_HEX = (
    "00000001"
    "2000d80717c9136fdcbedeb7b214efd1727fa372b25d88f0000005aa00000000"
    "928b4c77f5b2e6569627e0663c5bdddc886a7d7c7b8ce4923892582e184d959e"
    "4e44f15f" "1a08e1e5" "00000000" + PADDING_HEX)
BENCHMARK_HINT = 0xEF8B187D

# The easiest target a getwork pool can give: bytes 0 to 27 0xff.
EASY_TARGET_HEX = "ff" * 28 + "00" * 4

WAIT = 30  # seconds any wait of the fakes may take


def dsha(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def swap_words(data):
    """Every 4-byte group byte-reversed (header <-> getwork data)."""
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def header_of_data(data):
    """The 80-byte block header held in 128 bytes of getwork data."""
    return swap_words(data[:80])


def meets(hash_bytes, target_le):
    """A hash (digest order) is a share when, read little-endian, it is
    not above the little-endian target."""
    return int.from_bytes(hash_bytes, "little") <= int.from_bytes(target_le, "little")


def with_prevhash(data_hex, word):
    """Getwork data like data_hex with another previous-block hash (its
    second word replaced), for works of another block."""
    return data_hex[:16] + ("%08x" % word) + data_hex[24:]


def varint(n):
    if n < 0xfd:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


def read_varint(buf, pos):
    first = buf[pos]
    if first < 0xfd:
        return first, pos + 1
    if first == 0xfd:
        return struct.unpack_from("<H", buf, pos + 1)[0], pos + 3
    if first == 0xfe:
        return struct.unpack_from("<I", buf, pos + 1)[0], pos + 5
    return struct.unpack_from("<Q", buf, pos + 1)[0], pos + 9


def merkle_root(hashes):
    level = list(hashes)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [dsha(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


class Reply:
    """One scripted HTTP reply.

    body: bytes, str, or any JSON value (dumped); result/error build a
    JSON-RPC envelope instead. delay: seconds before answering. close:
    close the connection after the reply. raw: bytes written to the
    socket as they are (nothing else is sent)."""

    def __init__(self, body=None, status=200, headers=None, delay=0.0, close=False,
                 result=None, error=None, envelope=False, raw=None):
        self.status = status
        self.headers = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
        self.delay = delay
        self.close = close
        self.raw = raw
        if envelope or result is not None or error is not None:
            body = {"result": result, "error": error, "id": 1}
        self.body = body

    def payload(self):
        if self.body is None:
            return b""
        if isinstance(self.body, bytes):
            return self.body
        if isinstance(self.body, str):
            return self.body.encode()
        return json.dumps(self.body).encode()


class Request:
    """One request as the pool received it."""

    def __init__(self, conn, method, path, header_lines, body):
        self.conn = conn
        self.method = method  # the HTTP method
        self.path = path
        self.header_lines = header_lines  # "Name: value", in the order sent
        self.body = body
        self.time = time.monotonic()
        try:
            self.json = json.loads(body.decode())
        except ValueError:
            self.json = None

    def header(self, name):
        """The value of the first header of that name (any case), or None."""
        for line in self.header_lines:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None

    def names(self):
        return [line.partition(":")[0] for line in self.header_lines]

    @property
    def rpc_method(self):
        return self.json.get("method") if isinstance(self.json, dict) else None

    @property
    def params(self):
        return self.json.get("params") if isinstance(self.json, dict) else None

    def auth(self):
        """(user, password) of a basic Authorization header, or None."""
        value = self.header("Authorization")
        if not value or not value.startswith("Basic "):
            return None
        user, _, password = base64.b64decode(value[6:]).decode().partition(":")
        return user, password


def work_key(data):
    """What identifies the work a getwork share is of: its data but the
    ntime (which the miner may roll) and the nonce."""
    return data[:68] + data[72:76]


def is_fetch(req):
    """A getwork request for work (no parameters)."""
    return req.rpc_method == "getwork" and req.params == []


def is_submit(req):
    """A getwork share submission."""
    return req.rpc_method == "getwork" and bool(req.params)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.conn_no = self.server.fake.new_connection()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _serve(self):
        fake = self.server.fake
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        lines = ["%s: %s" % (k, v) for k, v in self.headers.items()]
        path = urllib.parse.urlsplit(self.path).path or "/"
        req = Request(self.conn_no, self.command, path, lines, body)
        reply = fake.answer(req)
        if reply is None:  # the pool stopped while holding the request
            self.close_connection = True
            return
        if reply.delay:
            fake.sleep(reply.delay)
        if reply.raw is not None:
            self.wfile.write(reply.raw)
            self.wfile.flush()
            self.close_connection = True
            return
        payload = reply.payload()
        self.send_response(reply.status)
        self.send_header("Content-Type", "application/json")
        for name, value in reply.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        if reply.close:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        if reply.close:
            self.close_connection = True


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that drops its connection is no fault of the pool


class FakeHttpPool:
    """A JSON-RPC pool over HTTP/1.1; subclasses give it its protocol.

    user/password: the basic authentication it expects (None: any).
    longpoll_path: the path it announces in "X-Long-Polling" (None: no
    long polling)."""

    def __init__(self, user="miner", password="secret", longpoll_path=None,
                 extra_headers=None):
        self.user = user
        self.password = password
        self.longpoll_path = longpoll_path
        self.extra_headers = dict(extra_headers or {})
        self.requests = []
        self.auth_failures = []
        self.problems = []  # what the pool's own checks found wrong
        self._cond = threading.Condition()
        self._scripted = []
        self._connections = 0
        self._lp_replies = []
        self._lp_waiting = 0
        self._stopping = False
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.fake = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    # ---- life ----
    def start(self):
        self._thread.start()
        return self

    def stop(self):
        with self._cond:
            self._stopping = True
            self._cond.notify_all()
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def sleep(self, seconds):
        """Sleeps, ending early when the pool stops."""
        deadline = time.monotonic() + seconds
        with self._cond:
            while not self._stopping and time.monotonic() < deadline:
                self._cond.wait(deadline - time.monotonic())

    # ---- scripting ----
    def push(self, method, *replies):
        """Queue one-off replies for the next requests of method: a JSON-RPC
        method name, None for any request, or a function of the Request."""
        with self._cond:
            for reply in replies:
                self._scripted.append((method, reply))

    def release_longpoll(self, reply=None):
        """Answer one held long-poll request (default: the pool's work)."""
        with self._cond:
            self._lp_replies.append(reply)
            self._cond.notify_all()

    def wait_longpoll_held(self, count=1, timeout=WAIT):
        """Wait until count long-poll requests are held open."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while self._lp_waiting < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no held long poll within %ss" % timeout)
                self._cond.wait(left)

    # ---- what was received ----
    def new_connection(self):
        with self._cond:
            self._connections += 1
            return self._connections

    def wait_request(self, pred=lambda r: True, timeout=WAIT, start=0):
        """The first recorded request from index start on that pred accepts."""
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                while index < len(self.requests):
                    req = self.requests[index]
                    index += 1
                    if pred(req):
                        return req
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no matching request within %ss; got %s" % (
                        timeout, [(r.path, r.body[:80]) for r in self.requests]))
                self._cond.wait(left)

    def wait_count(self, pred, count, timeout=WAIT):
        """Wait until count recorded requests satisfy pred; returns them."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [r for r in self.requests if pred(r)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d requests within %ss" % (len(found), count, timeout))
                self._cond.wait(left)

    def count(self, pred):
        """How many recorded requests pred accepts."""
        with self._cond:
            return len([r for r in self.requests if pred(r)])

    def of_method(self, method):
        with self._cond:
            return [r for r in self.requests if r.rpc_method == method]

    # ---- answering ----
    def answer(self, req):
        with self._cond:
            self.requests.append(req)
            self._cond.notify_all()
            if self.user is not None and req.auth() != (self.user, self.password):
                self.auth_failures.append(req)
                return Reply(status=401, body="", headers={"WWW-Authenticate": 'Basic realm="pool"'})
            if self.longpoll_path and req.path == self.longpoll_path or self.is_longpoll(req):
                return self._hold_longpoll(req)
            for i, (method, reply) in enumerate(self._scripted):
                if method is None or method == req.rpc_method or (
                        callable(method) and method(req)):
                    del self._scripted[i]
                    return reply
        return self.serve(req)

    def _hold_longpoll(self, req):
        self._lp_waiting += 1
        self._cond.notify_all()
        try:
            while not self._lp_replies and not self._stopping:
                self._cond.wait()
            if self._stopping:
                return None
            reply = self._lp_replies.pop(0)
        finally:
            self._lp_waiting -= 1
        return reply if reply is not None else self.longpoll_reply(req)

    def is_longpoll(self, req):
        return False

    def longpoll_reply(self, req):
        return self.serve(req)

    def headers_for_work(self):
        headers = dict(self.extra_headers)
        if self.longpoll_path:
            headers["X-Long-Polling"] = self.longpoll_path
        return headers

    def serve(self, req):
        return Reply(status=500, body="unknown method")

    def problem(self, text):
        with self._cond:
            self.problems.append(text)


class GetworkPool(FakeHttpPool):
    """A getwork pool. works: list of (data hex, target hex) served in turn
    (the last one again and again); default: the benchmark block at the
    easiest target. reject_reason: with a text, every share is answered
    false with that "X-Reject-Reason"."""

    def __init__(self, works=None, reject_reason=None, **kw):
        super().__init__(**kw)
        self.works = list(works or [(BENCHMARK_DATA_HEX, EASY_TARGET_HEX)])
        self.reject_reason = reject_reason
        self.served = []     # (data bytes, target bytes) in the order served
        self.shares = []     # (data hex, accepted, reason)
        self._next = 0
        self._copies = collections.Counter()   # work (as matched) -> copies served
        self._accepted = collections.Counter()  # header -> shares accepted

    def next_work(self):
        with self._cond:
            data_hex, target_hex = self.works[min(self._next, len(self.works) - 1)]
            self._next += 1
            data = bytes.fromhex(data_hex)
            self.served.append((data, bytes.fromhex(target_hex)))
            self._copies[work_key(data)] += 1
        return {"data": data_hex, "target": target_hex}

    def serve(self, req):
        if req.rpc_method != "getwork":
            return Reply(status=500, body="unknown method")
        params = req.params
        if params == []:
            return Reply(result=self.next_work(), headers=self.headers_for_work())
        if isinstance(params, list) and len(params) == 1 and isinstance(params[0], str):
            return self.judge(params[0])
        self.problem("getwork with params %r" % (params,))
        return Reply(result=False)

    def judge(self, data_hex):
        ok, why = self.check_share(data_hex)
        reason = why
        if ok and self.reject_reason:
            ok, reason = False, self.reject_reason
        with self._cond:
            if ok:
                data = bytes.fromhex(data_hex)
                header = header_of_data(data)
                if self._accepted[header] >= self._copies[work_key(data)]:
                    ok, reason = False, "duplicate"
                else:
                    self._accepted[header] += 1
            self.shares.append((data_hex, ok, reason))
            self._cond.notify_all()
        headers = {"X-Reject-Reason": reason} if not ok and reason else {}
        return Reply(result=ok, headers=headers)

    def check_share(self, data_hex):
        """(valid, reason): the header must be one the pool served (only
        ntime and the nonce may change) and its hash meet that target."""
        if len(data_hex) != 256 or data_hex != data_hex.lower():
            return False, "bad data"
        data = bytes.fromhex(data_hex)
        if data[80:].hex() != PADDING_HEX:
            return False, "bad padding"
        for served, target in self.served:
            if work_key(served) == work_key(data):
                if meets(dsha(header_of_data(data)), target):
                    return True, None
                return False, "high-hash"
        return False, "unknown-work"

    def wait_shares(self, count, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.shares) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d shares within %ss" % (len(self.shares), count, timeout))
                self._cond.wait(left)
            return list(self.shares)


class TemplatePool(FakeHttpPool):
    """A getblocktemplate pool. template: the "result" it serves (see
    make_template); every "submitblock" is taken apart and checked.
    Long polls are getblocktemplate requests that carry "longpollid"."""

    def __init__(self, template=None, mutable=("coinbase/append", "submit/coinbase"), **kw):
        super().__init__(**kw)
        self.template = dict(template or make_template())
        self.mutable = list(mutable)
        self.blocks = []  # (body params, accepted, reason, extranonce)
        self._templates = 0  # templates served
        self._accepted = collections.Counter()  # header -> blocks accepted

    def is_longpoll(self, req):
        if req.rpc_method != "getblocktemplate" or not isinstance(req.params, list) or not req.params:
            return False
        first = req.params[0]
        return isinstance(first, dict) and "longpollid" in first

    def result(self):
        with self._cond:
            result = dict(self.template)
        result["mutable"] = list(self.mutable)
        return result

    def serve(self, req):
        if req.rpc_method == "getblocktemplate":
            with self._cond:
                self._templates += 1
            return Reply(result=self.result(), headers=self.headers_for_work())
        if req.rpc_method == "submitblock":
            ok, reason, extranonce = self.check_block(req.params)
            with self._cond:
                if ok:
                    header = bytes.fromhex(req.params[0])[:80]
                    if self._accepted[header] >= self._templates:
                        ok, reason = False, "duplicate"
                    else:
                        self._accepted[header] += 1
                self.blocks.append((req.params, ok, reason, extranonce))
                self._cond.notify_all()
            return Reply(body={"id": 0, "result": None if ok else reason, "error": None})
        return Reply(status=500, body="unknown method")

    def check_block(self, params):
        """(valid, reason, extranonce bytes) by the public block rules."""
        t = self.template
        try:
            block = bytes.fromhex(params[0])
        except (TypeError, ValueError, IndexError):
            return False, "bad-hex", None
        header = block[:80]
        count, pos = read_varint(block, 80)
        coinbase = block[pos:]
        txs = [bytes.fromhex(tx["data"]) for tx in t.get("transactions", [])]
        if count != len(txs) + 1:
            return False, "bad-txn-count", None
        extra = params[1] if len(params) > 1 else None
        want_extra = {"workid": t["workid"]} if "workid" in t else {}
        if extra != want_extra:
            return False, "bad-workid", None
        original = bytes.fromhex(t["coinbasetxn"]["data"])
        script_len = original[41]
        if coinbase[:41] != original[:41] or coinbase[41] != script_len + 4:
            return False, "bad-cb-prefix", None
        if coinbase[42:42 + script_len] != original[42:42 + script_len]:
            return False, "bad-cb-script", None
        extranonce = coinbase[42 + script_len:46 + script_len]
        if coinbase[46 + script_len:] != original[42 + script_len:]:
            return False, "bad-cb-suffix", None
        root = merkle_root([dsha(coinbase)] + [dsha(tx) for tx in txs])
        want = (struct.pack("<I", t["version"]) + bytes.fromhex(t["previousblockhash"])[::-1] +
                root + struct.pack("<I", t["curtime"]) + bytes.fromhex(t["bits"])[::-1])
        if header[:76] != want:
            return False, "bad-header", extranonce
        if int.from_bytes(dsha(header), "little") > int(t["target"], 16):
            return False, "high-hash", extranonce
        return True, None, extranonce

    def wait_blocks(self, count, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.blocks) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d blocks within %ss" % (len(self.blocks), count, timeout))
                self._cond.wait(left)
            return list(self.blocks)


# A coinbase transaction: version 1, one input (null prevout) whose
# script is "script", one output of 50 coins to an empty script, lock time 0.
def make_coinbase(script=b"\x03\x01\x02\x03quoxel-test"):
    return (struct.pack("<I", 1) + b"\x01" + b"\x00" * 32 + b"\xff\xff\xff\xff" +
            bytes([len(script)]) + script + b"\xff\xff\xff\xff" + b"\x01" +
            struct.pack("<Q", 50 * 100000000) + b"\x00" + struct.pack("<I", 0))


BENCHMARK_PREV = "00000000000005aab25d88f0727fa372b214efd1dcbedeb717c9136f2000d807"


def make_template(transactions=(), workid="w1", longpollid="lp1", prev=BENCHMARK_PREV,
                  target="00000000ffff" + "0" * 52, curtime=0x4e44f15f, bits="1a08e1e5",
                  version=2, script=b"\x03\x01\x02\x03quoxel-test"):
    t = {
        "previousblockhash": prev,
        "target": target,
        "coinbasetxn": {"data": make_coinbase(script).hex()},
        "longpollid": longpollid,
        "expires": 120,
        "version": version,
        "curtime": curtime,
        "bits": bits,
        "transactions": [{"data": tx.hex() if isinstance(tx, bytes) else tx} for tx in transactions],
    }
    if workid is not None:
        t["workid"] = workid
    return t


def template_header(t, extranonce):
    """The 80-byte header (nonce 0) of the work a miner builds from
    template t with the 4-byte extranonce, by the block rules."""
    original = bytes.fromhex(t["coinbasetxn"]["data"])
    s = original[41]
    coinbase = original[:41] + bytes([s + 4]) + original[42:42 + s] + extranonce + original[42 + s:]
    txs = [bytes.fromhex(tx["data"]) for tx in t.get("transactions", [])]
    root = merkle_root([dsha(coinbase)] + [dsha(tx) for tx in txs])
    return (struct.pack("<I", t["version"]) + bytes.fromhex(t["previousblockhash"])[::-1] + root +
            struct.pack("<I", t["curtime"]) + bytes.fromhex(t["bits"])[::-1] + b"\x00" * 4)


# ---- proxies ----

def _relay(a, b):
    """Copies bytes both ways until either side closes."""
    def pump(src, dst):
        try:
            while True:
                chunk = src.recv(65536)
                if not chunk:
                    break
                dst.sendall(chunk)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(WAIT)
    a.close()
    b.close()


class _Listener:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.seen = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve_guarded, args=(conn,), daemon=True).start()

    def _serve_guarded(self, conn):
        try:
            conn.settimeout(WAIT)
            self.serve(conn)
        except OSError:
            conn.close()

    def note(self, item):
        with self._cond:
            self.seen.append(item)
            self._cond.notify_all()

    def wait_seen(self, count=1, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.seen) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("proxy used %d times, not %d" % (len(self.seen), count))
                self._cond.wait(left)
            return list(self.seen)


class HttpProxy(_Listener):
    """A plain HTTP proxy: takes the target from the absolute URL of the
    first request line, records that line, and relays the connection."""

    def serve(self, conn):
        head = b""
        while b"\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        self.note(line)
        target = urllib.parse.urlsplit(line.split(" ")[1])
        upstream = socket.create_connection((target.hostname, target.port or 80), timeout=WAIT)
        upstream.settimeout(None)
        conn.settimeout(None)
        upstream.sendall(head)
        _relay(conn, upstream)


class Socks4Proxy(_Listener):
    """A SOCKS4 / SOCKS4a server: records (port, address, user id, host
    name or None) of every connect request and relays the connection."""

    def serve(self, conn):
        def read_exact(n):
            buf = b""
            while len(buf) < n:
                chunk = conn.recv(n - len(buf))
                if not chunk:
                    raise OSError("closed")
                buf += chunk
            return buf

        def read_text():
            buf = b""
            while not buf.endswith(b"\0"):
                buf += read_exact(1)
            return buf[:-1].decode("latin-1")

        version, command, port = struct.unpack(">BBH", read_exact(4))
        address = socket.inet_ntoa(read_exact(4))
        user = read_text()
        host = read_text() if address.startswith("0.0.0.") and address != "0.0.0.0" else None
        self.note((port, address, user, host))
        if version != 4 or command != 1:
            conn.sendall(b"\x00\x5b" + b"\x00" * 6)
            conn.close()
            return
        upstream = socket.create_connection((host or address, port), timeout=WAIT)
        upstream.settimeout(None)
        conn.settimeout(None)
        conn.sendall(b"\x00\x5a" + struct.pack(">H", port) + socket.inet_aton(address))
        _relay(conn, upstream)
