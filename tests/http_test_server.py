#!/usr/bin/env python3
"""A small HTTP/1.1 server on 127.0.0.1 that misbehaves on request, for the
HTTP client's tests. Python standard library only.

  http_test_server.py start STATE_DIR   start in the background, return once it listens
  http_test_server.py stop STATE_DIR    stop the server started with that STATE_DIR
  http_test_server.py serve STATE_DIR   run in the foreground (what "start" runs)

STATE_DIR/server.txt then holds "name value" lines:
  port       the server's port
  refused    a port bound without listening: connecting is refused
  blackhole  a listening port whose queue is full: connecting never completes
  pid        the server process

The server stops by itself after IDLE_SECONDS without a request and after
MAX_SECONDS in all, so a test run that dies cannot leave it behind for long.
The idle limit is generous because a parallel CTest run may start the fixture
well before the tests that use it.

Resources are GET /upload/ZOLMAR/<name>; what each name does is in ROUTES
below. Connections are numbered from 1 in the order they are accepted.
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

IDLE_SECONDS = 900
MAX_SECONDS = 3600
STALL_SECONDS = 60
BASE = b"/upload/ZOLMAR/"

# Every byte value, then line ends and a fake chunk, so that no framing can
# pass by accident.
BODY = bytes(range(256)) * 3 + b"\r\n\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n" + b"end"

lock = threading.Lock()
connections = {}  # number -> socket
hits = {}  # resource name -> requests seen
last_activity = time.monotonic()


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


def serve_connection(conn, number, port):
    buffered = b""
    try:
        while True:
            request, buffered = read_request(conn, buffered)
            if request is None:
                return
            touch()
            target = request.split(b"\r\n", 1)[0].split(b" ")
            path = target[1] if len(target) > 1 else b""
            name = path[len(BASE):] if path.startswith(BASE) else path
            with lock:
                hits[name] = hits.get(name, 0) + 1
            ended = False
            for step in handle(name, request, number, conn, port):
                if isinstance(step, bytes):
                    conn.sendall(step)
                elif step == "close":
                    ended = True
                else:
                    ended = step(conn) == "closed" or ended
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
    started = time.monotonic()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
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
        if now - last_activity > IDLE_SECONDS or now - started > MAX_SECONDS:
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


def start(state_dir):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)
    log = open(os.path.join(state_dir, "server.log"), "wb")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state_dir],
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
    return 1


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        print(__doc__, file=sys.stderr)
        return 2
    command, state_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    if command == "start":
        return start(state_dir)
    if command == "stop":
        stop(state_dir)
        return 0
    serve(state_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
