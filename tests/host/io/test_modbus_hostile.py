#!/usr/bin/python3
"""The Modbus parts against hostile peers on loopback: devices whose replies
are wrong in one way each (raw sockets, no pymodbus), a device that reconnects
while a peer holds a thousand connections to the web monitor, and SCADA
clients that say nothing, send reserved function codes or pipeline requests.

Takes the arguments of test_host.py; every peer is bounded in count and time.
"""
import os
import re
import resource
import socket
import struct
import sys
import threading
import time
import unittest
import urllib.request
import json

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_host  # noqa: E402
import test_modbus  # noqa: E402
from test_modbus import LOG_LINE, ModbusTestCase, Tool, args, client, example_map, mode_state  # noqa: E402
from test_host import host_command  # noqa: E402


def read_request(conn):
    """(transaction, unit, function, data) of one request, or None at the end."""
    head = b""
    while len(head) < 7:
        chunk = conn.recv(7 - len(head))
        if not chunk:
            return None
        head += chunk
    tid, _, length, unit = struct.unpack(">HHHB", head)
    body = b""
    while len(body) < length - 1:
        chunk = conn.recv(length - 1 - len(body))
        if not chunk:
            return None
        body += chunk
    return tid, unit, body[0], body[1:]


def good_reply(tid, unit, function, data, inputs=0x15):
    """What a sound device answers: the discrete inputs as given (IN_00, IN_02
    and IN_04 set, as the controller starts), writes echoed."""
    if function == 2:
        count = struct.unpack(">HH", data)[1]
        n = (count + 7) // 8
        pdu = bytes([function, n]) + inputs.to_bytes(4, "little")[:n]
    elif function == 5:
        pdu = bytes([function]) + data
    else:
        pdu = bytes([function | 0x80, 1])
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu


def device(reply):
    """A peer that answers each request with reply(tid, unit, function, data)."""
    def serve(conn):
        while True:
            request = read_request(conn)
            if request is None:
                return
            out = reply(*request)
            if callable(out):
                out(conn)
            elif out:
                conn.sendall(out)
    return serve


def drip(frame, seconds):
    def send(conn):
        for b in frame:
            conn.sendall(bytes([b]))
            time.sleep(seconds)
    return send


class HostileDeviceTest(ModbusTestCase):
    def run_against(self, name, peer, host="127.0.0.1", seconds="1.5s"):
        stop = threading.Event()
        port = self.raw_peer(peer, stop) if peer else 1
        mapping = example_map(port, IN_05={"on_loss": "TRUE"})
        mapping["device"]["host"] = host
        mapping["device"]["timeout_ms"] = 100
        io = self.write_map(f"{name}.json", mapping)
        result = test_host.run_host("--module", args().module, "--period", 10, "--for", seconds, "--io", io, "log",
                                    cwd=self.dir)
        stop.set()
        self.assertCleanExit(result)
        entries = [LOG_LINE.match(line) for line in result.stdout.splitlines()]
        self.assertTrue(all(entries), result.stdout)
        return entries

    def test_each_hostile_reply_is_one_fault_and_the_inputs_take_their_loss_values(self):
        def frame(tid, unit, function, data, protocol=0, pdu=None):
            pdu = pdu if pdu is not None else good_reply(tid, unit, function, data)[7:]
            return struct.pack(">HHHB", tid, protocol, len(pdu) + 1, unit) + pdu

        cases = [
            # (name, reply to each request, the fault in the log)
            ("drip-fed", lambda t, u, f, d: drip(good_reply(t, u, f, d), 0.04),
             r"no reply within 100 ms reading discrete_input 0\.\.20"),
            ("another unit", lambda t, u, f, d: frame(t, 7, f, d), r"malformed reply \(a reply from unit 7, not 1\)"),
            ("another protocol", lambda t, u, f, d: frame(t, u, f, d, protocol=1),
             r"malformed reply \(protocol id 1, not Modbus's 0\)"),
            ("another transaction", lambda t, u, f, d: frame(t + 1, u, f, d), r"malformed reply \(transaction 1"),
            ("another function", lambda t, u, f, d: frame(t, u, f, d, pdu=bytes([3, 2, 0, 0])),
             r"malformed reply \(function 3 in reply to 2\)"),
            ("too few bytes", lambda t, u, f, d: frame(t, u, f, d, pdu=bytes([2, 2, 0x15, 0])), r"malformed reply"),
            ("an exception", lambda t, u, f, d: frame(t, u, f, d, pdu=bytes([0x82, 4])),
             r"exception response \(.*\) reading discrete_input"),
            ("a silent device", lambda t, u, f, d: None, r"no reply within 100 ms"),
        ]
        for name, reply, expected in cases:
            with self.subTest(name):
                entries = self.run_against(name.replace(" ", "_"), device(reply))
                level1 = [e.group(3) for e in entries if e.group(1) == "1"]
                self.assertEqual(len(level1), 1, level1)
                self.assertRegex(level1[0], expected)
                self.assertTrue(any(e.group(1) == "2" and "IN_05=TRUE" in e.group(3) for e in entries),
                                "the loss value was not applied")

    def test_a_name_that_does_not_resolve_is_said_so(self):
        entries = self.run_against("unknown", None, host="no-such-device.invalid", seconds="1s")
        level1 = [e.group(3) for e in entries if e.group(1) == "1"]
        self.assertEqual(len(level1), 1, level1)
        self.assertIn("the name 'no-such-device.invalid' does not resolve", level1[0])
        self.assertNotIn("refused", level1[0])

    def test_loss_values_hold_while_each_reconnect_fails_after_its_first_read(self):
        # Reads are answered (IN_05 FALSE), every write is refused: each
        # reconnect's read must not undo the loss value while the link is down.
        def reply(tid, unit, function, data):
            if function == 2:
                return good_reply(tid, unit, function, data)
            return struct.pack(">HHHB", tid, 0, 3, unit) + bytes([function | 0x80, 4])

        entries = self.run_against("writes_fail", device(reply), seconds="2s")
        texts = [e.group(3) for e in entries if e.group(1) == "2"]
        lost = [i for i, t in enumerate(texts) if "IN_05=TRUE" in t]
        self.assertTrue(lost, texts)
        self.assertEqual([t for t in texts[lost[0]:] if "IN_05=FALSE" in t], [], texts)
        level1 = [e.group(3) for e in entries if e.group(1) == "1"]
        self.assertEqual(len(level1), 1, level1)
        self.assertIn("writing OUT_00", level1[0])


class DescriptorTest(ModbusTestCase):
    def test_a_device_reconnects_while_a_peer_holds_a_thousand_web_connections(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = min(hard, 4096)
        if wanted < 1300:
            self.skipTest(f"the descriptor limit ({hard}) is too low to hold 1100 connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        drop = threading.Event()
        connections = [0]

        def serve(conn):
            connections[0] += 1
            while True:
                if drop.is_set() and connections[0] == 1:
                    return  # the device goes away once; the tool reconnects
                conn.settimeout(0.2)
                try:
                    request = read_request(conn)
                except socket.timeout:
                    continue
                if request is None:
                    return
                conn.sendall(good_reply(*request))

        stop = threading.Event()
        self.addCleanup(stop.set)
        port = self.raw_peer(serve, stop)
        io = self.write_map("device.json", example_map(port))
        tool = Tool(self, "--period", 10, "--for", "60s", "--io", io, "serve", "--listen", "127.0.0.1:0")
        held = []
        try:
            deadline = time.monotonic() + 60
            address = None
            while address is None and time.monotonic() < deadline:
                line = tool.proc.stdout.readline()
                m = re.search(r"web monitor at http://([\d.]+:\d+)/", line)
                address = m.group(1) if m else None
            self.assertIsNotNone(address, "\n".join(tool.stderr))
            host, web_port = address.rsplit(":", 1)

            def log_texts():
                with urllib.request.urlopen(f"http://{address}/api/log?level=1", timeout=10) as r:
                    return [e["text"] for e in json.loads(r.read())["entries"]]

            # Each connection sends half a request and waits.
            for _ in range(1100):
                s = socket.create_connection((host, int(web_port)), timeout=10)
                s.sendall(b"GET / HTTP/1.1\r\n")
                held.append(s)
            if not args().emulator:
                open_fds = len(os.listdir(f"/proc/{tool.proc.pid}/fd"))
                self.assertLess(open_fds, 300, "the tool keeps every connection a peer opens")
            drop.set()
            restored = []
            while time.monotonic() < deadline and not restored:
                self.assertIsNone(tool.proc.poll(), "the tool died:\n" + "\n".join(tool.stderr))
                restored = [t for t in log_texts() if "communication restored" in t]
                time.sleep(0.2)
            self.assertTrue(restored, log_texts())
            self.assertGreater(connections[0], 1)
        finally:
            for s in held:
                s.close()
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))
        self.assertFalse([line for line in tool.stderr if "FD_SETSIZE" in line or "Sanitizer" in line])


class ServerAbuseTest(ModbusTestCase):
    def test_silent_clients_reserved_functions_and_pipelined_requests(self):
        tool = Tool(self, "--period", 10, "--for", "60s", "--modbus-listen", "127.0.0.1:0", "log")
        port = tool.server_port()
        silent = []
        try:
            # More silent clients than the server serves: a SCADA client still
            # gets in, at once, and is answered.
            for _ in range(40):
                silent.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            time.sleep(0.3)
            started = time.monotonic()
            c = client(port)
            test_modbus.wait_state(c, (1, 0x1))
            self.assertLess(time.monotonic() - started, 2.0)
            self.assertEqual(mode_state(c)[0], 1)
            c.close()

            # Function codes from 0x80 up are exception replies: the server
            # drops the peer and answers nothing that could be read as data.
            for function in (0x80, 0x81, 0x84, 0xFF):
                with self.subTest(function=hex(function)):
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    s.sendall(struct.pack(">HHHBB", 9, 0, 6, 1, function) + b"\x00\x00\x00\x01")
                    self.assertEqual(test_modbus_recv_all(s), b"")
                    s.close()

            # A hundred requests at once on one connection: a hundred replies,
            # in order.
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"".join(struct.pack(">HHHBBHH", tid, 0, 6, 1, 4, 0, 1) for tid in range(1, 101)))
            data = b""
            s.settimeout(5)
            while len(data) < 100 * 11:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            s.close()
            self.assertEqual(len(data), 100 * 11)
            self.assertEqual([struct.unpack(">H", data[i:i + 2])[0] for i in range(0, len(data), 11)],
                             list(range(1, 101)))

            # A client that says nothing is dropped after the idle time (10 s).
            newest = silent[-1]
            newest.settimeout(20)
            t = time.monotonic()
            self.assertEqual(test_modbus_recv_all(newest), b"")
            self.assertLess(time.monotonic() - t, 15)
        finally:
            for s in silent:
                s.close()
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))


def test_modbus_recv_all(s):
    """Everything the peer sends until it closes (or resets)."""
    data = b""
    try:
        while True:
            chunk = s.recv(256)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


if __name__ == "__main__":
    test_host.main()
