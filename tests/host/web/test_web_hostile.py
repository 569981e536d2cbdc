#!/usr/bin/env python3
"""The web monitor against hostile peers on loopback, and every listener of
the tool against a port already taken.

Each attack is bounded in bytes and time and goes only to the tool on
127.0.0.1. Natively the tool's peak memory (VmHWM in /proc) is read before and
after the attacks; under wine the process is wine's, so only the answers are
checked there.
"""
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture  # noqa: E402
from web_fixture import Served  # noqa: E402

# At most this much is sent by one attack: far beyond every limit of the
# server, far below what would strain the machine.
ATTACK_BYTES = 24 * 1024 * 1024


def peak_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def connect(web):
    host, port = web.address.rsplit(":", 1)
    s = socket.create_connection((host, int(port)), timeout=10)
    return s


def read_answers(s, seconds=5.0):
    """Everything the server sends until it closes or goes quiet."""
    s.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def flood(web, head, filler, bound=ATTACK_BYTES):
    """Sends head and then filler over and over until the server closes the
    connection or bound bytes have gone; returns (bytes sent, the answer)."""
    s = connect(web)
    sent = 0
    answer = b""
    try:
        s.sendall(head)
        sent = len(head)
        s.settimeout(10)
        while sent < bound:
            s.sendall(filler)
            sent += len(filler)
    except (BrokenPipeError, ConnectionResetError, socket.timeout, ConnectionAbortedError):
        pass
    try:
        answer = read_answers(s, 2)
    except OSError:
        pass
    s.close()
    return sent, answer


def status_of(answer):
    if not answer.startswith(b"HTTP/1."):
        return None
    return int(answer.split(b" ", 2)[1])


class HttpAttackTest(unittest.TestCase):
    def test_each_attack_is_refused_and_memory_stays_bounded(self):
        web = Served()
        try:
            native = not web_fixture.ARGS.emulator
            h = web.address.encode()
            # The first answers of every kind fix the heap the tool needs anyway.
            web_fixture.urllib.request.urlopen(web.url + "/", timeout=30).read()
            web.get("/api/values")
            before = peak_kib(web.proc.pid) if native else 0
            chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"
            cases = [
                # (name, head, filler or None, statuses the server may answer; None: it just closes)
                ("a huge request line", b"GET /" , b"a" * 65536, {431, 400, None}),
                ("a huge header line", b"GET / HTTP/1.1\r\nHost: " + h + b"\r\nX-Big: ", b"a" * 65536, {431, None}),
                ("endless headers", b"GET / HTTP/1.1\r\nHost: " + h + b"\r\n", b"A: b\r\n" * 10000, {431, None}),
                ("a chunked body without a token",
                 b"POST /api/force HTTP/1.1\r\nHost: " + h + b"\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
                 {400, None}),
                ("a huge declared body",
                 b"POST /api/force HTTP/1.1\r\nHost: " + h + b"\r\nContent-Length: 200000000\r\n\r\n", b"x" * 65536,
                 {400, None}),
                ("a body without a length",
                 b"POST /api/force HTTP/1.1\r\nHost: " + h + b"\r\nConnection: keep-alive\r\n\r\n", b"x" * 65536,
                 {401, None}),
            ]
            for name, head, filler, statuses in cases:
                with self.subTest(name):
                    sent, answer = flood(web, head, filler)
                    self.assertIn(status_of(answer), statuses, answer[:200])
                    if status_of(answer) is not None:
                        body = answer.split(b"\r\n\r\n", 1)[1]
                        self.assertIn(b'"error"', body[:300])
            # Eight at once, as a peer with a few threads would.
            threads = [threading.Thread(target=flood, args=(web, cases[3][1], chunk, ATTACK_BYTES // 4))
                       for _ in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            # The tool still serves, and the attacks cost it little memory.
            self.assertEqual(web.get("/api/status")[0], 200)
            if native:
                grown = peak_kib(web.proc.pid) - before
                self.assertLess(grown, 32 * 1024, f"the peak memory grew by {grown} KiB")
        finally:
            web.stop()

    def test_framing_tricks_ranges_and_pipelining(self):
        web = Served()
        try:
            h = web.address.encode()
            ok = b'{"name": "IN_09", "value": "TRUE"}'
            auth = b"Authorization: Bearer " + web.token.encode() + b"\r\n"

            n = str(len(ok)).encode()

            def post(headers, body):
                return (b"POST /api/force HTTP/1.1\r\n" + headers + auth + b"Connection: close\r\n\r\n" + body)

            cases = [
                # (name, raw request, status, text in the answer)
                ("a length with trailing letters", post(b"Host: " + h + b"\r\nContent-Length: 12abc\r\n", ok), 400,
                 b"malformed"),
                ("two lengths", post(b"Host: " + h + b"\r\nContent-Length: " + n + b"\r\nContent-Length: " + n + b"\r\n", ok), 400,
                 b"malformed"),
                ("a list of lengths", post(b"Host: " + h + b"\r\nContent-Length: " + n + b", " + n + b"\r\n", ok), 400, b"malformed"),
                ("two hosts", post(b"Host: " + h + b"\r\nHost: attacker.example\r\nContent-Length: " + n + b"\r\n", ok), 400,
                 b"malformed"),
                ("a transfer coding other than chunked",
                 post(b"Host: " + h + b"\r\nTransfer-Encoding: gzip\r\n", ok), 400, b"malformed"),
                ("a body with a byte order mark",
                 post(b"Host: " + h + b"\r\nContent-Length: " + str(len(ok) + 3).encode() + b"\r\n", b"\xef\xbb\xbf" + ok), 400, b"JSON object"),
            ]
            for name, raw, status, text in cases:
                with self.subTest(name):
                    s = connect(web)
                    s.sendall(raw)
                    answer = read_answers(s)
                    s.close()
                    self.assertEqual(status_of(answer), status, answer[:300])
                    self.assertIn(text, answer)
            self.assertEqual(web.values("IN_09")["forced"], [], "no refused write reached the controller")

            # Ranges are not served: a request for the same bytes 2000 times
            # gets the file once, and an API answer is never cut.
            asset = web_fixture.urllib.request.urlopen(web.url + "/assets/uPlot.iife.min.js", timeout=30).read()
            for path in ("/assets/uPlot.iife.min.js", "/api/status", "/api/nothing"):
                with self.subTest(range=path):
                    s = connect(web)
                    s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: " + h + b"\r\nRange: bytes=" +
                              b",".join([b"0-"] * 2000) + b"\r\nConnection: close\r\n\r\n")
                    answer = read_answers(s)
                    s.close()
                    self.assertIn(status_of(answer), {200, 404})
                    self.assertNotIn(b"multipart/byteranges", answer)
                    self.assertLess(len(answer), len(asset) + 4096)

            # A hundred requests sent at once on one connection are all
            # answered, in order.
            s = connect(web)
            s.sendall(b"".join(b"GET /api/log?since=%d HTTP/1.1\r\nHost: %s\r\n\r\n" % (i, h) for i in range(100)) +
                      b"GET /api/status HTTP/1.1\r\nHost: " + h + b"\r\nConnection: close\r\n\r\n")
            answer = read_answers(s, 10)
            s.close()
            self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), 101)
            self.assertIn(b'"scan_rate"', answer[answer.rfind(b"HTTP/1.1 200 OK"):])
        finally:
            web.stop()


class SlowPeerTest(unittest.TestCase):
    def test_a_probe_is_answered_within_a_second_while_slow_peers_go_on(self):
        web = Served()
        stop = threading.Event()
        opened = [0]
        host, port = web.address.rsplit(":", 1)

        def slow_peer():
            # Sends a request head a byte every half second, forever; when
            # the server cuts it off it starts over on a new connection.
            head = b"GET /api/status HTTP/1.1\r\nHost: " + web.address.encode() + b"\r\nX-Slow: " + b"a" * 400
            while not stop.is_set():
                try:
                    s = socket.create_connection((host, int(port)), timeout=5)
                    opened[0] += 1
                    for b in head:
                        if stop.wait(0.5):
                            break
                        s.sendall(bytes([b]))
                except OSError:
                    pass
                finally:
                    try:
                        s.close()
                    except (OSError, UnboundLocalError):
                        pass

        # More slow peers than the server keeps connections.
        peers = [threading.Thread(target=slow_peer, daemon=True) for _ in range(100)]
        try:
            for p in peers:
                p.start()
            time.sleep(1)
            worst = 0.0
            deadline = time.monotonic() + (8 if not web_fixture.ARGS.emulator else 12)
            probes = 0
            while time.monotonic() < deadline:
                t = time.monotonic()
                status, body = web.get("/api/status")
                worst = max(worst, time.monotonic() - t)
                self.assertEqual(status, 200)
                probes += 1
                time.sleep(0.2)
            self.assertLess(worst, 1.0, f"the slowest of {probes} probes took {worst:.2f} s")
            # The slow peers were cut off and came back all along.
            self.assertGreater(opened[0], 100)
        finally:
            stop.set()
            for p in peers:
                p.join(5)
            web.stop()


class ListenerTest(unittest.TestCase):
    def test_a_port_in_use_is_refused_by_every_listener(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        taken = busy.getsockname()[1]
        first = Served(serve_args=["--read-only"])
        web_port = int(first.address.rsplit(":", 1)[1])
        modbus = web_fixture.subprocess.Popen(
            web_fixture.host_command("--module", web_fixture.ARGS.module, "--for", "60s", "--modbus-listen",
                                     "127.0.0.1:0", "log"),
            stdin=web_fixture.subprocess.DEVNULL, stdout=web_fixture.subprocess.DEVNULL,
            stderr=web_fixture.subprocess.PIPE, text=True)
        try:
            line = modbus.stderr.readline()
            modbus_port = int(line.rsplit(":", 1)[1].split()[0])
            cases = [
                # (the listener's option, the port)
                (["serve", "--listen", f"127.0.0.1:{web_port}"], web_port, "another tool's web monitor"),
                (["serve", "--listen", f"127.0.0.1:{taken}"], taken, "a plain listener"),
                (["--modbus-listen", f"127.0.0.1:{modbus_port}", "log"], modbus_port, "another tool's Modbus server"),
                (["--modbus-listen", f"127.0.0.1:{taken}", "log"], taken, "a plain listener"),
                (["--modbus-listen", f"127.0.0.1:{web_port}", "log"], web_port, "a web monitor"),
            ]
            for extra, port, holder in cases:
                with self.subTest(" ".join(extra), holder=holder):
                    r = web_fixture.subprocess.run(
                        web_fixture.host_command("--module", web_fixture.ARGS.module, "--for", "1s", *extra),
                        stdin=web_fixture.subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertIn(f"port {port} is in use", r.stderr)
                    self.assertNotIn("stopped after", r.stdout, "the module must not run")
            # The first tool still answers alone.
            self.assertEqual(first.get("/api/status")[0], 200)
        finally:
            busy.close()
            modbus.kill()
            modbus.wait(30)
            modbus.stderr.close()
            first.stop()


if __name__ == "__main__":
    rest = web_fixture.parse_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
