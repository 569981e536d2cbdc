#!/usr/bin/python3
"""Runs plc_host against Modbus peers that nobody here wrote: pymodbus as the
remote I/O device (modbus_device.py) and as the SCADA client of the tool's
server.

Every test starts the tool as a separate process, natively or under wine
through --emulator, exactly as test_host.py does, and takes the arguments
test_host.py takes. Ports are chosen by the system (port 0) and read back, so
tests running in parallel never clash.
"""
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

# The shared helpers (test_host.py, modbus_device.py, web_fixture.py) sit one
# folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_host  # noqa: E402
from modbus_device import Device  # noqa: E402
from test_host import HostTestCase, collapse, host_command, iec_int, read_csv  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402
from pymodbus.pdu import ExceptionResponse  # noqa: E402

ILLEGAL_FUNCTION = 1
ILLEGAL_DATA_ADDRESS = 2
ILLEGAL_DATA_VALUE = 3
SERVER_BUSY = 6
LOG_LINE = re.compile(r"^\[(\d)\] tick (\d+)  \S+ \S+  (.*)$")


def args():
    return test_host.ARGS


def example_map(port, **changes):
    """The shipped example with the device's port and any entry changed."""
    with open(os.path.join(args().source_dir, "host", "io", "remote_io_example.json")) as f:
        mapping = json.load(f)
    mapping["device"]["port"] = port
    mapping["device"]["poll_ms"] = 10
    for entry in mapping["inputs"]:
        entry.update(changes.get(entry["variable"], {}))
    return mapping


def free_port():
    """A port nothing listens on (bound once and released)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Tool:
    """plc_host running in the background, its standard error read as it comes."""

    def __init__(self, case, *arguments, module=None):
        self.proc = subprocess.Popen(host_command("--module", module or args().module, *arguments),
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=case.dir)
        self.stderr = []
        self.port = None
        self.listening = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stdout = ""

    def _read(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))
            m = re.search(r"Modbus server listening on [\d.]+:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                self.listening.set()

    def server_port(self, timeout=60):
        if not self.listening.wait(timeout):
            raise AssertionError("the server never said where it listens:\n" + "\n".join(self.stderr))
        return self.port

    def finish(self, interrupt=True, timeout=90):
        """Ctrl-C (the tool then stops the module cleanly), or the end of --for."""
        if interrupt and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        self.stdout, _ = self.proc.communicate(timeout=timeout)
        self.reader.join(10)
        return self.proc.returncode


def client(port):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
    if not c.connect():
        raise AssertionError(f"cannot connect to the tool's server on port {port}")
    return c


def mode_state(c):
    r = c.read_input_registers(0, 7, slave=1)
    if r.isError():
        raise AssertionError(f"reading MODE and STATE failed: {r}")
    return r.registers[0], r.registers[1] | r.registers[2] << 16


def wait_state(c, wanted, timeout=15):
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        r = c.read_input_registers(0, 7, slave=1)
        # Until its first snapshot the server answers "busy".
        if isinstance(r, ExceptionResponse) and r.exception_code == SERVER_BUSY:
            time.sleep(0.01)
            continue
        if r.isError():
            raise AssertionError(f"reading MODE and STATE failed: {r}")
        seen = r.registers[0], r.registers[1] | r.registers[2] << 16
        if seen == wanted:
            return
        time.sleep(0.005)
    raise AssertionError(f"the controller never reached MODE/STATE {wanted}, last {seen}")


class ModbusTestCase(HostTestCase):
    def write_map(self, name, mapping):
        return self.write(name, json.dumps(mapping, indent=1))

    def raw_peer(self, behaviour, stop):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.settimeout(0.2)

        def serve():
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    continue
                # The connection is passed, not captured: the loop's next
                # accept must not change which one this thread serves.
                threading.Thread(target=self._guard, args=(behaviour, conn), daemon=True).start()
            listener.close()

        threading.Thread(target=serve, daemon=True).start()
        return listener.getsockname()[1]

    @staticmethod
    def _guard(behaviour, conn):
        try:
            behaviour(conn)
        except OSError:
            pass
        finally:
            conn.close()

    def start_device(self, **kwargs):
        device = Device(**kwargs).start()
        self.addCleanup(lambda: device.server is not None and device.stop())
        # The controller's own initial inputs, so that binding them changes nothing.
        for address in (0, 2, 4):
            device.set_discrete_input(address, True)
        return device


class DeviceBindingTest(ModbusTestCase):
    def test_a_walk_through_mode_2_driven_only_from_the_device(self):
        # The device's discrete inputs drive the walk of the documented
        # scenario; a SCADA client of the tool's own server follows MODE and
        # STATE as it goes, and the outputs land on the device's coils.
        device = self.start_device()
        io = self.write_map("io.json", example_map(device.port))
        out = self.path("walk.csv")
        tool = Tool(self, "--period", 10, "--for", "40s", "--io", io, "--modbus-listen", "127.0.0.1:0", "trace",
                    "MODE", "STATE", "IN_09", "OUT_00", "OUT_01", "OUT_02", "OUT_03", "OUT_04", "OUT_05", "OUT_06",
                    "OUT_07", "--csv", out)
        scada = client(tool.server_port())
        coils_in = {}
        try:
            wait_state(scada, (1, 0x1))
            device.set_discrete_input(9, True)
            wait_state(scada, (1, 0x4))
            device.set_discrete_input(10, True)
            wait_state(scada, (2, 0x2))
            wait_state(scada, (2, 0x2000))  # TMR1's 2 s preset has elapsed
            for address in (20, 1, 3):
                device.set_discrete_input(address, True)
            wait_state(scada, (2, 0x4))
            # The outputs of mode 2, state 2 reach the device's coils.
            time.sleep(0.2)
            coils_in[(2, 0x4)] = device.coils(0, 8)
            scada_view = scada.read_discrete_inputs(0, 8, slave=1).bits[:8]
            device.set_discrete_input(7, True)
            wait_state(scada, (2, 0x8))
            device.set_discrete_input(10, False)
            wait_state(scada, (1, 0x4))
            device.set_discrete_input(9, False)
            wait_state(scada, (1, 0x1))
            time.sleep(0.2)
            coils_in[(1, 0x1)] = device.coils(0, 8)
        finally:
            scada.close()
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))
        rows = read_csv(out)
        self.assertEqual(collapse([(iec_int(r["MODE"]), iec_int(r["STATE"])) for r in rows]), test_host.MODE2_WALK)
        outputs = [f"OUT_{n:02d}" for n in range(8)]
        last_of = {}
        for r in rows:
            last_of[(iec_int(r["MODE"]), iec_int(r["STATE"]))] = [r[o] == "TRUE" for o in outputs]
        for state, coils in coils_in.items():
            self.assertEqual(coils, last_of[state], f"device coils in {state}")
        self.assertEqual(scada_view, coils_in[(2, 0x4)])
        self.assertTrue(any(coils_in[(2, 0x4)]), "mode 2 state 2 drives some output")
        self.assertIn("device 127.0.0.1:%d: connected" % device.port, "\n".join(tool.stderr))

    def test_a_device_stopped_mid_run_is_reported_once_and_its_recovery_too(self):
        device = self.start_device()
        # IN_05 falls back to TRUE while the device is away; the others hold.
        io = self.write_map("io.json", example_map(device.port, IN_05={"on_loss": True}))
        out = self.path("loss.csv")
        tool = Tool(self, "--period", 10, "--for", "40s", "--io", io, "trace", "IN_05", "IN_09", "STATE", "OUT_06",
                    "--csv", out)
        self.assertIsNotNone(device.wait_for(lambda: "connected" in "\n".join(tool.stderr), 60))
        device.set_discrete_input(9, True)  # mode 1 state 2: OUT_06 on
        self.assertIsNotNone(device.wait_for(lambda: device.coil(6), 10), "OUT_06 reaches the device")
        device.stop()
        time.sleep(1.0)
        # The device comes back as after a power cycle: every coil off.
        for address in range(8):
            device.set_coil(address, False)
        device.start()
        self.assertIsNotNone(device.wait_for(lambda: device.coil(6), 10), "OUT_06 is rewritten after the reconnect")
        time.sleep(0.3)
        code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))

        messages = [l for l in tool.stderr if "modbus:" in l]
        faults = [l for l in messages if "reconnecting" in l]
        self.assertEqual(len(faults), 1, messages)
        self.assertRegex(faults[0], r"connection lost|no reply")
        restored = [l for l in messages if "communication restored" in l]
        self.assertEqual(len(restored), 1, messages)
        self.assertIn("outputs rewritten", restored[0])

        rows = read_csv(out)
        in05 = collapse([r["IN_05"] for r in rows])
        self.assertEqual(in05, ["FALSE", "TRUE", "FALSE"], "IN_05 takes its loss value and then the device's again")
        self.assertEqual(collapse([r["IN_09"] for r in rows]), ["FALSE", "TRUE"], "IN_09 holds through the loss")
        # The scan went on at its rate throughout: ticks rise by one per
        # period, and no stretch of the run lacks snapshots.
        ticks = [int(r["tick"]) for r in rows]
        self.assertTrue(all(b > a for a, b in zip(ticks, ticks[1:])))
        self.assertGreater(len(ticks) / (ticks[-1] - ticks[0] + 1), 0.9)
        times = [float(r["host_time_s"]) for r in rows]
        span = times[-1] - times[0]
        self.assertAlmostEqual((ticks[-1] - ticks[0]) / span, 100.0, delta=25.0)
        self.assertLess(max(b - a for a, b in zip(times, times[1:])), 0.25)

    def test_the_last_writer_wins_between_a_scenario_and_the_binding(self):
        # The scenario forces a bound input against the device's value and
        # the force holds, until the device's value changes and the binding
        # forces that.
        device = self.start_device()
        io = self.write_map("io.json", example_map(device.port))
        scenario = self.write("s.txt", "at 2s force IN_09=TRUE\n")
        tool = Tool(self, "--period", 10, "--for", "40s", "--io", io, "--scenario", scenario, "--modbus-listen",
                    "127.0.0.1:0", "trace", "IN_09")
        scada = client(tool.server_port())
        try:
            wait_state(scada, (1, 0x1))
            self.assertFalse(scada.read_coils(9, 1, slave=1).bits[0])
            self.assertIsNotNone(device.wait_for(lambda: scada.read_coils(9, 1, slave=1).bits[0], 30),
                                 "the scenario's force")
            time.sleep(0.3)  # thirty polls of the device, which still says FALSE
            self.assertTrue(scada.read_coils(9, 1, slave=1).bits[0], "the scenario's force holds")
            device.set_discrete_input(9, True)
            time.sleep(0.1)
            device.set_discrete_input(9, False)
            self.assertIsNotNone(device.wait_for(lambda: not scada.read_coils(9, 1, slave=1).bits[0], 10),
                                 "the device's change wins again")
        finally:
            scada.close()
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))

    def test_coils_and_registers_drive_variables_and_take_their_words_in_either_order(self):
        # Device data of every kind the binding reads, and registers it
        # writes, in each word order. Words are listed most significant first.
        # The test application's cells are left to the host (the controller
        # writes its own working cells, which a device may not drive), and
        # its outputs are forced to fixed values.
        def dword(v):
            return [v >> 16, v & 0xFFFF]

        inputs = [
            # variable, table, address, the device's words (None: the bit is set), the value traced
            ("V_BOOL", "coil", 3, None, True),  # discrete input 3 stays FALSE
            ("V_DWORD", "holding_register", 0, dword(0xCAFE0042), 0xCAFE0042),
            ("V_BYTE", "holding_register", 2, [0xA504], 4),  # a BYTE is the register's low byte
            ("V_REAL", "input_register", 0, list(struct.unpack(">HH", struct.pack(">f", -1234.5))), -1234.5),
            ("V_WORD", "input_register", 2, [0xBEEF], 0xBEEF),
            ("V_SINT", "input_register", 3, [0xFFFE], -2),  # a SINT from the low byte
        ]
        outputs = [
            # variable, its forced value, holding register, the words expected there
            ("V_UDINT", "16#00100815", 10, dword(0x00100815)),
            ("V_INT", "-3", 12, [0xFFFD]),  # a negative INT goes out as its two's complement
        ]

        def traced(text):
            return text == "TRUE" if text in ("TRUE", "FALSE") else iec_int(text) if "." not in text else float(text)

        for order in ("low_first", "high_first"):
            def placed(words):
                return words if order == "high_first" else words[::-1]

            with self.subTest(order):
                device = self.start_device()
                mapping = {"device": {"host": "127.0.0.1", "port": device.port, "poll_ms": 10},
                           "inputs": [], "outputs": []}
                for variable, table, address, words, _ in inputs:
                    entry = {"variable": variable, table: address}
                    if words is None:
                        device.set_coil(address, True)
                    else:
                        entry["word_order"] = order
                        (device.set_holding_registers if table == "holding_register" else
                         device.set_input_registers)(address, placed(words))
                    mapping["inputs"].append(entry)
                forces = []
                for variable, value, address, _ in outputs:
                    mapping["outputs"].append({"variable": variable, "holding_register": address, "word_order": order})
                    forces += ["--force", f"{variable}={value}"]
                out = self.path(order + ".csv")
                tool = Tool(self, "--period", 10, "--for", "60s", *forces, "--io",
                            self.write_map(order + ".json", mapping), "trace", *[i[0] for i in inputs], "--csv", out,
                            module=args().pyeval_module)
                wanted = {i[0]: i[4] for i in inputs}

                def last_row():
                    # The file grows as the run goes: its last line may be half written.
                    try:
                        row = read_csv(out)[-1]
                        return {i[0]: traced(row[i[0]]) for i in inputs}
                    except (OSError, IndexError, TypeError, ValueError):
                        return {}

                try:
                    self.assertIsNotNone(device.wait_for(lambda: "connected" in "\n".join(tool.stderr), 60),
                                         tool.stderr)

                    def device_words():
                        return [device.holding_registers(address, len(words)) for _, _, address, words in outputs]

                    expected = [placed(words) for _, _, _, words in outputs]
                    device.wait_for(lambda: device_words() == expected and last_row() == wanted, 30)
                    self.assertEqual(device_words(), expected)
                finally:
                    code = tool.finish()
                    device.stop()
                self.assertEqual(code, 0, "\n".join(tool.stderr))
                self.assertEqual(last_row(), wanted)

    def test_serve_shows_the_device_driven_controller_beside_a_scada_server_and_its_force_wins(self):
        # The web monitor, the device binding and the SCADA server in one
        # run: the device's input walks mode 1 to state 2, which the page and
        # the SCADA client both show and whose output reaches the device; a
        # force from the page then wins over the device's value (the last
        # writer), and the controller follows it.
        import web_fixture
        web_fixture.ARGS = args()
        device = self.start_device()
        io = self.write_map("io.json", example_map(device.port))
        served = web_fixture.Served("--io", io, "--modbus-listen", "127.0.0.1:0", duration="60s", cwd=self.dir)
        scada = None
        try:
            deadline = time.monotonic() + 60
            port = None
            while port is None and time.monotonic() < deadline:
                ports = [re.search(r"Modbus server listening on [\d.]+:(\d+)", l) for l in list(served.stderr)]
                port = next((int(m.group(1)) for m in ports if m), None)
                time.sleep(0.05)
            self.assertIsNotNone(port, "\n".join(served.stderr))
            scada = client(port)
            wait_state(scada, (1, 0x1))
            device.set_discrete_input(9, True)
            page = served.wait_for(lambda v: v["values"]["STATE"] == "16#00000004", "mode 1 state 2")
            self.assertEqual(page["values"]["IN_09"], "TRUE")
            wait_state(scada, (1, 0x4))
            self.assertIsNotNone(device.wait_for(lambda: device.coil(6), 10), "OUT_06 reaches the device")
            status, body = served.post("/api/force", {"name": "IN_09", "value": "FALSE"}, token=served.token)
            self.assertEqual(status, 200, body)
            served.wait_for(lambda v: v["values"]["IN_09"] == "FALSE" and v["values"]["STATE"] == "16#00000001",
                            "the page's force winning over the device")
            wait_state(scada, (1, 0x1))
            self.assertFalse(scada.read_coils(9, 1, slave=1).bits[0])
        finally:
            if scada is not None:
                scada.close()
            served.stop()
        if not args().emulator:  # under wine the fixture ends the tool by killing it
            self.assertEqual(served.proc.returncode, 0, "\n".join(served.stderr))

    def test_each_kind_of_device_fault_is_logged_once_at_level_1(self):
        # Peers that misbehave in one way each: nothing listening, a device
        # that answers with an exception (the bound address is beyond its
        # data), one that never answers, one whose replies are garbage.
        def silent(conn):
            while conn.recv(256):
                pass

        def garbage(conn):
            while True:
                request = conn.recv(256)
                if not request:
                    return
                conn.sendall(request[:2] + b"\x00\x00\x00\x04\x01\x55\x01\x02")

        cases = [
            ("nothing listening", None, None, r"device 127\.0\.0\.1:\d+: cannot connect"),
            ("exception", "device", 60, r"exception response \(Illegal data address\) reading discrete_input 60"),
            ("silent", silent, None, r"no reply within 100 ms reading discrete_input 0"),
            ("garbage", garbage, None, r"malformed reply"),
        ]
        for name, peer, extra_address, expected in cases:
            with self.subTest(name):
                stop = threading.Event()
                if peer == "device":
                    device = self.start_device(size=32)
                    port = device.port
                elif peer is None:
                    port = free_port()
                else:
                    port = self.raw_peer(peer, stop)
                mapping = example_map(port, IN_05={"on_loss": "TRUE"})
                mapping["device"]["timeout_ms"] = 100
                if extra_address is not None:
                    mapping["inputs"].append({"variable": "IN4_21", "discrete_input": extra_address})
                io = self.write_map(f"{name}.json", mapping)
                result = test_host.run_host("--module", args().module, "--period", 10, "--for", "1.5s", "--io", io,
                                            "log", cwd=self.dir)
                stop.set()
                if peer == "device":
                    device.stop()
                self.assertCleanExit(result)
                entries = [LOG_LINE.match(l) for l in result.stdout.splitlines()]
                self.assertTrue(all(entries), result.stdout)
                level1 = [e.group(3) for e in entries if e.group(1) == "1"]
                self.assertEqual(len(level1), 1, level1)
                self.assertRegex(level1[0], expected)
                self.assertIn("bound inputs take their loss values", level1[0])
                # The loss value reached the controller as a host force.
                self.assertTrue(any(e.group(1) == "2" and "IN_05=TRUE" in e.group(3) for e in entries), result.stdout)


class DeviceHealthTest(ModbusTestCase):
    def test_a_stopped_device_shows_as_lost_in_the_status_and_the_status_registers_and_again_connected(self):
        import web_fixture
        web_fixture.ARGS = args()
        device = self.start_device()
        io = self.write_map("io.json", example_map(device.port))
        served = web_fixture.Served("--io", io, "--modbus-listen", "127.0.0.1:0", duration="90s", cwd=self.dir)
        scada = None

        def health():
            devices = served.get("/api/status")[1]["devices"]
            self.assertEqual(len(devices), 1, devices)
            return devices[0]

        def registers():
            # Input registers 7 to 10: connected, errors (low word first), seconds since the last good poll.
            r = scada.read_input_registers(7, 4, slave=1)
            self.assertFalse(r.isError(), r)
            return {"connected": r.registers[0], "errors": r.registers[1] | r.registers[2] << 16,
                    "silence": r.registers[3]}

        def wait(predicate, what, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                h, regs = health(), registers()
                if predicate(h, regs):
                    return h, regs
                time.sleep(0.1)
            self.fail(f"never saw {what}: {health()} {registers()}")

        try:
            deadline = time.monotonic() + 60
            port = None
            while port is None and time.monotonic() < deadline:
                ports = [re.search(r"Modbus server listening on [\d.]+:(\d+)", l) for l in list(served.stderr)]
                port = next((int(m.group(1)) for m in ports if m), None)
                time.sleep(0.05)
            self.assertIsNotNone(port, "\n".join(served.stderr))
            scada = client(port)
            wait_state(scada, (1, 0x1))
            h, regs = wait(lambda h, r: h["connected"] and r["connected"] == 1 and h["poll_rate"] > 0, "connected")
            self.assertEqual(h["name"], f"127.0.0.1:{device.port} unit 1")
            self.assertIn("IN_09", h["inputs"])
            self.assertIsNone(h["lost_since"])
            self.assertLessEqual(regs["silence"], 1)
            errors_before = regs["errors"]

            device.stop()
            h, regs = wait(lambda h, r: not h["connected"] and r["connected"] == 0 and r["silence"] >= 1,
                           "the device lost")
            self.assertIsNotNone(h["lost_since"])
            self.assertGreater(h["errors"], 0)
            self.assertRegex(h["last_error"], r"connection lost|no reply|cannot connect")
            self.assertGreater(regs["errors"], errors_before)
            # One board counts both: the registers, read just after, hold at least the status's count.
            self.assertGreaterEqual(regs["errors"], h["errors"])
            self.assertGreaterEqual(h["seconds_since_poll"], 1)

            device.start()
            h, regs = wait(lambda h, r: h["connected"] and r["connected"] == 1 and r["silence"] == 0,
                           "the device connected again")
            self.assertIsNone(h["lost_since"])
            self.assertTrue(h["last_error"], "the last error is kept after the recovery")
            self.assertGreaterEqual(regs["errors"], errors_before + 1)
        finally:
            if scada:
                scada.close()
            served.stop()


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


class DeviceSimulatorTest(ModbusTestCase):
    def test_the_shipped_device_drives_the_example_mapping_from_its_prompt(self):
        # The README's two terminals: the device, then the tool on the shipped
        # mapping (its port changed to the one the device took).
        simulator = os.path.join(args().source_dir, "host", "io", "io_device.py")
        device = subprocess.Popen([sys.executable, simulator, "--port", "0"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(l.rstrip("\n") for l in device.stdout), daemon=True)
        reader.start()
        tool = None
        try:
            deadline = time.monotonic() + 20
            port = None
            while port is None and time.monotonic() < deadline:
                port = next((int(m.group(1)) for m in (re.search(r"listening on 127\.0\.0\.1:(\d+)", l)
                                                        for l in list(lines)) if m), None)
                time.sleep(0.05)
            self.assertIsNotNone(port, lines)
            with open(os.path.join(args().source_dir, "host", "io", "remote_io_example.json")) as f:
                mapping = json.load(f)
            mapping["device"]["port"] = port
            io = self.write_map("io.json", mapping)
            out = self.path("walk.csv")
            tool = Tool(self, "--period", 10, "--for", "40s", "--io", io, "trace", "IN_09", "STATE", "OUT_06",
                        "--csv", out)
            self.assertTrue(wait_until(lambda: "connected" in "\n".join(tool.stderr), 60), tool.stderr)
            # IN_00, IN_02 and IN_04 are on in the controller's own start; the device's switches set them.
            for bit in (0, 2, 4, 9):
                device.stdin.write(f"{bit} 1\n")
            device.stdin.flush()
            # Mode 1 state 2 turns OUT_06 on, which the device prints as its coil 6.
            self.assertTrue(wait_until(lambda: "io_device: coil 6 = 1" in lines, 20), lines)
            device.stdin.write("show\n")
            device.stdin.flush()
            self.assertTrue(wait_until(lambda: any(l.startswith("io_device: coils on:  6") for l in lines), 10), lines)
            self.assertEqual(tool.finish(), 0, "\n".join(tool.stderr))
            rows = read_csv(out)
            self.assertIn("TRUE", {r["IN_09"] for r in rows})
            self.assertIn("16#00000004", {r["STATE"] for r in rows})
            device.stdin.write("q\n")
            device.stdin.flush()
            self.assertEqual(device.wait(20), 0, lines)
        finally:
            if tool and tool.proc.poll() is None:
                tool.finish()
            if device.poll() is None:
                device.kill()
                device.wait(10)
            device.stdin.close()
            reader.join(10)
            device.stdout.close()


class ServerTest(ModbusTestCase):
    def test_clients_read_the_default_map_and_cannot_write_unless_allowed(self):
        tool = Tool(self, "--period", 10, "--for", "40s", "--force", "IN_09=TRUE", "--modbus-listen", "127.0.0.1:0",
                    "trace", "MODE")
        port = tool.server_port()
        try:
            c = client(port)
            wait_state(c, (1, 0x4))
            regs = c.read_input_registers(0, 7, slave=1).registers
            self.assertEqual(regs[0:3], [1, 0x4, 0])  # MODE, STATE low word first
            coils = c.read_coils(0, 29, slave=1).bits[:29]
            # IN_00, IN_02, IN_04 start TRUE; IN_09 is forced.
            self.assertEqual([n for n, v in enumerate(coils) if v], [0, 2, 4, 9])
            self.assertEqual(regs[3] | regs[4] << 16, 1 << 0 | 1 << 2 | 1 << 4 | 1 << 9)  # INPUT_WORD
            counter = regs[6]
            time.sleep(0.2)
            self.assertNotEqual(c.read_input_registers(6, 1, slave=1).registers[0], counter, "the scan counter runs")

            cases = [
                ("write a coil", lambda: c.write_coil(10, True, slave=1), ILLEGAL_FUNCTION),
                ("write coils", lambda: c.write_coils(10, [True, False], slave=1), ILLEGAL_FUNCTION),
                ("write a register", lambda: c.write_register(0, 2, slave=1), ILLEGAL_FUNCTION),
                ("coil past the map", lambda: c.read_coils(28, 2, slave=1), ILLEGAL_DATA_ADDRESS),
                ("discrete input past the map", lambda: c.read_discrete_inputs(8, 1, slave=1), ILLEGAL_DATA_ADDRESS),
                ("input register past the map", lambda: c.read_input_registers(10, 2, slave=1), ILLEGAL_DATA_ADDRESS),
                ("no holding registers", lambda: c.read_holding_registers(0, 1, slave=1), ILLEGAL_DATA_ADDRESS),
                ("far away", lambda: c.read_coils(60000, 1, slave=1), ILLEGAL_DATA_ADDRESS),
                # The most a read may ask for is a valid count that runs past
                # the map; one more is no valid count at all.
                ("125 input registers", lambda: c.read_input_registers(0, 125, slave=1), ILLEGAL_DATA_ADDRESS),
                ("126 input registers", lambda: c.read_input_registers(0, 126, slave=1), ILLEGAL_DATA_VALUE),
                ("125 holding registers", lambda: c.read_holding_registers(0, 125, slave=1), ILLEGAL_DATA_ADDRESS),
                ("126 holding registers", lambda: c.read_holding_registers(0, 126, slave=1), ILLEGAL_DATA_VALUE),
                ("2000 coils", lambda: c.read_coils(0, 2000, slave=1), ILLEGAL_DATA_ADDRESS),
                ("2001 coils", lambda: c.read_coils(0, 2001, slave=1), ILLEGAL_DATA_VALUE),
                ("2000 discrete inputs", lambda: c.read_discrete_inputs(0, 2000, slave=1), ILLEGAL_DATA_ADDRESS),
                ("2001 discrete inputs", lambda: c.read_discrete_inputs(0, 2001, slave=1), ILLEGAL_DATA_VALUE),
            ]
            for name, request, code in cases:
                with self.subTest(name):
                    r = request()
                    self.assertIsInstance(r, ExceptionResponse, name)
                    self.assertEqual(r.exception_code, code, name)
            self.assertEqual(mode_state(c), (1, 0x4), "the refused writes changed nothing")
            c.close()
        finally:
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))

    def test_a_writable_server_forces_inputs_and_logs_each_write(self):
        tool = Tool(self, "--period", 10, "--for", "40s", "--modbus-listen", "127.0.0.1:0", "--modbus-writable",
                    "log", "--follow")
        try:
            c = client(tool.server_port())
            wait_state(c, (1, 0x1))
            self.assertFalse(c.write_coil(9, True, slave=1).isError())
            wait_state(c, (1, 0x4))
            self.assertFalse(c.write_coils(9, [True, True], slave=1).isError())  # IN_10: mode 2
            wait_state(c, (2, 0x2))
            self.assertEqual(c.read_coils(9, 2, slave=1).bits[:2], [True, True])
            r = c.write_coil(29, True, slave=1)
            self.assertIsInstance(r, ExceptionResponse)
            self.assertEqual(r.exception_code, ILLEGAL_DATA_ADDRESS)
            r = c.write_register(0, 4, slave=1)  # input registers are read-only
            self.assertEqual(r.exception_code, ILLEGAL_DATA_ADDRESS)
            c.close()
        finally:
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))
        forces = [LOG_LINE.match(l).group(3) for l in tool.stdout.splitlines() if l.startswith("[2]")]
        self.assertEqual(forces[:2], ["host: force IN_09=TRUE", "host: force IN_10=TRUE"], tool.stdout)

    def test_a_map_file_names_registers_with_their_word_order(self):
        server_map = self.write_map("server.json", {"server": [
            {"variable": "STATE", "input_register": 0, "word_order": "high_first"},
            {"variable": "@scan_counter", "input_register": 3},
            {"variable": "OUTPUT_REST", "holding_register": 10, "type": "REAL", "word_order": "high_first"},
            {"variable": "IN_09", "coil": 100},
        ]})
        out = self.path("rest.csv")
        tool = Tool(self, "--period", 10, "--for", "40s", "--modbus-listen", "127.0.0.1:0", "--modbus-map",
                    server_map, "--modbus-writable", "trace", "OUTPUT_REST", "STATE", "--csv", out)
        try:
            c = client(tool.server_port())
            deadline = time.monotonic() + 30
            while isinstance(r := c.read_input_registers(0, 2, slave=1), ExceptionResponse) and \
                    r.exception_code == SERVER_BUSY and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(r.registers[:2], [0, 1], "STATE 1, high word first")
            # -1.5 as an IEEE single, high word first.
            words = list(struct.unpack(">HH", struct.pack(">f", -1.5)))
            self.assertFalse(c.write_registers(10, words, slave=1).isError())
            self.assertFalse(c.write_coil(100, True, slave=1).isError())  # IN_09: state 2
            deadline = time.monotonic() + 10
            while c.read_input_registers(0, 2, slave=1).registers != [0, 4] and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(c.read_holding_registers(10, 2, slave=1).registers, words)
            cases = [
                ("half a REAL", lambda: c.write_register(11, 0, slave=1)),
                ("beyond the REAL", lambda: c.write_registers(10, [0, 0, 0], slave=1)),
                ("outside the map", lambda: c.read_coils(0, 1, slave=1)),
                ("a gap inside the map", lambda: c.read_input_registers(1, 3, slave=1)),
            ]
            for name, request in cases:
                with self.subTest(name):
                    r = request()
                    self.assertIsInstance(r, ExceptionResponse, name)
                    self.assertEqual(r.exception_code, ILLEGAL_DATA_ADDRESS, name)
            c.close()
        finally:
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))
        rows = read_csv(out)
        self.assertEqual(rows[-1]["OUTPUT_REST"], "-1.5")
        self.assertEqual(iec_int(rows[-1]["STATE"]), 0x4)

    def test_ten_clients_at_once_and_bad_peers_disturb_nobody(self):
        tool = Tool(self, "--period", 10, "--for", "40s", "--modbus-listen", "127.0.0.1:0", "trace", "MODE")
        port = tool.server_port()
        try:
            # A peer that sends garbage is dropped; one that sends half a
            # request and waits is dropped after its time-out. Neither holds
            # up the ten clients that poll meanwhile.
            garbage = socket.create_connection(("127.0.0.1", port))
            garbage.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            half = socket.create_connection(("127.0.0.1", port))
            half.sendall(bytes([0, 1, 0, 0, 0, 6, 1, 4, 0]))
            results, failures = [], []

            def poll(n):
                try:
                    c = client(port)
                    wait_state(c, (1, 0x1))
                    worst = 0.0
                    for _ in range(30):
                        t = time.monotonic()
                        mode, state = mode_state(c)
                        worst = max(worst, time.monotonic() - t)
                        if mode != 1:
                            failures.append(f"client {n}: MODE {mode}")
                    results.append(worst)
                    c.close()
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(f"client {n}: {e!r}")

            threads = [threading.Thread(target=poll, args=(n,)) for n in range(10)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            self.assertEqual(failures, [])
            self.assertEqual(len(results), 10)
            # No answer waited for the half request's time-out (1 s), as it
            # would if the server read one client at a time until its frame
            # is complete.
            self.assertLess(max(results), 0.9, results)
            garbage.settimeout(5)
            self.assertEqual(garbage.recv(64), b"", "the garbage peer is disconnected")
            half.settimeout(5)
            self.assertEqual(half.recv(64), b"", "the half-frame peer is disconnected after its time-out")
            # The half request was never answered, and the server still serves.
            c = client(port)
            self.assertEqual(mode_state(c)[0], 1)
            c.close()
            garbage.close()
            half.close()
        finally:
            code = tool.finish()
        self.assertEqual(code, 0, "\n".join(tool.stderr))


class BadMappingTest(ModbusTestCase):
    def test_each_bad_mapping_is_refused_before_the_module_starts(self):
        good = example_map(1502)

        def variant(change):
            m = json.loads(json.dumps(good))
            change(m)
            return m

        def add_input(entry):
            return variant(lambda m: m["inputs"].append(entry))

        files = {
            "bad_json": '{"device": {"host": "127.0.0.1"}, "inputs": [',
            "unknown_variable": add_input({"variable": "IN_99", "discrete_input": 40}),
            "bool_to_register": add_input({"variable": "IN4_21", "input_register": 0}),
            "word_to_coil": variant(lambda m: m["outputs"].append({"variable": "OUTPUT_WORD", "coil": 20})),
            "type_says_int": add_input({"variable": "IN4_21", "discrete_input": 40, "type": "INT"}),
            "string_register": add_input({"variable": "TMR1_PRESET", "input_register": 0}),
            "overlap": add_input({"variable": "IN4_21", "discrete_input": 3}),
            "overlap_coils": variant(lambda m: m["inputs"].append({"variable": "IN4_21", "coil": 7})),
            "overlap_registers": variant(lambda m: m["outputs"].extend([
                {"variable": "MODE", "holding_register": 11}, {"variable": "STATE", "holding_register": 10}])),
            # A device input forces its cell: one the controller writes is refused.
            "controller_output": add_input({"variable": "OUT_03", "discrete_input": 40}),
            "controller_timer": add_input({"variable": "TMR1.Q", "coil": 40}),
            "controller_word": add_input({"variable": "STATE", "holding_register": 0}),
            "bound_twice": add_input({"variable": "IN_00", "discrete_input": 40}),
            "unknown_key": add_input({"variable": "IN4_21", "discrete_input": 40, "onloss": "hold"}),
            "no_device": variant(lambda m: m.pop("device")),
            "bad_port": variant(lambda m: m["device"].update(port=70000)),
            "output_to_discrete": variant(lambda m: m["outputs"].append({"variable": "IN4_21", "discrete_input": 50})),
            "loss_value": variant(lambda m: m["inputs"][5].update(on_loss="maybe")),
        }
        expected = {
            "bad_json": "is not valid JSON: line 1, column 46: syntax error",
            "unknown_variable": "inputs[21] (IN_99): unknown variable 'IN_99'",
            "bool_to_register": "type mismatch: a BOOL goes to a coil or a discrete input, not to registers",
            "word_to_coil": "outputs[8] (OUTPUT_WORD): type mismatch: a WORD goes to registers",
            "type_says_int": "type mismatch: the variable is BOOL, the mapping says INT",
            "string_register": "type mismatch: a TIME cannot be held in Modbus registers",
            "overlap": "overlapping addresses: IN_03 and IN4_21 both use discrete_input 3",
            "overlap_coils": "overlapping addresses: IN4_21 and OUT_07 both use coil 7",
            "overlap_registers": "overlapping addresses: MODE and STATE both use holding_register 11",
            "controller_output": "inputs[21] (OUT_03): OUT_03 is written by the controller, so a device cannot "
                                 "drive it: bind it under \"outputs\", or bind an input cell",
            "controller_timer": "inputs[21] (TMR1.Q): TMR1.Q is written by the controller",
            "controller_word": "inputs[21] (STATE): STATE is written by the controller",
            "bound_twice": "IN_00 is bound twice",
            "unknown_key": "unknown key \"onloss\"",
            "no_device": "binds inputs or outputs but names no \"device\"",
            "bad_port": "\"port\" must lie between 1 and 65535",
            "output_to_discrete": "an output goes to a coil; discrete inputs are read-only",
            "loss_value": "inputs[5] (IN_05): \"on_loss\": ",
        }
        for name, content in files.items():
            with self.subTest(name):
                path = self.write(name + ".json", content if isinstance(content, str) else json.dumps(content))
                result = test_host.run_host("--module", args().module, "--io", path, "trace", "MODE", timeout=60,
                                            cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"plc_host: error: {path}: ", result.stderr)
                self.assertIn(expected[name], result.stderr)
                self.assertEqual(result.stdout.count("tick,"), 0, "the module must not run")

    def test_bad_server_options_are_refused_before_the_module_starts(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        no_server = self.write("no_server.json", json.dumps(example_map(1502)))
        cases = [
            (["--modbus-listen", "127.0.0.1:%d" % busy.getsockname()[1]], "cannot listen on 127.0.0.1:"),
            (["--modbus-listen", "host.example:502"], "'host.example' is not an IPv4 address"),
            (["--modbus-listen", "127.0.0.1:99999"], "expected PORT or ADDRESS:PORT"),
            (["--modbus-writable"], "--modbus-writable needs --modbus-listen"),
            (["--modbus-listen", "0", "--modbus-map", no_server], "has no \"server\" list"),
            (["--io", self.path("missing.json")], "cannot open the mapping file"),
        ]
        for extra, message in cases:
            with self.subTest(" ".join(extra)):
                result = test_host.run_host("--module", args().module, *extra, "trace", "MODE", timeout=60,
                                            cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout.count("tick,"), 0, "the module must not run")


if __name__ == "__main__":
    test_host.main()
