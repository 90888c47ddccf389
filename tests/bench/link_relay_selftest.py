#!/usr/bin/env python3
"""Measures tests/bench/link_relay.py from the outside and prints the
figures: the first byte of one request, bulk transfers at a few settings,
connections sharing the link, and that bytes, closes and resets pass
unchanged. Timing is checked only for gross errors (at least 0.8 of the
modelled time, never an upper bound: a busy machine is only ever slower).

  python3 tests/bench/link_relay_selftest.py
"""
import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "link_relay.py")
PAYLOAD = os.urandom(10 * 1000 * 1000)


class Target:
    """A loopback server: a request "N\\n" gets the first N payload bytes
    and a close; "reset\\n" gets a reset; "md5 N\\n" then N bytes gets their
    MD5 hex digest."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        data = b""
        while b"\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            data += chunk
        line, rest = data.split(b"\n", 1)
        words = line.split()
        if words[0] == b"reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        elif words[0] == b"md5":
            size = int(words[1])
            while len(rest) < size:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                rest += chunk
            conn.sendall(hashlib.md5(rest).hexdigest().encode())
        else:
            conn.sendall(PAYLOAD[:int(words[0])])
        conn.close()


class Relay:
    def __init__(self, state_dir, target, *options):
        self.state_dir = state_dir
        out = subprocess.run([sys.executable, RELAY, "start", state_dir, "--target",
                              "127.0.0.1:%d" % target.port] + list(options),
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError("relay did not start: " + out.stderr)
        self.port = int(dict(line.split(" ", 1) for line in out.stdout.splitlines())["port"])

    def stop(self):
        subprocess.run([sys.executable, RELAY, "stop", self.state_dir], check=True, timeout=60)


def fetch(port, size, results=None, index=0):
    """Connects, asks for `size` bytes, reads to the close; returns (first
    byte seconds, all seconds, bytes) counted from before the connect."""
    started = time.monotonic()
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    sock.sendall(b"%d\n" % size)
    first = None
    data = bytearray()
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        if first is None:
            first = time.monotonic() - started
        data += chunk
    sock.close()
    result = (first, time.monotonic() - started, bytes(data))
    if results is not None:
        results[index] = result
    return result


failures = []


def check(condition, text):
    print(("  ok    " if condition else "  FAIL  ") + text)
    if not condition:
        failures.append(text)


def main():
    target = Target()
    with tempfile.TemporaryDirectory() as temp:
        for rtt, mbit, extra in ((40, 50, []), (100, 200, []), (40, 50, ["--handshake"])):
            relay = Relay(os.path.join(temp, "r%d-%d" % (rtt, mbit)), target,
                          "--rtt-ms", str(rtt), "--mbit", str(mbit), *extra)
            name = "RTT %d ms, %d Mbit/s%s" % (rtt, mbit, " " + " ".join(extra) if extra else "")
            print(name)
            try:
                trips = 2 if extra else 1
                firsts = [fetch(relay.port, 100)[0] for _ in range(3)]
                print("  first byte of a small answer: %s ms (modelled %d)" %
                      (", ".join("%.1f" % (f * 1000) for f in firsts), trips * rtt))
                check(min(firsts) >= 0.8 * trips * rtt / 1000, "first byte after about %d RTT" % trips)
                if extra:
                    continue
                size = len(PAYLOAD)
                expected = size * 8 / (mbit * 1e6) + rtt / 1000
                _, took, data = fetch(relay.port, size)
                print("  10 MB: %.2f s (modelled %.2f s), %.1f Mbit/s" %
                      (took, expected, size * 8 / took / 1e6))
                check(data == PAYLOAD, "the bytes pass unchanged")
                check(took >= 0.8 * expected, "10 MB take at least 0.8 of the modelled time")

                # Four connections at once share the link: all of them
                # together take about what one transfer of their sum takes.
                results = [None] * 4
                quarter = size // 4
                threads = [threading.Thread(target=fetch, args=(relay.port, quarter, results, i))
                           for i in range(4)]
                began = time.monotonic()
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                together = time.monotonic() - began
                ends = sorted(r[1] for r in results)
                print("  4 x 2.5 MB at once: %.2f s in all, each done after %s s" %
                      (together, ", ".join("%.2f" % e for e in ends)))
                check(all(r[2] == PAYLOAD[:quarter] for r in results), "each gets its bytes")
                check(together >= 0.8 * expected, "the connections share the bandwidth")
            finally:
                relay.stop()

        print("Closes, resets and the way up (RTT 20 ms, 50 Mbit/s, up 20 Mbit/s)")
        relay = Relay(os.path.join(temp, "misc"), target, "--rtt-ms", "20", "--mbit", "50",
                      "--up-mbit", "20")
        try:
            upload = PAYLOAD[:2 * 1000 * 1000]
            started = time.monotonic()
            sock = socket.create_connection(("127.0.0.1", relay.port), timeout=60)
            sock.sendall(b"md5 %d\n" % len(upload) + upload)
            answer = b""
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
            took = time.monotonic() - started
            sock.close()
            modelled = len(upload) * 8 / 20e6 + 0.02
            print("  2 MB up: %.2f s (modelled %.2f s)" % (took, modelled))
            check(answer == hashlib.md5(upload).hexdigest().encode(), "the bytes up pass unchanged")
            check(took >= 0.8 * modelled, "the way up is paced too")

            sock = socket.create_connection(("127.0.0.1", relay.port), timeout=60)
            sock.sendall(b"reset\n")
            try:
                got = sock.recv(4096)
                outcome = "closed" if got == b"" else "data"
            except ConnectionResetError:
                outcome = "reset"
            sock.close()
            check(outcome == "reset", "a reset by the target reaches the client as a reset")

            empty = fetch(relay.port, 0)
            check(empty[2] == b"", "a close with nothing sent reaches the client as a close")
        finally:
            relay.stop()
        with open(os.path.join(temp, "misc", "relay.log")) as f:
            lines = f.read().splitlines()
        print("  relay.log: " + " | ".join(lines))
        check(len(lines) == 3 and [line.split()[5] for line in lines] == ["closed", "reset", "closed"],
              "one log line per connection, with how it ended")

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
