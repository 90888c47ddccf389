#!/usr/bin/env python3
"""Checks tests/http_test_server.py's resources with faults from the outside,
with a raw socket client: ranges and validators, each fault step, files below
a root with a rule table (read again when it changes), the request log, two
servers at once, and that the fixed routes still answer.

  python3 tests/http_test_server_selftest.py [-v]
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_test_server.py")
BASE = "/upload/ZOLMAR/"
MADE_UP_SIZE = 300000


def made_up(size, version=0):
    """The made-up body as the server's header describes it."""
    return bytes((i ^ (i >> 8) ^ (i >> 16) ^ (0x5B * version)) & 0xFF for i in range(size))


BODY_V0 = made_up(MADE_UP_SIZE)
BODY_V1 = made_up(MADE_UP_SIZE, 1)


class Answer:
    def __init__(self):
        self.status = None
        self.headers = {}
        self.body = b""
        self.complete = False  # the whole announced body arrived
        self.closed = False  # the server closed before the answer was whole
        self.reset = False  # the same with a reset


class Client:
    """One connection; requests go over it one after another."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffered = b""

    def close(self):
        self.sock.close()

    def _more(self, answer):
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            answer.reset = True
            return False
        if not data:
            answer.closed = True
            return False
        self.buffered += data
        return True

    def get(self, target, headers=(), method="GET"):
        request = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, target)
        for name, value in headers:
            request += "%s: %s\r\n" % (name, value)
        self.sock.sendall(request.encode() + b"\r\n")
        answer = Answer()
        while b"\r\n\r\n" not in self.buffered:
            if not self._more(answer):
                return answer
        head, self.buffered = self.buffered.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        answer.status = int(lines[0].split(" ")[1])
        for line in lines[1:]:
            name, _, value = line.partition(":")
            answer.headers[name.strip().lower()] = value.strip()
        length = 0 if method == "HEAD" else int(answer.headers.get("content-length", "0"))
        while len(self.buffered) < length and self._more(answer):
            pass
        answer.body, self.buffered = self.buffered[:length], self.buffered[length:]
        answer.complete = len(answer.body) == length
        return answer


class Server:
    def __init__(self, state_dir, *arguments):
        self.state_dir = state_dir
        result = subprocess.run([sys.executable, SERVER, "start", state_dir] + list(arguments),
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError("server did not start: " + result.stderr)
        values = dict(line.split(" ", 1) for line in result.stdout.splitlines())
        self.port = int(values["port"])

    def stop(self):
        subprocess.run([sys.executable, SERVER, "stop", self.state_dir], timeout=60, check=True)

    def get(self, target, headers=(), method="GET"):
        client = Client(self.port)
        try:
            return client.get(target, headers, method)
        finally:
            client.close()

    def log(self, target=None):
        """The request log's lines as lists of fields, those of `target` only
        when given."""
        # The line is written once the answer ended, a moment after the client
        # saw its last byte.
        time.sleep(0.1)
        with open(os.path.join(self.state_dir, "requests.log"), encoding="utf-8") as f:
            lines = [line.split(" ") for line in f.read().splitlines()]
        for fields in lines:
            assert len(fields) == 9, fields
        return [f for f in lines if target is None or f[3] == target]


def fields(line):
    """METHOD TARGET RANGE IF_RANGE STATUS BODY_BYTES STEP of a log line."""
    return line[2:]


class MadeUpResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.server = Server(os.path.join(cls.temp.name, "state"))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.temp.cleanup()

    def test_full_answer_carries_validators_and_the_documented_bytes(self):
        answer = self.server.get(BASE + "flaky/ok/full")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.headers["accept-ranges"], "bytes")
        self.assertTrue(answer.headers["etag"].startswith('"'))
        self.assertTrue(answer.headers["last-modified"].endswith(" GMT"))
        self.assertEqual(answer.body, BODY_V0)
        small = self.server.get(BASE + "flaky/ok/small?size=1000")
        self.assertEqual(small.body, made_up(1000))

    def test_ranges(self):
        total = MADE_UP_SIZE
        cases = [
            # Range header, status, Content-Range, first byte, length
            ("bytes=1000-", 206, "bytes 1000-%d/%d" % (total - 1, total), 1000, total - 1000),
            ("bytes=0-", 206, "bytes 0-%d/%d" % (total - 1, total), 0, total),
            ("bytes=%d-" % (total - 1), 206, "bytes %d-%d/%d" % (total - 1, total - 1, total),
             total - 1, 1),
            ("bytes=10-19", 206, "bytes 10-19/%d" % total, 10, 10),
            ("bytes=10-999999999", 206, "bytes 10-%d/%d" % (total - 1, total), 10, total - 10),
            ("bytes=-100", 206, "bytes %d-%d/%d" % (total - 100, total - 1, total), total - 100, 100),
            ("bytes=%d-" % total, 416, "bytes */%d" % total, 0, 0),
            ("bytes=0-1,5-6", 200, None, 0, total),
            ("bytes=abc-", 200, None, 0, total),
            ("items=0-", 200, None, 0, total),
        ]
        for value, status, content_range, first, length in cases:
            with self.subTest(range=value):
                answer = self.server.get(BASE + "flaky/ok/ranges", [("Range", value)])
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.headers.get("content-range"), content_range)
                self.assertEqual(answer.body, BODY_V0[first:first + length] if status != 416 else b"")

    def test_if_range(self):
        target = BASE + "flaky/ok/if-range"
        full = self.server.get(target)
        etag, date = full.headers["etag"], full.headers["last-modified"]
        cases = [
            (etag, 206),
            (date, 206),
            ('"something-else"', 200),
            ("W/" + etag, 200),  # weak validators never match
            ("Mon, 01 Jan 2001 00:00:00 GMT", 200),
            ("not a date", 200),
        ]
        for value, status in cases:
            with self.subTest(if_range=value):
                answer = self.server.get(target, [("Range", "bytes=5000-"), ("If-Range", value)])
                self.assertEqual(answer.status, status)
                expected = BODY_V0[5000:] if status == 206 else BODY_V0
                self.assertEqual(answer.body, expected)
        logged = [fields(line)[3] for line in self.server.log(target)]
        self.assertEqual(logged, ["-", "match", "match", "stale", "stale", "stale", "stale"])

    def test_body_cut_once_then_whole(self):
        target = BASE + "flaky/cut,ok/once"
        first = self.server.get(target)
        self.assertEqual(first.status, 200)
        self.assertEqual(first.headers["content-length"], str(MADE_UP_SIZE))
        self.assertFalse(first.complete)
        self.assertTrue(first.closed)
        self.assertEqual(first.body, BODY_V0[:MADE_UP_SIZE // 2])
        # The resume a client would make, then a plain GET.
        rest = self.server.get(target, [("Range", "bytes=%d-" % len(first.body)),
                                        ("If-Range", first.headers["etag"])])
        self.assertEqual(rest.status, 206)
        self.assertEqual(first.body + rest.body, BODY_V0)
        again = self.server.get(target)
        self.assertEqual((again.status, again.body), (200, BODY_V0))
        self.assertEqual([fields(line) for line in self.server.log(target)], [
            ["GET", target, "-", "-", "200", str(MADE_UP_SIZE // 2), "cut"],
            ["GET", target, "bytes=%d-" % (MADE_UP_SIZE // 2), "match", "206",
             str(MADE_UP_SIZE - MADE_UP_SIZE // 2), "ok"],
            ["GET", target, "-", "-", "200", str(MADE_UP_SIZE), "ok"],
        ])

    def test_cut_variants(self):
        answer = self.server.get(BASE + "flaky/cut:1000/bytes")
        self.assertEqual((len(answer.body), answer.closed), (1000, True))
        ranged = self.server.get(BASE + "flaky/cut/range", [("Range", "bytes=100000-")])
        self.assertEqual(ranged.status, 206)
        self.assertEqual(ranged.body, BODY_V0[100000:200000])
        cut_reset = self.server.get(BASE + "flaky/cut-reset:5000/rst")
        self.assertTrue(cut_reset.reset)
        self.assertLessEqual(len(cut_reset.body), 5000)

    def test_ignore_ranges_answers_every_range_with_the_whole_body(self):
        target = BASE + "flaky/ignore-ranges/whole"
        etag = self.server.get(target).headers["etag"]
        for headers in ([("Range", "bytes=10-19")],
                        [("Range", "bytes=5000-"), ("If-Range", etag)],
                        [("Range", "bytes=0-1,5-6")]):
            with self.subTest(headers=headers):
                answer = self.server.get(target, headers)
                self.assertEqual((answer.status, answer.body), (200, BODY_V0))
                self.assertNotIn("content-range", answer.headers)
                self.assertEqual(answer.headers["accept-ranges"], "bytes")
        self.assertEqual([fields(line)[2:] for line in self.server.log(target)], [
            ["-", "-", "200", str(MADE_UP_SIZE), "ignore-ranges"],
            ["bytes=10-19", "-", "200", str(MADE_UP_SIZE), "ignore-ranges"],
            ["bytes=5000-", "match", "200", str(MADE_UP_SIZE), "ignore-ranges"],
            ["bytes=0-1,5-6", "-", "200", str(MADE_UP_SIZE), "ignore-ranges"],
        ])
        # The next step of a rule answers ranges again.
        then = BASE + "flaky/ignore-ranges,ok/then"
        statuses = [self.server.get(then, [("Range", "bytes=10-19")]).status for _ in range(2)]
        self.assertEqual(statuses, [200, 206])

    def test_slow_body_comes_whole_and_takes_its_time(self):
        target = BASE + "flaky/slow:400/paced"
        started = time.monotonic()
        answer = self.server.get(target)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((answer.status, answer.body), (200, BODY_V0))
        self.assertEqual([fields(line)[-1] for line in self.server.log(target)], ["slow:400"])

    def test_503_with_retry_after_then_success_on_the_same_connection(self):
        target = BASE + "flaky/503:7*2,ok/busy"
        client = Client(self.server.port)
        try:
            answers = [client.get(target) for _ in range(4)]
        finally:
            client.close()
        self.assertEqual([a.status for a in answers], [503, 503, 200, 200])
        self.assertEqual([a.headers.get("retry-after") for a in answers[:2]], ["7", "7"])
        self.assertEqual(answers[2].body, BODY_V0)
        connections = {line[1] for line in self.server.log(target)}
        self.assertEqual(len(connections), 1)
        default = self.server.get(BASE + "flaky/503/default")
        self.assertEqual(default.headers.get("retry-after"), "1")
        bare = self.server.get(BASE + "flaky/503:none/bare")
        self.assertEqual((bare.status, bare.headers.get("retry-after")), (503, None))

    def test_never_recovers_and_404(self):
        for target, status in ((BASE + "flaky/503/down", 503), (BASE + "flaky/404/gone", 404)):
            with self.subTest(target=target):
                statuses = [self.server.get(target).status for _ in range(5)]
                self.assertEqual(statuses, [status] * 5)

    def test_reset_then_success(self):
        target = BASE + "flaky/reset*2,ok/rst"
        answers = [self.server.get(target) for _ in range(3)]
        self.assertEqual([(a.reset, a.status) for a in answers],
                         [(True, None), (True, None), (False, 200)])
        self.assertEqual(answers[2].body, BODY_V0)
        self.assertEqual([fields(line)[4:] for line in self.server.log(target)],
                         [["reset", "0", "reset"], ["reset", "0", "reset"],
                          ["200", str(MADE_UP_SIZE), "ok"]])

    def test_change_gives_new_validators_and_bytes(self):
        target = BASE + "flaky/cut,change,ok/replaced"
        first = self.server.get(target)
        self.assertFalse(first.complete)
        second = self.server.get(target, [("Range", "bytes=%d-" % len(first.body)),
                                          ("If-Range", first.headers["etag"])])
        self.assertEqual(second.status, 200)
        self.assertEqual(second.body, BODY_V1)
        self.assertNotEqual(second.headers["etag"], first.headers["etag"])
        self.assertNotEqual(second.headers["last-modified"], first.headers["last-modified"])
        third = self.server.get(target, [("Range", "bytes=10-"),
                                         ("If-Range", second.headers["etag"])])
        self.assertEqual((third.status, third.body), (206, BODY_V1[10:]))

    def test_head_answers_without_body_and_does_not_count(self):
        target = BASE + "flaky/cut,ok/head"
        head = self.server.get(target, method="HEAD")
        self.assertEqual((head.status, head.headers["content-length"]), (200, str(MADE_UP_SIZE)))
        self.assertFalse(self.server.get(target).complete)

    def test_wrong_steps_are_a_bad_request(self):
        self.assertEqual(self.server.get(BASE + "flaky/explode/x").status, 400)

    def test_fixed_routes_still_answer_and_are_logged(self):
        with urllib.request.urlopen("http://127.0.0.1:%d%slength" % (self.server.port, BASE)) as r:
            self.assertEqual(len(r.read()), 797)
        with self.assertRaises(urllib.error.HTTPError) as raised:
            urllib.request.urlopen("http://127.0.0.1:%d%sstatus-404" % (self.server.port, BASE))
        self.assertEqual(raised.exception.code, 404)
        self.assertEqual(fields(self.server.log(BASE + "length")[-1])[4:], ["200", "797", "fixed"])
        self.assertEqual(fields(self.server.log(BASE + "status-404")[-1])[4:],
                         ["404", str(len(b"<html>404</html>")), "fixed"])


class FilesBelowARoot(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.temp.name, "repo")
        folder = os.path.join(self.root, "upload", "ZOLMAR")
        os.makedirs(folder)
        self.files = {"QXJjaGl2ZQ((": os.urandom(200001), "Y29uZmln": b"list bytes",
                      "7z.dll": b"MZ" * 5000}
        for name, data in self.files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        with open(os.path.join(self.temp.name, "secret"), "wb") as f:
            f.write(b"outside")
        self.state = os.path.join(self.temp.name, "state")
        os.makedirs(self.state)
        self.write_rules({"*": "cut,ok", "Y29uZmln": "503*1,ok", "bWlzc2luZw((": "503*1,404"})
        self.server = Server(self.state, "--root", self.root, "--rule", "7z.dll=reset,ok")

    def tearDown(self):
        self.server.stop()
        self.temp.cleanup()

    def write_rules(self, table):
        path = os.path.join(self.state, "rules.json")
        with open(path + ".tmp", "w") as f:
            json.dump(table, f)
        os.replace(path + ".tmp", path)

    def fetch_retrying(self, name):
        """What a client that resumes and retries would do; returns the body."""
        body = b""
        etag = None
        for _ in range(5):
            headers = [("Range", "bytes=%d-" % len(body)), ("If-Range", etag)] if body else []
            answer = self.server.get(BASE + name, headers)
            if answer.status == 206:
                body += answer.body
            elif answer.status == 200:
                body = answer.body
                etag = answer.headers["etag"]
            if answer.complete and answer.status in (200, 206):
                return body
        self.fail("no whole body of %s" % name)

    def test_rules_per_name_and_the_log_counts_bytes(self):
        for name, data in self.files.items():
            with self.subTest(name=name):
                self.assertEqual(self.fetch_retrying(name), data)
        archive = "QXJjaGl2ZQ(("
        logged = self.server.log(BASE + archive)
        sent = sum(int(fields(line)[5]) for line in logged)
        self.assertEqual(sent, len(self.files[archive]))  # half, then the rest: once in all
        self.assertEqual([fields(line)[6] for line in self.server.log(BASE + "Y29uZmln")],
                         ["503", "ok"])
        self.assertEqual([fields(line)[6] for line in self.server.log(BASE + "7z.dll")],
                         ["reset", "ok"])
        statuses = [self.server.get(BASE + "bWlzc2luZw((").status for _ in range(3)]
        self.assertEqual(statuses, [503, 404, 404])
        self.assertEqual(self.server.get(BASE + "nothing-here").status, 404)

    def test_file_validators_follow_the_file(self):
        name = "Y29uZmln"
        self.write_rules({})
        first = self.server.get(BASE + name)
        path = os.path.join(self.root, "upload", "ZOLMAR", name)
        with open(path, "wb") as f:
            f.write(b"list bytes, published again")
        os.utime(path, (time.time() + 5, time.time() + 5))
        resumed = self.server.get(BASE + name, [("Range", "bytes=4-"),
                                                ("If-Range", first.headers["etag"])])
        self.assertEqual((resumed.status, resumed.body), (200, b"list bytes, published again"))

    def test_rule_table_is_read_again_when_it_changes(self):
        name = "QXJjaGl2ZQ(("
        self.assertFalse(self.server.get(BASE + name).complete)
        self.write_rules({name: "404"})
        self.assertEqual(self.server.get(BASE + name).status, 404)
        self.write_rules({})
        answer = self.server.get(BASE + name)
        self.assertEqual((answer.status, answer.body), (200, self.files[name]))

    def test_nothing_outside_the_folder(self):
        for target in (BASE + "..%2F..%2F..%2Fsecret", BASE + "..", "/secret"):
            with self.subTest(target=target):
                self.assertEqual(self.server.get(target).status, 404)


class Instances(unittest.TestCase):
    def test_two_at_once_and_a_fixed_port(self):
        with tempfile.TemporaryDirectory() as temp:
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            fixed = probe.getsockname()[1]
            probe.close()
            first = Server(os.path.join(temp, "a"))
            second = Server(os.path.join(temp, "b"), "--port", str(fixed))
            try:
                self.assertEqual(second.port, fixed)
                self.assertNotEqual(first.port, second.port)
                self.assertFalse(first.get(BASE + "flaky/cut,ok/same").complete)
                self.assertFalse(second.get(BASE + "flaky/cut,ok/same").complete)
                self.assertEqual(len(first.log()), 1)
                self.assertEqual(len(second.log()), 1)
            finally:
                first.stop()
                second.stop()

    def test_wrong_rules_stop_the_start(self):
        with tempfile.TemporaryDirectory() as temp:
            result = subprocess.run([sys.executable, SERVER, "start", temp, "--rule", "x=sometimes"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 2)
            self.assertIn("sometimes", result.stderr)


if __name__ == "__main__":
    unittest.main()
