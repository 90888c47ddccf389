#!/usr/bin/env python3
"""A slow link on loopback, for the benchmark, where the kernel has no netem:
a TCP relay from 127.0.0.1:PORT to a target that delays each direction by
half a round trip and paces the way back (target to client) at a bandwidth.
Python standard library only.

  link_relay.py start STATE_DIR --target HOST:PORT [OPTIONS]
      start in the background, return once it listens; prints relay.txt
  link_relay.py stop STATE_DIR
  link_relay.py serve STATE_DIR --target HOST:PORT [OPTIONS]   (foreground)

OPTIONS
  --port N           listen on 127.0.0.1:N (default 0: a free port)
  --rtt-ms MS        round trip; each direction is delayed by MS/2 (default 40)
  --mbit R           bandwidth towards the client, megabits (10^6) per second;
                     0: unlimited (default 50)
  --up-mbit R        bandwidth towards the target (default 0: unlimited)
  --per-connection   pace each connection on its own; by default all
                     connections share the bandwidth, as on one real link
  --handshake        hold a new connection's first bytes towards the target
                     for one extra round trip, as TCP's handshake would cost
  --quantum BYTES    the token bucket's depth: the largest piece sent at once
                     (default: 2 ms of the bandwidth, within 1448..16384)
  --idle-seconds S   stop after S seconds without an open connection (1800)
  --max-seconds S    stop after S seconds in all (14400)

STATE_DIR/relay.txt then holds "name value" lines: port, pid, target.
STATE_DIR/relay.log gets one line per connection when it ends:
  OPENED CLOSED NUMBER BYTES_UP BYTES_DOWN END
  (Unix seconds; END: "closed", "reset" or "error")

Example, the benchmark's installer (built for 127.0.0.1:18490) over a 40 ms,
50 Mbit/s link to nginx on another port:
  scripts/serve-repository start REPO 18491 STATE/nginx
  python3 tests/bench/link_relay.py start STATE/link --port 18490 \\
      --target 127.0.0.1:18491 --rtt-ms 40 --mbit 50
  ... run ...
  python3 tests/bench/link_relay.py stop STATE/link

How the link is modelled
  Every piece read from one side is stamped with the time it arrived. On the
  way back it is cut into pieces of at most one quantum; each piece leaves
  the link's queue once the bandwidth has carried it (a virtual clock: a
  piece starts when it arrives or when the piece before it is done,
  whichever is later, and takes its size over the bandwidth), then arrives
  at the client half a round trip later. So data that arrives at t leaves at
  t + RTT/2 plus its time on the wire; delays are absolute times, not sleeps
  per read, and do not add up. The token bucket holds one quantum, so no
  burst is larger than that. Each direction of a connection queues at most
  what is on the way (bandwidth x RTT/2) plus 256 KiB; then the relay stops
  reading from that side, and TCP's flow control slows the sender, as a
  full link would.

  A close (FIN) and a reset travel like data: after the bytes before them
  and half a round trip later. A target that refuses the connection shows
  as a reset after the client's connect succeeded.

  Not modelled: loss, reordering, TCP's slow start and window growth (both
  sides are loopback TCP), and the handshake unless --handshake is given.
  With --handshake a new connection's first response byte comes after two
  round trips (handshake, then request and response), as on a real link;
  without it after one.
"""

import argparse
import collections
import os
import signal
import socket
import subprocess
import sys
import threading
import time

READ_SIZE = 65536
EXTRA_QUEUE = 256 * 1024
EOF = "eof"
RESET = "reset"

clock = time.monotonic
lock = threading.Lock()
open_connections = 0
last_activity = clock()
relay_log = None


class Link:
    """The bandwidth of one direction: a virtual clock of when the link is
    done with everything given to it so far."""

    def __init__(self, mbit):
        self.bytes_per_second = mbit * 1e6 / 8
        self.free_at = 0.0
        self.lock = threading.Lock()

    def done_at(self, now, size):
        """When a piece of `size` bytes given at `now` has been carried."""
        with self.lock:
            self.free_at = max(self.free_at, now) + size / self.bytes_per_second
            return self.free_at


class Direction:
    """One way of one connection: a reader stamping pieces, a writer sending
    each at its time."""

    def __init__(self, connection, source, target, delay, link, quantum, hold_until):
        self.connection = connection
        self.source = source
        self.target = target
        self.delay = delay
        self.link = link
        self.quantum = quantum
        self.hold_until = hold_until
        rate = link.bytes_per_second if link else 0
        self.limit = int(rate * delay) + EXTRA_QUEUE if link else 4 * EXTRA_QUEUE
        self.queue = collections.deque()  # (due time, bytes or EOF or RESET)
        self.queued = 0
        self.last_due = 0.0
        self.condition = threading.Condition()
        self.bytes = 0

    def push(self, due, item):
        with self.condition:
            due = max(due, self.last_due, self.hold_until)
            self.last_due = due
            self.queue.append((due, item))
            if isinstance(item, bytes):
                self.queued += len(item)
            self.condition.notify_all()

    def read(self):
        while True:
            with self.condition:
                while self.queued >= self.limit and not self.connection.ending:
                    self.condition.wait(0.5)
            if self.connection.ending:
                return
            try:
                data = self.source.recv(READ_SIZE)
            except socket.timeout:
                continue
            except ConnectionResetError:
                self.push(clock() + self.delay, RESET)
                return
            except OSError:
                data = None
            now = clock()
            if not data:
                self.push(now + self.delay, EOF)
                return
            if self.link is None:
                self.push(now + self.delay, data)
                continue
            for start in range(0, len(data), self.quantum):
                piece = data[start:start + self.quantum]
                self.push(self.link.done_at(now, len(piece)) + self.delay, piece)

    def write(self):
        while True:
            with self.condition:
                while not self.queue and not self.connection.ending:
                    self.condition.wait(0.5)
                if self.connection.ending:
                    return
                due, item = self.queue[0]
            wait = due - clock()
            if wait > 0:
                time.sleep(wait)
            if self.connection.ending:
                return
            with self.condition:
                self.queue.popleft()
                if isinstance(item, bytes):
                    self.queued -= len(item)
                self.condition.notify_all()
            if item is EOF:
                try:
                    self.target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                self.connection.finished(self)
                return
            if item is RESET:
                self.connection.end("reset", reset=self.target)
                return
            if not self.send(item):
                self.connection.end("error", reset=self.source)
                return
            self.bytes += len(item)

    def send(self, data):
        view = memoryview(data)
        while view:
            try:
                view = view[self.target.send(view):]
            except socket.timeout:
                if self.connection.ending:
                    return False
            except OSError:
                return False
        return True


class Connection:
    def __init__(self, number, client, arguments, down_link, up_link):
        self.number = number
        self.client = client
        self.arguments = arguments
        self.down_link = down_link
        self.up_link = up_link
        self.ending = False
        self.how = "closed"
        self.reset_socket = None
        self.done = threading.Event()
        self.finished_directions = set()

    def finished(self, direction):
        with lock:
            self.finished_directions.add(direction)
            if len(self.finished_directions) == 2:
                self.done.set()

    def end(self, how, reset=None):
        with lock:
            if self.ending:
                return
            self.how = how
            self.reset_socket = reset
            self.ending = True
        self.done.set()

    def run(self):
        opened = time.time()
        delay = self.arguments.rtt_ms / 2000.0
        host, _, port = self.arguments.target.rpartition(":")
        directions = []
        server = None
        try:
            server = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.how = "refused"
            abort(self.client)
        if server is not None:
            for s in (self.client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.settimeout(1.0)
            # A real connect returns after one round trip; the request then
            # arrives half a round trip later.
            hold = clock() + 3 * delay if self.arguments.handshake else 0.0
            down_link = self.down_link or (Link(self.arguments.mbit) if self.arguments.mbit else None)
            up = Direction(self, self.client, server, delay, self.up_link, self.arguments.quantum,
                           hold)
            down = Direction(self, server, self.client, delay, down_link,
                             self.arguments.quantum, 0.0)
            directions = [up, down]
            threads = [threading.Thread(target=f, daemon=True)
                       for d in directions for f in (d.read, d.write)]
            for t in threads:
                t.start()
            self.done.wait()
            self.ending = True
            for d in directions:
                with d.condition:
                    d.condition.notify_all()
            for s in (self.client, server):
                try:
                    s.shutdown(socket.SHUT_RD)  # wakes a reader; sends nothing
                except OSError:
                    pass
            for t in threads:
                t.join()
            if self.reset_socket is not None:
                abort(self.reset_socket)
            for s in (self.client, server):
                try:
                    s.close()
                except OSError:
                    pass
        line = "%.3f %.3f %d %d %d %s\n" % (opened, time.time(), self.number,
                                            directions[0].bytes if directions else 0,
                                            directions[1].bytes if directions else 0, self.how)
        global open_connections, last_activity
        with lock:
            open_connections -= 1
            last_activity = clock()
            relay_log.write(line)
            relay_log.flush()


def abort(sock):
    """Ends a connection with a reset."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        sock.close()
    except OSError:
        pass


def write_state(state_dir, values):
    path = os.path.join(state_dir, "relay.txt")
    with open(path + ".tmp", "w") as f:
        for name, value in values:
            f.write("%s %s\n" % (name, value))
    os.replace(path + ".tmp", path)


def serve(state_dir, arguments):
    global relay_log, open_connections
    started = clock()
    relay_log = open(os.path.join(state_dir, "relay.log"), "w")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", arguments.port))
    listener.listen(128)
    listener.settimeout(1.0)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    shared_down = None
    if arguments.mbit and not arguments.per_connection:
        shared_down = Link(arguments.mbit)
    up_link = Link(arguments.up_mbit) if arguments.up_mbit else None
    write_state(state_dir, [("port", listener.getsockname()[1]), ("pid", os.getpid()),
                            ("target", arguments.target)])
    number = 0
    while True:
        now = clock()
        with lock:
            idle = open_connections == 0 and now - last_activity > arguments.idle_seconds
        if idle or now - started > arguments.max_seconds:
            return
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        number += 1
        with lock:
            open_connections += 1
        connection = Connection(number, client, arguments, shared_down, up_link)
        threading.Thread(target=connection.run, daemon=True).start()


def read_state(state_dir):
    values = {}
    try:
        with open(os.path.join(state_dir, "relay.txt")) as f:
            for line in f:
                name, _, value = line.strip().partition(" ")
                values[name] = value
    except OSError:
        pass
    return values


def ours(pid):
    """The process is a relay of this script (not a reused process number)."""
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
        os.remove(os.path.join(state_dir, "relay.txt"))
    except OSError:
        pass


def start(state_dir, argv):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)
    log_path = os.path.join(state_dir, "relay.err")
    with open(log_path, "wb") as log:
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state_dir]
                                 + argv, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, start_new_session=True,
                                 close_fds=True)
    for _ in range(300):
        if read_state(state_dir).get("pid") == str(child.pid):
            print(open(os.path.join(state_dir, "relay.txt")).read(), end="")
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    print("the link relay did not start", file=sys.stderr)
    with open(log_path, errors="replace") as f:
        sys.stderr.write(f.read()[-2000:])
    return 1


def parse_arguments(argv):
    parser = argparse.ArgumentParser(usage=__doc__, add_help=False)
    parser.add_argument("command", choices=("start", "stop", "serve"))
    parser.add_argument("state_dir")
    parser.add_argument("--target")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rtt-ms", type=float, default=40.0)
    parser.add_argument("--mbit", type=float, default=50.0)
    parser.add_argument("--up-mbit", type=float, default=0.0)
    parser.add_argument("--per-connection", action="store_true")
    parser.add_argument("--handshake", action="store_true")
    parser.add_argument("--quantum", type=int, default=0)
    parser.add_argument("--idle-seconds", type=float, default=1800.0)
    parser.add_argument("--max-seconds", type=float, default=14400.0)
    arguments = parser.parse_args(argv)
    if arguments.command != "stop":
        host, sep, port = (arguments.target or "").rpartition(":")
        if not sep or not host or not port.isdigit():
            parser.error("--target HOST:PORT is needed")
        if arguments.rtt_ms < 0 or arguments.mbit < 0 or arguments.up_mbit < 0:
            parser.error("--rtt-ms, --mbit and --up-mbit are not negative")
    if arguments.quantum <= 0:
        rate = arguments.mbit * 1e6 / 8
        arguments.quantum = int(min(16384, max(1448, rate * 0.002))) if rate else 16384
    return arguments


def main():
    arguments = parse_arguments(sys.argv[1:])
    state_dir = os.path.abspath(arguments.state_dir)
    if arguments.command == "start":
        return start(state_dir, sys.argv[3:])
    if arguments.command == "stop":
        stop(state_dir)
        return 0
    serve(state_dir, arguments)
    return 0


if __name__ == "__main__":
    sys.exit(main())
