"""A client of the miner's RPC API for the end-to-end tests (standard
library only).

Speaks both forms: plain "command|parameter" requests whose replies are
records of "name=value" fields ("|" ends a record, "," separates fields,
a backslash escapes either), and JSON requests whose replies are one JSON
object. Every reply ends with one NUL byte, which the client checks and
strips. Every call has a timeout.
"""

import collections
import errno
import json
import random
import resource
import selectors
import socket
import time

DEFAULT_TIMEOUT = 10


class ApiError(AssertionError):
    """The reply broke the protocol (no NUL, bad JSON, bad records)."""


def _ephemeral_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(word) for word in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A TCP port that nothing uses right now, for the miner to listen on.

    It is taken below the kernel's ephemeral range: a port from that range
    can become the local end of any outgoing connection (a burst test opens
    thousands) before the miner binds it."""
    low, _ = _ephemeral_ports()
    if low > 12000:
        for _ in range(200):
            port = random.randrange(10000, low)
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _split_escaped(text, sep):
    """Splits at sep where it is not escaped by a backslash; escapes stay."""
    parts, cur, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            cur += text[i:i + 2]
            i += 2
            continue
        if c == sep:
            parts.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    parts.append(cur)
    return parts


def _unescape(text):
    out, i = "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out += text[i + 1]
            i += 2
        else:
            out += text[i]
            i += 1
    return out


def parse_plain(text):
    """Plain reply -> list of records; a record is a list of (name, value)
    pairs in order, value None for a bare section name ("SUMMARY")."""
    if not text.endswith("|"):
        raise ApiError("plain reply does not end with '|': %r" % text[-80:])
    records = []
    for raw in _split_escaped(text[:-1], "|"):
        fields = []
        if raw:
            for field in _split_escaped(raw, ","):
                name, eq, value = field.partition("=")
                fields.append((name, _unescape(value) if eq else None))
        records.append(fields)
    return records


class Reply:
    """One parsed reply: status (dict), the data section's name and its
    records (each an ordered list of (name, value) pairs in plain form or
    a dict in JSON), and the raw text."""

    def __init__(self, raw, isjson):
        self.raw = raw
        self.isjson = isjson
        self.section = None
        self.records = []
        if isjson:
            self.obj = json.loads(raw)
            self.status = self.obj["STATUS"][0]
            names = [k for k in self.obj if k not in ("STATUS", "id")]
            if names:
                self.section = names[0]
                self.records = self.obj[self.section]
            self.id = self.obj["id"]
            return
        records = parse_plain(raw)
        self.status = dict(records[0])
        for rec in records[1:]:
            if rec and rec[0][1] is None:  # "SUMMARY," opens a one-record section
                self.section = rec[0][0]
                rec = rec[1:]
            self.records.append(rec)

    @property
    def code(self):
        return int(self.status["Code"])

    @property
    def msg(self):
        return self.status["Msg"]

    def names(self, index=0):
        """Field names of a record, in order."""
        rec = self.records[index]
        return list(rec.keys()) if self.isjson else [n for n, _ in rec]

    def field(self, name, index=0):
        rec = self.records[index]
        if self.isjson:
            return rec[name]
        return dict(rec)[name]


class ApiClient:
    def __init__(self, port, host="127.0.0.1", source=None, timeout=DEFAULT_TIMEOUT):
        self.port = port
        self.host = host
        self.source = source
        self.timeout = timeout

    def connect(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(self.timeout)
        if self.source:
            s.bind((self.source, 0))
        s.connect((self.host, self.port))
        return s

    def raw(self, data):
        """Sends data as one request; returns the bytes until the server
        closes (b"" when it closed without a reply)."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        with self.connect() as s:
            s.sendall(data)
            chunks = []
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
        return b"".join(chunks)

    def text(self, data):
        """The reply text without its NUL; ApiError when there is none."""
        raw = self.raw(data)
        if not raw.endswith(b"\0") or b"\0" in raw[:-1]:
            raise ApiError("reply does not end with exactly one NUL: %r" % raw[-80:])
        return raw[:-1].decode("utf-8")

    def plain(self, command, param=None):
        req = command if param is None else "%s|%s" % (command, param)
        return Reply(self.text(req), False)

    def json(self, command, param=None):
        req = {"command": command}
        if param is not None:
            req["parameter"] = param
        return Reply(self.text(json.dumps(req)), True)

    def both(self, command, param=None):
        return self.plain(command, param), self.json(command, param)


def wait_listening(proc, timeout=60, start=0):
    """Waits for an "API running ... on port N" line (from line index start
    on); returns the port."""
    m = proc.wait_for(r"API running in .* on port (\d+) ", timeout, start=start)
    return int(m.group(1))


def start_benchmark(extra=(), cfg=None, workdir=None, timeout=60):
    """The benchmark on the emulated stick with the API listening on a free
    port, local clients allowed to write; once it listens: (proc, client).
    A loaded file (in extra) may name its own port; the client uses the one
    the program announces."""
    import qxtest  # beside this module; only the starters need it

    port = free_port()
    proc = qxtest.start_emu(["quoxel", "--benchmark", "--log", "1", "--api-listen",
                             "--api-port", str(port), "--api-allow", "W:127.0.0.1"]
                            + list(extra), cfg, trace=False, workdir=workdir)
    try:
        port = wait_listening(proc, timeout)
    except BaseException:
        proc.close(check=False)
        raise
    return proc, ApiClient(port)


def wait_until(predicate, timeout, step=0.05):
    """Polls predicate until it is true; the last value, or False."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def raise_fd_limit(needed):
    """Makes room for needed descriptors in this process (and the programs
    it starts from now on) when the hard limit allows it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, needed), hard))


def burst(port, count, delay, request=b"version", timeout=90):
    """Opens count connections at once; each sends request delay seconds
    after its own connection is up and reads until the server closes.
    Returns each connection's raw reply in opening order (b"" when it was
    closed, reset or refused without one). Bounded by timeout in all."""
    sel = selectors.DefaultSelector()
    replies = [b""] * count
    due = collections.deque()  # (time to send, index, socket), in time order
    pending = count
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, [i, bytearray()])
    deadline = time.monotonic() + timeout

    def finish(s, i, data):
        nonlocal pending
        replies[i] = bytes(data)
        sel.unregister(s)
        s.close()
        pending -= 1

    try:
        while pending and time.monotonic() < deadline:
            now = time.monotonic()
            while due and due[0][0] <= now:
                _, i, s = due.popleft()
                try:
                    s.send(request)
                    sel.register(s, selectors.EVENT_READ, [i, bytearray()])
                except OSError:
                    s.close()
                    pending -= 1
            wait = min(deadline, due[0][0] if due else deadline) - now
            for key, events in sel.select(max(0.0, min(wait, 0.5))):
                s, (i, data) = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    sel.unregister(s)
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                        s.close()
                        pending -= 1
                        continue
                    due.append((time.monotonic() + delay, i, s))
                    continue
                try:
                    chunk = s.recv(65536)
                except BlockingIOError:
                    continue
                except OSError as err:
                    if err.errno not in (errno.ECONNRESET, errno.EPIPE):
                        raise
                    chunk = b""
                if chunk:
                    data += chunk
                else:
                    finish(s, i, data)
    finally:
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        for _, _, s in due:
            s.close()
        sel.close()
    return replies
