#!/usr/bin/env python3
"""A small HTTP/1.1 server on 127.0.0.1 that misbehaves on request, for the
HTTP client's and the installer's tests. Python standard library only.

  http_test_server.py start STATE_DIR [OPTIONS]  start in the background, return once it listens
  http_test_server.py stop STATE_DIR             stop the server started with that STATE_DIR
  http_test_server.py serve STATE_DIR [OPTIONS]  run in the foreground (what "start" runs)

OPTIONS
  --port N           listen on 127.0.0.1:N (default 0: a free port; an installer
                     built for a fixed host:port needs N)
  --root DIR         also serve the files below DIR: GET /upload/ZOLMAR/NAME is
                     DIR/upload/ZOLMAR/NAME (a published repository's root)
  --rules FILE       the rule table (default STATE_DIR/rules.json when present)
  --rule NAME=STEPS  one rule, over those of the table; may be repeated
  --idle-seconds S, --max-seconds S   the self-stop limits below

STATE_DIR/server.txt then holds "name value" lines:
  port       the server's port
  refused    a port bound without listening: connecting is refused
  blackhole  a listening port whose queue is full: connecting never completes
  pid        the server process

The server stops by itself after IDLE_SECONDS without a request and after
MAX_SECONDS in all, so a test run that dies cannot leave it behind for long.
The idle limit is generous because a parallel CTest run may start the fixture
well before the tests that use it. Several servers may run at once, each with
its own STATE_DIR.

Fixed resources are GET /upload/ZOLMAR/<name>; what each name does is in
ROUTES below. Connections are numbered from 1 in the order they are accepted.

Resources with faults
  A served resource (a file below --root, or a made-up body below) answers
  GET and HEAD as a plain static server does: "Accept-Ranges: bytes", "ETag"
  and "Last-Modified" on every answer; "Range: bytes=N-", "bytes=N-M" and
  "bytes=-N" with 206 and "Content-Range: bytes N-M/TOTAL" (416 with
  "Content-Range: bytes */TOTAL" when N is at or past the end; a list of
  ranges or a malformed one gives the whole body with 200); "If-Range" with
  the current ETag (strong comparison) or the exact Last-Modified date lets
  the range through, any other value gives the whole body with 200.

  What the k-th GET of a resource does is given by STEPS, a comma-separated
  list of steps, each optionally followed by "*COUNT" (default 1); the last
  step repeats for ever. Steps:
    ok          the answer above
    cut[:N]     the head of that answer (its full Content-Length), then only
                N body bytes (default: half the body), then a close
    cut-reset[:N]  the same, ended by a reset instead of a close
    503[:S]     "503 Service Unavailable" with "Retry-After: S" (default 1;
                "503:none" sends no Retry-After)
    reset       a reset (SO_LINGER 0, then close) before anything is sent
    404         "404 Not Found"
    slow[:MS]   the answer of ok, its body sent in 20 pieces spread over MS
                milliseconds (default 2000): a transfer still coming while
                others start and end
    change      the resource becomes a new version (new ETag and
                Last-Modified, 60 s later; a made-up body also gets new
                bytes, a file keeps its bytes), then as ok
    ignore-ranges  the answer of ok as a server without ranges gives it:
                Range and If-Range are not looked at, the whole body comes
                with 200
  For example "cut,ok" (the body cut once), "503*3,ok", "reset*2,ok",
  "503" (a host that never recovers), "404", "cut,change,ok" (cut, then the
  resource is replaced: a resume with If-Range must get the whole body).
  HEAD requests answer as ok without a body and do not count.

  Made-up bodies: /upload/ZOLMAR/flaky/STEPS/TAG[?size=N]. TAG (any text
  without "/", may be empty) keeps the counts of different tests apart: the
  count belongs to the whole target. The body has N bytes (default 300000);
  its byte i is (i ^ (i >> 8) ^ (i >> 16) ^ (0x5B * version)) & 0xFF, where
  version counts the "change" steps (0 at first), so a body stitched from
  wrong offsets or from two versions does not pass for the right one.

  Files (--root): the rule table names each resource by its remote name (the
  part after /upload/ZOLMAR/; "packs/NAME" for a file of the packs' folder);
  "*" applies to every file without a rule of its own (each file keeps its
  own count). Without a rule a file is "ok". A
  rule for a name with no file applies too (e.g. "503*2,404"); its steps
  that would send a body answer 404. The table is JSON, {"NAME": "STEPS", ...}, read again when the file
  changes; a resource whose STEPS changed starts counting again.

Request log
  STATE_DIR/requests.log gets one line per request, once its answer ends:
    TIME CONN METHOD TARGET RANGE IF_RANGE STATUS BODY_BYTES STEP
  TIME: Unix seconds (3 decimals) when the request head arrived; CONN: the
  connection's number; RANGE: the Range header without blanks, or "-";
  IF_RANGE: "-" (none), "match" or "stale"; STATUS: the code sent, "reset"
  when nothing was, "-" when a fixed route sent no status line; BODY_BYTES:
  body bytes handed to the connection (after the head); STEP: the step
  applied, or "fixed" for the fixed routes.
"""

import argparse
import calendar
import email.utils
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

IDLE_SECONDS = 900
MAX_SECONDS = 3600
STALL_SECONDS = 60
SLOW_PIECES = 20
BASE = b"/upload/ZOLMAR/"

# Every byte value, then line ends and a fake chunk, so that no framing can
# pass by accident.
BODY = bytes(range(256)) * 3 + b"\r\n\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n" + b"end"

lock = threading.Lock()
connections = {}  # number -> socket
hits = {}  # resource name -> requests seen
last_activity = time.monotonic()
resources = {}  # resource key -> {"steps": text, "count": GETs seen, "version": n}
options = None  # the parsed command line of "serve"
rules = None  # the rule table for files (Rules)
request_log = None  # STATE_DIR/requests.log, written under lock


def touch():
    global last_activity
    last_activity = time.monotonic()


def response(status_line, headers=(), body=b"", length=True):
    head = status_line + b"\r\n"
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    if length:
        head += b"Content-Length: " + str(len(body)).encode() + b"\r\n"
    return head + b"\r\n" + body


def ok(body, headers=()):
    return response(b"HTTP/1.1 200 OK", headers, body)


def chunked(body, sizes):
    out = b""
    pos = 0
    for i, size in enumerate(sizes):
        piece = body[pos:pos + size]
        pos += size
        ext = b";piece=" + str(i).encode() if i % 2 else b""
        out += b"%x" % len(piece) + ext + b"\r\n" + piece + b"\r\n"
    rest = body[pos:]
    if rest:
        out += b"%X" % len(rest) + b"\r\n" + rest + b"\r\n"
    return out + b"0\r\nX-Trailer: done\r\n\r\n"


def stall(conn):
    """Keeps the connection open without sending until the client gives up."""
    conn.settimeout(STALL_SECONDS)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    return "closed"


def trickle(conn):
    """Sends one body byte every 0.2 s until the client gives up."""
    try:
        for _ in range(600):
            conn.sendall(b"x")
            time.sleep(0.2)
    except OSError:
        pass
    return "closed"


def reset(conn):
    """Ends the connection with a reset instead of a close."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    return "closed"


STATUS_LINES = {
    b"301": b"HTTP/1.1 301 Moved Permanently",
    b"302": b"HTTP/1.1 302 Found",
    b"304": b"HTTP/1.1 304 Not Modified",
    b"401": b"HTTP/1.1 401 Unauthorized",
    b"404": b"HTTP/1.1 404 Not Found",
    b"500": b"HTTP/1.1 500 Internal Server Error",
    b"503": b"HTTP/1.0 503 Service Unavailable",
}


def handle(name, request, number, conn, port):
    """What to send for resource `name`: bytes (the connection stays open),
    a list of bytes and actions, or "closed"/"close" after sending."""
    if name == b"echo":
        return [ok(request)]
    if name == b"conn":
        return [ok(str(number).encode())]
    if name == b"length":
        return [ok(BODY)]
    if name == b"chunked":
        return [response(b"HTTP/1.1 200 OK", [(b"Transfer-Encoding", b"chunked")],
                         chunked(BODY, [1, 2, 255, 256, 3]), length=False)]
    if name == b"until-close":
        return [response(b"HTTP/1.1 200 OK", [(b"Server", b"t")], BODY, length=False), "close"]
    if name == b"http10":
        return [response(b"HTTP/1.0 200 OK", [], str(number).encode()), "close"]
    if name == b"empty":
        return [ok(b"")]
    if name == b"no-content":
        return [response(b"HTTP/1.1 204 No Content", length=False)]
    if name == b"continue":
        return [b"HTTP/1.1 100 Continue\r\n\r\n", ok(b"after continue")]
    if name == b"moved":
        location = b"http://127.0.0.1:%d/upload/ZOLMAR/moved-target" % port
        return [response(b"HTTP/1.1 301 Moved Permanently", [(b"Location", location)],
                         b"<html>moved</html>")]
    if name.startswith(b"status-"):
        code = name[len(b"status-"):]
        line = STATUS_LINES.get(code, b"HTTP/1.1 " + code + b" Whatever")
        if code == b"304":
            return [response(line, length=False)]
        return [response(line, [], b"<html>" + code + b"</html>")]
    if name == b"latin1":
        return [response(b"HTTP/1.1 404 Nicht gefunden \xe4\xf6", [], b"x")]
    if name.startswith(b"hits-"):
        with lock:
            return [ok(str(hits.get(name[len(b"hits-"):], 0)).encode())]
    if name == b"close":
        return [ok(str(number).encode(), [(b"Connection", b"close")]), "close"]
    if name == b"close-header-only":
        # Says close, then keeps the connection open: the client must not reuse it.
        return [ok(str(number).encode(), [(b"Connection", b"Close")])]
    if name == b"set-cookie":
        return [ok(b"cookies set", [(b"Set-Cookie", b"session=abc123; Path=/"),
                                    (b"Set-Cookie", b"lang=zh-CN; HttpOnly"),
                                    (b"Set-Cookie", b"elsewhere=1; Path=/other"),
                                    (b"Set-Cookie", b"secret=1; Secure")])]
    if name == b"stall-head":
        return [stall]
    if name == b"stall-body":
        return [b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", stall]
    if name == b"trickle":
        return [b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", trickle]
    if name == b"huge-length":
        return [b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nabc", stall]
    if name == b"endless":
        return [b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"y" * 100000, "close"]
    if name == b"cut-length":
        return [b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", "close"]
    if name == b"cut-chunked":
        return [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "close"]
    if name == b"cut-head":
        return [b"HTTP/1.1 200 OK\r\nContent-Le", "close"]
    if name == b"nothing":
        return ["close"]
    if name == b"reset-now":
        time.sleep(0.2)
        return [reset]
    if name == b"reset":
        return [b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n01234", reset]
    if name == b"big-header":
        return [response(b"HTTP/1.1 200 OK", [(b"X-Big", b"v" * (70 * 1024))], b"x")]
    if name == b"many-headers":
        return [response(b"HTTP/1.1 200 OK", [(b"X-H", b"1")] * 1001, b"x")]
    if name == b"big-chunk":
        return [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000001\r\nx\r\n"]
    if name == b"extra-bytes":
        return [ok(b"ok") + b"JUNK"]
    if name.startswith(b"_close-"):
        # Closes another connection as a server does with an idle one.
        with lock:
            other = connections.get(int(name[len(b"_close-"):]))
        if other is not None:
            try:
                other.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return [ok(b"closed")]
    return [response(b"HTTP/1.1 404 Not Found", [(b"Content-Type", b"text/html")],
                     b"<html>not found</html>")]


def read_request(conn, buffered):
    """One request head (up to the empty line), or None at the end."""
    data = buffered
    while b"\r\n\r\n" not in data:
        if len(data) > 65536:
            return None, b""
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


# --- Resources with faults -------------------------------------------------

MADE_UP = b"flaky/"
MADE_UP_SIZE = 300000
BASE_TIME = calendar.timegm((2024, 3, 1, 12, 0, 0))
CHUNK = 256 * 1024
STEP_PATTERN = re.compile(
    r"(ok|change|reset|404|cut|cut-reset|503|slow|ignore-ranges)(?::([0-9]+|none))?(?:\*([0-9]+))?")

# Byte j of every 64 KiB block before the block's own mask, and the masks.
PATTERN = bytes((j ^ (j >> 8)) & 0xFF for j in range(65536))
XOR = [bytes(b ^ x for b in range(256)) for x in range(256)]


def made_up_bytes(offset, length, version):
    """Bytes offset..offset+length-1 of a made-up body of that version."""
    out = bytearray()
    end = offset + length
    while offset < end:
        start = offset & 0xFFFF
        stop = min(65536, start + end - offset)
        out += PATTERN[start:stop].translate(XOR[((offset >> 16) ^ (0x5B * version)) & 0xFF])
        offset += stop - start
    return bytes(out)


def parse_steps(text):
    """STEPS as a list of (kind, argument or None, count); ValueError if wrong."""
    steps = []
    for part in text.split(","):
        match = STEP_PATTERN.fullmatch(part.strip())
        if not match:
            raise ValueError("unknown step %r in %r" % (part, text))
        kind, argument, count = match.groups()
        if argument is not None and kind not in ("cut", "cut-reset", "503", "slow"):
            raise ValueError("step %r takes no argument" % kind)
        if argument == "none" and kind != "503":
            raise ValueError("only 503 takes none")
        if count is not None and int(count) < 1:
            raise ValueError("a count is at least 1: %r" % part)
        steps.append((kind, argument, int(count or 1)))
    return steps


def step_for(steps, index):
    """The step of the GET numbered `index` (from 0): the last one repeats."""
    for step in steps:
        if index < step[2]:
            return step
        index -= step[2]
    return steps[-1]


class MadeUpBody:
    def __init__(self, key, size, version):
        self.size = size
        self.version = version
        self.etag = '"m%08x-%x-v%d"' % (zlib.crc32(key), size, version)
        self.mtime = BASE_TIME + 60 * version

    def chunks(self, offset, length):
        while length > 0:
            n = min(CHUNK, length)
            yield made_up_bytes(offset, n, self.version)
            offset += n
            length -= n


class FileBody:
    """A file's bytes, read as they are sent; validators from its size and
    modification time, so a file replaced between requests gets new ones."""

    def __init__(self, path, version):
        info = os.stat(path)
        self.path = path
        self.size = info.st_size
        self.etag = '"f%x-%x-v%d"' % (info.st_size, info.st_mtime_ns, version)
        self.mtime = int(info.st_mtime) + 60 * version

    def chunks(self, offset, length):
        with open(self.path, "rb") as f:
            f.seek(offset)
            while length > 0:
                data = f.read(min(CHUNK, length))
                if not data:
                    return  # the file became shorter meanwhile
                yield data
                length -= len(data)


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def parse_range(value, size):
    """The inclusive (first, last) byte of a Range header, "unsatisfiable",
    or None when the whole body is to be sent."""
    value = value.replace(b" ", b"")
    if not value.lower().startswith(b"bytes="):
        return None
    first, dash, last = value[6:].partition(b"-")
    if not dash or b"," in last or not (first.isdigit() or last.isdigit()):
        return None
    if (first and not first.isdigit()) or (last and not last.isdigit()):
        return None
    if not first:
        suffix = int(last)
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    start = int(first)
    if last and int(last) < start:
        return None
    if start >= size:
        return "unsatisfiable"
    end = int(last) if last else size - 1
    return start, min(end, size - 1)


def if_range_matches(value, body):
    """If-Range: the current ETag, compared strongly (a weak one never
    matches), or exactly the Last-Modified date."""
    text = value.decode("latin-1").strip()
    if text.startswith('"') or text.startswith("W/"):
        return text == body.etag
    try:
        when = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError):
        return False
    return when is not None and calendar.timegm(when.utctimetuple()) == body.mtime


class Sender:
    """The connection as the routes see it, counting what goes out: head
    bytes, then body bytes once the head is done. Fixed routes' bytes are
    kept so that their status and body size can be logged."""

    def __init__(self, conn, keep=False):
        self.conn = conn
        self.body_bytes = 0
        self.kept = bytearray() if keep else None

    def __getattr__(self, name):
        return getattr(self.conn, name)

    def sendall(self, data, body=False):
        view = memoryview(data)
        while view:
            n = self.conn.send(view)
            if self.kept is not None:
                self.kept += view[:n]
            if body:
                self.body_bytes += n
            view = view[n:]


def send_answer(sender, status_line, headers, body):
    sender.sendall(response(status_line, list(headers) + [(b"Content-Length", b"%d" % len(body))],
                            length=False))
    sender.sendall(body, body=True)


def answer_resource(sender, method, headers, key, steps, open_body, record):
    """Answers one request for a resource with faults; True when the
    connection is to end."""
    with lock:
        state = resources.get(key)
        if state is None or state["steps"] != steps:
            state = {"steps": steps, "count": 0, "version": 0}
            resources[key] = state
        kind, argument = "ok", None
        if method == b"GET":
            kind, argument, _ = step_for(parse_steps(steps), state["count"])
            state["count"] += 1
            if kind == "change":
                state["version"] += 1
        version = state["version"]
    record["step"] = kind if argument is None else "%s:%s" % (kind, argument)

    if kind == "reset":
        record["status"] = "reset"
        reset(sender)
        return True
    if kind == "503":
        extra = [] if argument == "none" else [(b"Retry-After", (argument or "1").encode())]
        record["status"] = "503"
        send_answer(sender, b"HTTP/1.1 503 Service Unavailable", extra, b"<html>busy</html>")
        return False
    body = open_body(version)
    if kind == "404" or body is None:
        record["status"] = "404"
        send_answer(sender, b"HTTP/1.1 404 Not Found", [(b"Content-Type", b"text/html")],
                    b"<html>not found</html>")
        return False

    validators = [(b"Accept-Ranges", b"bytes"), (b"ETag", body.etag.encode()),
                  (b"Last-Modified", http_date(body.mtime).encode())]
    selected = None
    if b"if-range" in headers:
        record["if_range"] = "match" if if_range_matches(headers[b"if-range"], body) else "stale"
    if b"range" in headers and record["if_range"] != "stale" and kind != "ignore-ranges":
        selected = parse_range(headers[b"range"], body.size)
    if selected == "unsatisfiable":
        record["status"] = "416"
        sender.sendall(response(b"HTTP/1.1 416 Range Not Satisfiable",
                                validators + [(b"Content-Range", b"bytes */%d" % body.size)]))
        return False
    if selected is None:
        first, length = 0, body.size
        status_line, extra = b"HTTP/1.1 200 OK", []
    else:
        first, length = selected[0], selected[1] - selected[0] + 1
        status_line = b"HTTP/1.1 206 Partial Content"
        extra = [(b"Content-Range", b"bytes %d-%d/%d" % (selected[0], selected[1], body.size))]
    record["status"] = status_line[9:12].decode()
    head = response(status_line, validators + extra +
                    [(b"Content-Type", b"application/octet-stream"),
                     (b"Content-Length", str(length).encode())], length=False)
    sender.sendall(head)
    if method == b"HEAD":
        return False
    cut = kind in ("cut", "cut-reset")
    if cut:
        length = min(length, int(argument)) if argument else length // 2
    if kind == "slow":
        # The body in SLOW_PIECES pieces spread over the time given; a client
        # that goes away meanwhile ends the connection (the log shows what
        # was sent).
        data = b"".join(body.chunks(first, length))
        pause = (int(argument) if argument else 2000) / 1000.0 / SLOW_PIECES
        for i in range(SLOW_PIECES):
            piece = data[len(data) * i // SLOW_PIECES:len(data) * (i + 1) // SLOW_PIECES]
            time.sleep(pause)
            sender.sendall(piece, body=True)
        return False
    for chunk in body.chunks(first, length):
        sender.sendall(chunk, body=True)
    if kind == "cut-reset":
        reset(sender)
    return cut


class Rules:
    """The rule table for files: the JSON file (read again when it changes)
    under the rules of the command line."""

    def __init__(self, path, overrides):
        self.path = path
        self.overrides = overrides
        self.stamp = None
        self.table = dict(overrides)

    def get(self, name):
        self.reload()
        return self.table.get(name)

    def reload(self):
        if self.path is None:
            return
        try:
            info = os.stat(self.path)
            stamp = (info.st_mtime_ns, info.st_size)
        except OSError:
            stamp = None
        with lock:
            if stamp == self.stamp:
                return
            self.stamp = stamp
            try:
                table = load_rule_file(self.path) if stamp else {}
            except (OSError, ValueError) as error:
                print("rules not changed: %s" % error, file=sys.stderr, flush=True)
                return
            self.table = dict(table, **self.overrides)


def load_rule_file(path):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    if not isinstance(table, dict) or not all(isinstance(v, str) for v in table.values()):
        raise ValueError("%s: a JSON object of name -> steps text is expected" % path)
    for name, steps in table.items():
        parse_steps(steps)
    return table


def parse_rule_options(texts):
    overrides = {}
    for text in texts:
        name, sep, steps = text.partition("=")
        if not sep or not name:
            raise ValueError("--rule takes NAME=STEPS: %r" % text)
        parse_steps(steps)
        overrides[name] = steps
    return overrides


def made_up_resource(name):
    """(key, steps, open_body) of /upload/ZOLMAR/flaky/STEPS/TAG[?size=N]."""
    path, _, query = name.partition(b"?")
    parts = path.split(b"/")
    if len(parts) not in (2, 3):
        raise ValueError("flaky/STEPS/TAG is expected")
    steps = urllib.parse.unquote(parts[1].decode("latin-1"))
    parse_steps(steps)
    size = MADE_UP_SIZE
    for value in urllib.parse.parse_qs(query.decode("latin-1")).get("size", []):
        size = int(value)
    return name, steps, lambda version: MadeUpBody(name, size, version)


def file_resource(name):
    """(key, steps, open_body) of a file below --root, or None when neither
    a file nor a rule has that name."""
    if options is None or options.root is None:
        return None
    relative = urllib.parse.unquote_to_bytes(name)
    # A remote name, or a file of the packs' folder; nothing else below.
    leaf = relative[len(b"packs/"):] if relative.startswith(b"packs/") else relative
    if not leaf or b"/" in leaf or leaf in (b".", b"..") or b"\0" in relative:
        return None
    path = os.path.join(options.root.encode(), BASE.strip(b"/"), relative)
    text = name.decode("latin-1")
    steps = rules.get(text)
    exists = os.path.isfile(path)
    if steps is None and exists:
        steps = rules.get("*") or "ok"
    if steps is None:
        return None
    return (name, steps,
            lambda version: FileBody(path, version) if os.path.isfile(path) else None)


def fixed_outcome(kept):
    """Status and body bytes of what a fixed route sent."""
    data = bytes(kept)
    position = 0
    while True:
        match = re.match(rb"HTTP/\d\.\d (\d{3})", data[position:position + 16])
        if not match:
            return "-", len(data) - position
        end = data.find(b"\r\n\r\n", position)
        if end < 0:
            return match.group(1).decode(), 0
        if not match.group(1).startswith(b"1"):
            return match.group(1).decode(), len(data) - end - 4
        position = end + 4


def parse_head(request):
    lines = request.split(b"\r\n")
    parts = lines[0].split(b" ")
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(b":")
        if sep:
            headers[name.strip().lower()] = value.strip()
    return parts[0], parts[1] if len(parts) > 1 else b"", headers


def log_request(arrived, number, method, target, headers, record, body_bytes):
    fields = ["%.3f" % arrived, str(number), method.decode("latin-1") or "-",
              target.decode("latin-1") or "-",
              headers.get(b"range", b"-").replace(b" ", b"").decode("latin-1") or "-",
              record["if_range"], record["status"], str(body_bytes), record["step"]]
    line = " ".join(f.replace("\r", "\\r").replace("\n", "\\n") for f in fields) + "\n"
    with lock:
        if request_log is not None:
            request_log.write(line)
            request_log.flush()


def serve_connection(conn, number, port):
    buffered = b""
    try:
        while True:
            request, buffered = read_request(conn, buffered)
            if request is None:
                return
            touch()
            arrived = time.time()
            method, path, headers = parse_head(request)
            name = path[len(BASE):] if path.startswith(BASE) else path
            with lock:
                hits[name] = hits.get(name, 0) + 1
            record = {"status": "-", "if_range": "-", "step": "fixed"}
            resource = None
            if path.startswith(BASE):
                try:
                    if name.startswith(MADE_UP):
                        resource = made_up_resource(name)
                    else:
                        resource = file_resource(name)
                except ValueError as error:
                    resource = None
                    name = b"_bad-request"
                    print("bad resource %r: %s" % (path, error), file=sys.stderr, flush=True)
            sender = Sender(conn, keep=resource is None)
            ended = False
            try:
                if resource is not None:
                    ended = answer_resource(sender, method, headers, *resource, record)
                elif name == b"_bad-request":
                    sender.sendall(response(b"HTTP/1.1 400 Bad Request", [], b"bad resource"))
                else:
                    for step in handle(name, request, number, sender, port):
                        if isinstance(step, bytes):
                            sender.sendall(step)
                        elif step == "close":
                            ended = True
                        else:
                            ended = step(sender) == "closed" or ended
            finally:
                body_bytes = sender.body_bytes
                if sender.kept is not None:
                    record["status"], body_bytes = fixed_outcome(sender.kept)
                log_request(arrived, number, method, path, headers, record, body_bytes)
            if ended:
                return
    except OSError:
        pass
    finally:
        with lock:
            connections.pop(number, None)
        try:
            conn.close()
        except OSError:
            pass


def write_state(state_dir, values):
    path = os.path.join(state_dir, "server.txt")
    with open(path + ".tmp", "w") as f:
        for name, value in values:
            f.write("%s %s\n" % (name, value))
    os.replace(path + ".tmp", path)


def serve(state_dir):
    global request_log, rules
    started = time.monotonic()
    rules_path = options.rules or os.path.join(state_dir, "rules.json")
    rules = Rules(rules_path, parse_rule_options(options.rule))
    request_log = open(os.path.join(state_dir, "requests.log"), "w", encoding="utf-8")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(64)
    listener.settimeout(1.0)
    port = listener.getsockname()[1]

    # Bound, never listening: connections to it are refused.
    refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refused.bind(("127.0.0.1", 0))

    # Listening with a full queue and never accepting: connections hang.
    blackhole = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blackhole.bind(("127.0.0.1", 0))
    blackhole.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(blackhole.getsockname())
        except BlockingIOError:
            pass
        fillers.append(s)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    write_state(state_dir, [("port", port), ("refused", refused.getsockname()[1]),
                            ("blackhole", blackhole.getsockname()[1]), ("pid", os.getpid())])
    touch()
    number = 0
    while True:
        now = time.monotonic()
        if now - last_activity > options.idle_seconds or now - started > options.max_seconds:
            return
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        touch()
        number += 1
        with lock:
            connections[number] = conn
        threading.Thread(target=serve_connection, args=(conn, number, port), daemon=True).start()


def read_state(state_dir):
    values = {}
    try:
        with open(os.path.join(state_dir, "server.txt")) as f:
            for line in f:
                name, _, value = line.strip().partition(" ")
                values[name] = value
    except OSError:
        pass
    return values


def ours(pid):
    """The process is a server of this script (not a reused process number)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(__file__).encode() in f.read()
    except OSError:
        return False


def stop(state_dir):
    pid = int(read_state(state_dir).get("pid", "0"))
    if pid > 0 and ours(pid):
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not ours(pid):
                break
            time.sleep(0.05)
    try:
        os.remove(os.path.join(state_dir, "server.txt"))
    except OSError:
        pass


def start(state_dir, arguments):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)
    log_path = os.path.join(state_dir, "server.log")
    log = open(log_path, "wb")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state_dir]
                             + arguments,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True, close_fds=True)
    for _ in range(300):
        if read_state(state_dir).get("pid") == str(child.pid):
            print(open(os.path.join(state_dir, "server.txt")).read(), end="")
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    print("the test server did not start", file=sys.stderr)
    with open(log_path, errors="replace") as f:
        sys.stderr.write(f.read()[-2000:])
    return 1


def parse_arguments(argv):
    parser = argparse.ArgumentParser(usage=__doc__, add_help=False)
    parser.add_argument("command", choices=("start", "stop", "serve"))
    parser.add_argument("state_dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root")
    parser.add_argument("--rules")
    parser.add_argument("--rule", action="append", default=[])
    parser.add_argument("--idle-seconds", type=float, default=IDLE_SECONDS)
    parser.add_argument("--max-seconds", type=float, default=MAX_SECONDS)
    parsed = parser.parse_args(argv)
    # Wrong rules fail here, where "start" can say so, not at the first request.
    parse_rule_options(parsed.rule)
    if parsed.rules:
        parsed.rules = os.path.abspath(parsed.rules)
        load_rule_file(parsed.rules)
    elif parsed.command != "stop":
        default = os.path.join(os.path.abspath(parsed.state_dir), "rules.json")
        if os.path.exists(default):
            load_rule_file(default)
    if parsed.root:
        parsed.root = os.path.abspath(parsed.root)
    return parsed


def main():
    global options
    try:
        options = parse_arguments(sys.argv[1:])
    except (OSError, ValueError) as error:
        print("http_test_server.py: %s" % error, file=sys.stderr)
        return 2
    state_dir = os.path.abspath(options.state_dir)
    if options.command == "start":
        arguments = ["--port", str(options.port), "--idle-seconds", str(options.idle_seconds),
                     "--max-seconds", str(options.max_seconds)]
        for flag, value in (("--root", options.root), ("--rules", options.rules)):
            if value:
                arguments += [flag, value]
        for rule in options.rule:
            arguments += ["--rule", rule]
        return start(state_dir, arguments)
    if options.command == "stop":
        stop(state_dir)
        return 0
    serve(state_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
