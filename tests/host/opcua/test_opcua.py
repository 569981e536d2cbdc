#!/usr/bin/python3
"""Runs plc_host's OPC UA server against a client nobody here wrote:
node-opcua (client.js, driven one JSON request at a time).

Every test starts the tool as a separate process, natively or under wine
through --emulator, as test_host.py does, and takes the arguments
test_host.py takes. The server listens on a port the system picks (port 0)
and says which; its certificate is made in a state directory of the test's
own.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import test_host  # noqa: E402
from modbus_device import Device  # noqa: E402
from test_host import HostTestCase, collapse, host_command, iec_int, read_csv  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NODE = shutil.which("node") or "/usr/bin/node"
SERVER = re.compile(r"OPC UA server at opc\.tcp://([^\s]+):(\d+)")

# The built-in type of each IEC type, by its node id in namespace 0.
UA_TYPE = {"BOOL": "ns=0;i=1", "SINT": "ns=0;i=2", "BYTE": "ns=0;i=3", "USINT": "ns=0;i=3", "INT": "ns=0;i=4",
           "WORD": "ns=0;i=5", "UINT": "ns=0;i=5", "DINT": "ns=0;i=6", "DWORD": "ns=0;i=7", "UDINT": "ns=0;i=7",
           "REAL": "ns=0;i=10", "LREAL": "ns=0;i=11", "STRING": "ns=0;i=12", "TIME": "ns=0;i=290"}
WRITE_TYPE = {"BOOL": "Boolean", "SINT": "SByte", "BYTE": "Byte", "INT": "Int16", "WORD": "UInt16", "DINT": "Int32",
              "DWORD": "UInt32", "REAL": "Float", "TIME": "Double", "STRING": "String"}
POLICIES = ["Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"]
EPOCH_2000 = 946684800  # the default --epoch of a simulated run


def args():
    return test_host.ARGS


def manifest():
    """The manifest the build ships beside the module."""
    path = re.sub(r"\.(so|dll)$", ".vars.json", args().module)
    with open(path) as f:
        return json.load(f)["variables"]


def value_of(type_name, text):
    """A trace's IEC text as the value an OPC UA client reads."""
    if type_name == "BOOL":
        return text == "TRUE"
    if type_name == "TIME":
        # Seconds and nanoseconds, in milliseconds as the server computes
        # them: float("0.07") * 1000 would not be the same double.
        m = re.fullmatch(r"T#(-?)(\d+)(?:\.(\d+))?s", text)
        sign = -1 if m.group(1) else 1
        return sign * int(m.group(2)) * 1e3 + sign * int((m.group(3) or "").ljust(9, "0")) / 1e6
    if type_name == "REAL":
        return struct.unpack("f", struct.pack("f", float(text)))[0]
    if type_name == "STRING":
        return text[1:-1]
    return iec_int(text)


class Tool:
    """plc_host with its OPC UA server, its standard error read as it comes."""

    def __init__(self, case, *arguments, listen="0", env=None):
        environment = dict(os.environ, PLC_HOST_STATE_DIR=case.state_dir, **(env or {}))
        self.proc = subprocess.Popen(host_command("--module", args().module, "--opcua-listen", listen, *arguments),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, cwd=case.dir, env=environment)
        self.stderr = []
        self.url = None
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stdout = ""
        case.addCleanup(self.kill)

    def _read(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))
            m = SERVER.search(line)
            if m:
                self.url = f"opc.tcp://{m.group(1)}:{m.group(2)}"
                self.ready.set()
        self.ready.set()

    def wait_ready(self, timeout=90):
        self.ready.wait(timeout)
        if not self.url:
            raise AssertionError("the OPC UA server did not start:\n" + "\n".join(self.stderr))
        return self.url

    def finish(self, interrupt=True, timeout=120):
        if interrupt and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        self.stdout, _ = self.proc.communicate(timeout=timeout)
        self.reader.join(10)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


class Client:
    """One node-opcua client (client.js), one request at a time."""

    def __init__(self, case, name="client"):
        self.pki = os.path.join(case.dir, "pki-" + name)
        self.proc = subprocess.Popen([NODE, os.path.join(HERE, "client.js")], cwd=HERE, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        case.addCleanup(self.close)

    def request(self, op, timeout=120, **fields):
        self.proc.stdin.write(json.dumps(dict(op=op, **fields)) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError(f"the client ended during {op}")
            if line.startswith("@answer "):
                return json.loads(line[len("@answer "):])

    def connect(self, url, policy="None", mode="None", user=None, password=None):
        return self.request("connect", url=url, policy=policy, mode=mode, user=user, password=password, pki=self.pki)

    def certificate(self):
        """Makes the client's certificate (once) and returns its file."""
        return self.request("connect", only_certificate=True, pki=self.pki)["certificate"]

    def read(self, *ids):
        answer = self.request("read", ids=list(ids))
        if "error" in answer:
            raise AssertionError(answer["error"])
        return answer["values"]

    def write(self, id, type, value, array=False):
        return self.request("write", id=id, type=type, value=value, array=array)["status"]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.request("close", timeout=30)
            except (AssertionError, OSError, ValueError):
                pass
            self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()


def wait_value(client, id, wanted, timeout=20):
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        seen = client.read(id)[0]
        if seen["value"] == wanted:
            return seen
        time.sleep(0.02)
    raise AssertionError(f"{id} never became {wanted!r}, last {seen}")


class OpcUaTestCase(HostTestCase):
    def setUp(self):
        super().setUp()
        self.state_dir = self.path("state")

    def users(self):
        """alice may write, bob may only read; made with the tool's own command."""
        path = self.path("users.txt")
        for name, password, extra in (("alice", "alice-secret", []), ("bob", "bob-secret", ["--read-only"])):
            result = test_host.run_host("--opcua-users", path, "opcua-user", name, *extra, input_text=password + "\n")
            self.assertCleanExit(result)
        with open(path) as f:
            text = f.read()
        self.assertNotIn("secret", text)
        self.assertRegex(text, r"alice:write:pbkdf2-sha256:\d+:[0-9a-f]{32}:[0-9a-f]{64}")
        return path

    def trust(self, *clients):
        folder = self.path("trusted")
        os.makedirs(folder, exist_ok=True)
        for c in clients:
            shutil.copy(c.certificate(), os.path.join(folder, os.path.basename(c.pki) + ".pem"))
        return folder


class AddressSpaceTest(OpcUaTestCase):
    def test_the_tree_holds_every_variable_of_the_manifest_with_its_type_and_reads_give_the_scan(self):
        variables = manifest()
        tool = Tool(self, "--period", 10, "--for", "120s", "--plc-id", "c0ffee", "log", "--follow")
        c = Client(self)
        c.connect(tool.wait_ready())
        tree = c.request("browse")
        nodes = {n["id"]: n for n in tree["nodes"]}
        for v in variables:
            name = v["name"]
            node = nodes.get("ns=1;s=" + name)
            self.assertIsNotNone(node, name)
            self.assertEqual(node["nodeClass"], "Variable", name)
            self.assertEqual(node["dataType"], UA_TYPE[v["type"]], name)
            self.assertEqual(node["valueRank"], -1, name)
            # A member of a function block instance belongs to its object.
            parent = "ns=1;s=" + name.rsplit(".", 1)[0] if "." in name else "ns=1;s=#Controller"
            self.assertEqual(node["parent"], parent, name)
            self.assertEqual(node["browseName"], name.rsplit(".", 1)[-1])
            self.assertEqual((node["accessLevel"], node["userAccessLevel"]), (1, 1), name)
            self.assertIn("ns=1;s=" + name + "#Forced", nodes, name)
        for fb in ("TMR1", "TMR2", "TMR3", "TMR4", "TMR5"):
            self.assertEqual(nodes["ns=1;s=" + fb]["nodeClass"], "Object")
        controller_vars = [n for n in tree["nodes"]
                           if n["nodeClass"] == "Variable" and n["id"].startswith("ns=1;s=") and "#" not in n["id"]]
        self.assertEqual(len(controller_vars), len(variables))
        for extra in ("#ScanCount", "#ObservedPeriod", "#MissedSnapshots", "#Devices", "#Release", "#ReleaseAll"):
            self.assertIn("ns=1;s=" + extra, nodes)
        # Read-only: the methods are not executable.
        self.assertFalse(nodes["ns=1;s=#Release"]["executable"])
        info = tree["buildInfo"]
        self.assertEqual(info["productName"], "plc_host")
        self.assertIn(os.path.basename(args().module), info["buildNumber"])
        self.assertIn("PLC_ID c0ffee", info["buildNumber"])

        # Every value at once, from the newest scan: the same time stamp for all.
        values = c.read(*[v["name"] for v in variables], "#ScanCount")
        self.assertTrue(all(x["status"] == "Good" for x in values), values)
        by_name = {v["name"]: x for v, x in zip(variables, values)}
        self.assertEqual(by_name["MODE"]["value"], 1)
        self.assertEqual(by_name["STATE"]["value"], 1)
        self.assertEqual(by_name["TMR1.PT"]["value"], 2000.0)
        self.assertEqual(by_name["IDX_ROW"]["value"], 10)
        self.assertIs(by_name["IN_00"]["value"], True)
        self.assertGreater(values[-1]["value"], 0)
        self.assertEqual(c.write("IN_01", "Boolean", True), "BadNotWritable")
        c.close()
        self.assertEqual(tool.finish(), 0, "\n".join(tool.stderr))

    def test_array_elements_make_one_array_node_that_reads_and_forces_whole(self):
        # The same module, with its inputs IN_00..IN_07 named as an array.
        variables = manifest()
        renamed = []
        for v in variables:
            m = re.fullmatch(r"IN_0([0-7])", v["name"])
            renamed.append(dict(v, name=f"INS[{m.group(1)}]") if m else v)
        path = self.write("array.vars.json", json.dumps({"variables": renamed}))
        users = self.users()
        c = Client(self)
        trusted = self.trust(c)
        tool = Tool(self, "--period", 10, "--for", "120s", "--manifest", path, "--opcua-users", users,
                    "--opcua-trust", trusted, "--opcua-writable", "log", "--follow")
        c.connect(tool.wait_ready(), "Basic256Sha256", "SignAndEncrypt", "alice", "alice-secret")
        tree = c.request("browse")
        node = {n["id"]: n for n in tree["nodes"]}["ns=1;s=INS"]
        self.assertEqual((node["valueRank"], node["arrayDimensions"], node["dataType"]), (1, [8], "ns=0;i=1"))
        self.assertEqual((node["accessLevel"], node["userAccessLevel"]), (3, 3))
        self.assertEqual(c.read("INS")[0]["value"], [True, False, True, False, True, False, False, False])
        wanted = [False, True, True, True, False, False, True, True]
        self.assertEqual(c.write("INS", "Boolean", wanted, array=True), "Good")
        wait_value(c, "INS", wanted)
        self.assertEqual(c.write("INS", "Boolean", [True], array=True), "BadTypeMismatch")
        self.assertEqual(c.request("call", method="Release", args=["INS"])["outputs"], [True])
        c.close()
        self.assertEqual(tool.finish(), 0, "\n".join(tool.stderr))
        self.assertIn("host: force INS[0]=FALSE force INS[1]=TRUE", tool.stdout)
        self.assertIn("release INS[0]", tool.stdout)


class SubscriptionTest(OpcUaTestCase):
    """A subscription to every variable at the base period sees each change
    of every scan, stamped with the scan's time, as trace records them."""

    def subscribed_run(self, *run_args, stalled=False):
        variables = manifest()
        names = [v["name"] for v in variables]
        out = self.path("trace.csv")
        # Mode 2 and its timer start after 4 s, once the client has
        # subscribed: TMR1.ET then changes in every scan.
        steps = self.write("late.txt", "at 4s force IN_09=TRUE\nat 4.5s force IN_10=TRUE\n"
                                       "at 5.5s force IN_10=FALSE IN_09=FALSE\nat 6s stop\n")
        tool = Tool(self, "--period", 10, *run_args, "--scenario", steps, "trace", *names, "--csv", out)
        c = Client(self)
        c.connect(tool.wait_ready())
        ids = names + ["#ScanCount", "#MissedSnapshots"]
        sub = c.request("subscribe", ids=ids, interval=10, sampling=10, queue=1000)
        self.assertEqual(sub["publishingInterval"], 10, sub)
        self.assertEqual(sub["samplingInterval"], 0, sub)
        if stalled:
            # A second subscriber that stops reading altogether.
            slow = Client(self, "slow")
            slow.connect(tool.url)
            slow.request("subscribe", ids=ids, interval=10, sampling=10, queue=1000)
            os.kill(slow.proc.pid, signal.SIGSTOP)
        self.assertEqual(tool.finish(interrupt=False), 0, "\n".join(tool.stderr))
        if stalled:
            os.kill(slow.proc.pid, signal.SIGCONT)
        time.sleep(0.5)
        notes = c.request("notifications")["notifications"]
        c.close()
        rows = read_csv(out)
        return variables, notes, rows

    def check_every_change(self, variables, notes, rows, epoch=None):
        tick_of = {}
        for n in notes:
            if n["id"] == "#ScanCount" and n["source"]:
                tick_of[int(n["source"])] = n["value"]
        ticks = sorted(tick_of.values())
        self.assertGreater(len(ticks), 100, "too few scans seen")
        by_tick = {int(r["tick"]): r for r in rows}
        first, last = ticks[0], ticks[-1]
        # Every scan whose snapshot the tool received (trace's rows of the same
        # run) after the first notification, with none missing. On a loaded
        # machine the module may make no snapshot for a scan while the tool
        # still holds the last one; such a scan is missing from trace too.
        received = [t for t in sorted(by_tick) if first <= t <= last]
        self.assertEqual(ticks, received)
        time_column = "virtual_time_s" if epoch is not None else "host_time_s"
        # The scan's time stamp: virtual time from the epoch, or the host's
        # clock, whose differences trace shows to the millisecond.
        for stamp, tick in tick_of.items():
            t = float(by_tick[tick][time_column])
            if epoch is not None:
                self.assertEqual(stamp, (epoch * 1000 + round(t * 1000)) * 10000, tick)
        if epoch is None:
            (s0, t0), (s1, t1) = sorted(tick_of.items())[0], sorted(tick_of.items())[-1]
            host0, host1 = float(by_tick[t0][time_column]), float(by_tick[t1][time_column])
            self.assertAlmostEqual((s1 - s0) / 1e7, host1 - host0, delta=0.002)
        changes_seen = 0
        for v in variables:
            name, type_name = v["name"], v["type"]
            got = [(tick_of.get(int(n["source"])), n["value"]) for n in notes if n["id"] == name]
            self.assertTrue(all(n["status"] == "Good" for n in notes if n["id"] == name))
            # trace's rows: the value at the first scan seen, then each change.
            expected, previous = [], None
            for tick in received:
                value = value_of(type_name, by_tick[tick][name])
                if tick == first or value != previous:
                    expected.append((tick, value))
                previous = value
            # The first notification is the value when the item was made.
            got_in_window = [(t, x) for t, x in got if t is not None and first < t <= last]
            self.assertEqual(got_in_window, expected[1:], name)
            changes_seen += len(expected) - 1
        self.assertGreater(changes_seen, 50, "the run changed too little to tell")
        return tick_of

    def test_every_scan_change_reaches_the_subscriber_with_the_scan_time(self):
        # ... while another subscriber has stopped reading.
        variables, notes, rows = self.subscribed_run("--for", "20s", stalled=True)
        self.check_every_change(variables, notes, rows)

    def test_a_simulated_run_stamps_virtual_time_the_same_in_two_runs(self):
        stamps = []
        for _ in range(2):
            variables, notes, rows = self.subscribed_run("--simulate", "--speed", "1", "--for", "20s")
            stamps.append(self.check_every_change(variables, notes, rows, epoch=EPOCH_2000))
        common = set(stamps[0].values()) & set(stamps[1].values())
        self.assertGreater(len(common), 100)
        first = {t: s for s, t in stamps[0].items()}
        second = {t: s for s, t in stamps[1].items()}
        self.assertEqual({t: first[t] for t in common}, {t: second[t] for t in common})


class SecurityTest(OpcUaTestCase):
    def test_who_may_write_and_how(self):
        users = self.users()
        alice, anonymous, stranger = Client(self, "alice"), Client(self, "anonymous"), Client(self, "stranger")
        trusted = self.trust(alice, anonymous)
        stranger.certificate()
        tool = Tool(self, "--period", 10, "--for", "120s", "--opcua-users", users, "--opcua-trust", trusted,
                    "--opcua-writable", "log", "--follow")
        url = tool.wait_ready()

        # Anonymous reads but may not write nor release.
        self.assertEqual(anonymous.connect(url).get("connected"), True)
        self.assertEqual(anonymous.write("IN_01", "Boolean", True), "BadUserAccessDenied")
        # The library refuses a call the session's UserExecutable denies so.
        self.assertEqual(anonymous.request("call", method="ReleaseAll")["status"], "BadNotExecutable")
        tree = {n["id"]: n for n in anonymous.request("browse")["nodes"]}
        self.assertEqual((tree["ns=1;s=IN_01"]["accessLevel"], tree["ns=1;s=IN_01"]["userAccessLevel"]), (3, 1))
        self.assertEqual((tree["ns=1;s=#Release"]["executable"], tree["ns=1;s=#Release"]["userExecutable"]),
                         (True, False))
        anonymous.close()

        # Every secured endpoint takes a trusted client; an untrusted one is refused.
        for policy in POLICIES:
            for mode in ("Sign", "SignAndEncrypt"):
                probe = Client(self, "anonymous")
                self.assertEqual(probe.connect(url, policy, mode).get("connected"), True, (policy, mode))
                probe.close()
        self.assertIn("error", stranger.connect(url, "Basic256Sha256", "SignAndEncrypt"))

        # A password only over a channel that encrypts, and only the right one.
        for policy, mode in (("None", "None"), ("Basic256Sha256", "Sign")):
            probe = Client(self, "alice")
            self.assertIn("error", probe.connect(url, policy, mode, "alice", "alice-secret"), (policy, mode))
            probe.close()
        probe = Client(self, "alice")
        self.assertIn("error", probe.connect(url, "Basic256Sha256", "SignAndEncrypt", "alice", "wrong"))
        probe.close()
        bob = Client(self, "alice")
        self.assertEqual(bob.connect(url, "Aes256_Sha256_RsaPss", "SignAndEncrypt", "bob", "bob-secret")
                         .get("connected"), True)
        self.assertEqual(bob.write("IN_01", "Boolean", True), "BadUserAccessDenied")
        bob.close()

        # alice forces by writing, with the checks of every other writer.
        self.assertEqual(alice.connect(url, "Basic256Sha256", "SignAndEncrypt", "alice", "alice-secret")
                         .get("connected"), True)
        self.assertEqual(alice.write("IN_01", "Boolean", True), "Good")
        self.assertEqual(alice.write("TMR1_PRESET", "Double", 1500.5), "Good")
        self.assertEqual(alice.write("IN_02", "Int16", 1), "BadTypeMismatch")
        self.assertEqual(alice.write("IN_02", "Boolean", [True, False], array=True), "BadTypeMismatch")
        self.assertEqual(alice.write("TMR2_PRESET", "Double", 1e300), "BadOutOfRange")
        wait_value(alice, "IN_01", True)
        wait_value(alice, "IN_01#Forced", True)
        wait_value(alice, "TMR1_PRESET", 1500.5)
        self.assertEqual(alice.request("call", method="Release", args=["in_01"])["outputs"], [True])
        wait_value(alice, "IN_01#Forced", False)
        self.assertEqual(alice.request("call", method="Release", args=["IN_01"])["outputs"], [False])
        self.assertEqual(alice.request("call", method="Release", args=["NO_SUCH"])["status"], "BadNoMatch")
        self.assertEqual(alice.request("call", method="ReleaseAll")["status"], "Good")
        wait_value(alice, "TMR1_PRESET#Forced", False)
        alice.close()
        self.assertEqual(tool.finish(), 0, "\n".join(tool.stderr))
        log = tool.stdout
        self.assertIn("host: force IN_01=TRUE", log)
        self.assertIn("force TMR1_PRESET=T#1.5005s", log)
        self.assertIn("release IN_01", log)
        self.assertIn("release TMR1_PRESET", log)
        errors = "\n".join(tool.stderr)
        self.assertIn("login refused for the user 'alice'", errors)
        self.assertNotIn("wrong", errors)
        self.assertNotIn("secret", errors)

    def test_trust_any_warns_and_the_certificate_is_made_once(self):
        tool = Tool(self, "--period", 10, "--for", "120s", "--opcua-trust-any", "log", "--follow")
        c = Client(self)
        self.assertEqual(c.connect(tool.wait_ready(), "Aes128_Sha256_RsaOaep", "SignAndEncrypt").get("connected"),
                         True)
        c.close()
        self.assertEqual(tool.finish(), 0)
        errors = "\n".join(tool.stderr)
        self.assertIn("--opcua-trust-any accepts every client certificate", errors)
        self.assertIn("certificate made at", errors)
        cert = os.path.join(self.state_dir, "opcua", "server_cert.der")
        with open(cert, "rb") as f:
            first = f.read()
        again = Tool(self, "--period", 10, "--for", "1s", "log")
        again.wait_ready()
        self.assertEqual(again.finish(interrupt=False), 0)
        self.assertNotIn("certificate made at", "\n".join(again.stderr))
        with open(cert, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_bad_options_and_a_port_in_use_are_refused_before_the_start(self):
        users = self.users()
        tool = Tool(self, "--period", 10, "--for", "60s", "log", "--follow")
        port = tool.wait_ready().rsplit(":", 1)[1]
        cases = [
            (["--opcua-listen", port, "log"], f"--opcua-listen 127.0.0.1:{port}: port {port} is in use"),
            (["--opcua-listen", "nonsense:x", "log"], "--opcua-listen"),
            (["--opcua-users", users, "log"], "add --opcua-listen"),
            (["--opcua-listen", "0", "--opcua-writable", "log"], "add --opcua-users FILE"),
            (["--opcua-listen", "0", "--opcua-trust", self.dir, "--opcua-trust-any", "log"], "use one or the other"),
            (["--opcua-listen", "0", "--opcua-users", self.path("missing.txt"), "log"], "cannot open"),
            (["--opcua-listen", "0", "--opcua-trust", self.path("missing"), "log"], "is not a directory"),
            (["opcua-user", "alice"], "add --opcua-users FILE"),
        ]
        for arguments, message in cases:
            result = test_host.run_host("--module", args().module, *arguments)
            self.assertEqual(result.returncode, 2, (arguments, result.stderr))
            self.assertIn(message, result.stderr, arguments)
            self.assertNotIn("tick", result.stdout)
        self.assertEqual(tool.finish(), 0)


class WalkTest(OpcUaTestCase):
    def test_a_walk_through_mode_2_driven_only_by_opc_ua_writes(self):
        users = self.users()
        c = Client(self)
        trusted = self.trust(c)
        out = self.path("walk.csv")
        tool = Tool(self, "--period", 10, "--for", "60s", "--opcua-users", users, "--opcua-trust", trusted,
                    "--opcua-writable", "trace", "MODE", "STATE", "--csv", out)
        c.connect(tool.wait_ready(), "Aes128_Sha256_RsaOaep", "SignAndEncrypt", "alice", "alice-secret")

        def state(mode, st):
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                m, s = c.read("MODE", "STATE")
                if (m["value"], s["value"]) == (mode, st):
                    return
                time.sleep(0.005)
            raise AssertionError(f"never reached {(mode, st)}, last {(m['value'], s['value'])}")

        def force(**inputs):
            for name, value in inputs.items():
                self.assertEqual(c.write(name, "Boolean", value), "Good", name)

        state(1, 0x1)
        force(IN_09=True)
        state(1, 0x4)
        force(IN_10=True)
        state(2, 0x2)
        state(2, 0x2000)  # TMR1's 2 s preset has elapsed
        force(IN_20=True, IN_01=True, IN_03=True)
        state(2, 0x4)
        force(IN_07=True)
        state(2, 0x8)
        force(IN_10=False)
        state(1, 0x4)
        force(IN_09=False)
        state(1, 0x1)
        c.close()
        self.assertEqual(tool.finish(), 0, "\n".join(tool.stderr))
        rows = read_csv(out)
        self.assertEqual(collapse([(iec_int(r["MODE"]), iec_int(r["STATE"])) for r in rows]), test_host.MODE2_WALK)


class DeviceLossTest(OpcUaTestCase):
    """A pymodbus device drives the inputs of --io; its loss turns their
    status, and only theirs, until it answers again."""

    def wait_status(self, client, wanted, timeout=30):
        """Polls until every id reads the status wanted; returns the reads."""
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            seen = dict(zip(wanted, client.read(*wanted)))
            if all(seen[id]["status"] == status for id, status in wanted.items()):
                return seen
            time.sleep(0.02)
        raise AssertionError(f"never reached {wanted}, last {seen}")

    def test_a_lost_device_turns_its_inputs_uncertain_and_good_again_when_it_answers(self):
        device = Device().start()
        self.addCleanup(lambda: device.server is not None and device.stop())
        # The controller's own initial inputs, and IN_13 (FALSE when the
        # device is lost) on.
        for address in (0, 2, 4, 13):
            device.set_discrete_input(address, True)
        with open(os.path.join(args().source_dir, "host", "io", "remote_io_example.json")) as f:
            mapping = json.load(f)
        mapping["device"].update(port=device.port, poll_ms=10, backoff_max_ms=500)
        io = self.write("io.json", json.dumps(mapping))
        tool = Tool(self, "--period", 10, "--for", "120s", "--io", io, "log", "--follow")
        c = Client(self)
        c.connect(tool.wait_ready())
        connected = f"#Devices/127.0.0.1:{device.port} unit 1/Connected"
        # IN_00 and IN_13 are the device's inputs; MODE is the program's
        # own and OUT_06 an output the device is written, not read.
        ids = ["IN_00", "IN_13", "MODE", "OUT_06", "#ScanCount"]
        good = dict.fromkeys(ids, "Good")
        seen = self.wait_status(c, good)
        self.assertIs(seen["IN_13"]["value"], True)
        wait_value(c, connected, True)
        sub = c.request("subscribe", ids=["IN_00", "IN_13"], interval=10, sampling=10, queue=100)
        self.assertNotIn("error", sub)

        device.stop()
        lost = dict(good, IN_00="UncertainLastUsableValue", IN_13="UncertainLastUsableValue")
        self.wait_status(c, lost)
        # IN_00 keeps the device's last value, IN_13 takes its loss value.
        self.assertEqual(wait_value(c, "IN_13", False)["status"], "UncertainLastUsableValue")
        self.assertIs(c.read("IN_00")[0]["value"], True)
        wait_value(c, connected, False)
        # The scan goes on meanwhile, and the unbound values stay Good.
        ticks = seen["#ScanCount"]["value"]
        deadline = time.monotonic() + 20
        while c.read("#ScanCount")[0]["value"] <= ticks + 10 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual([x["status"] for x in c.read(*ids)], [lost[id] for id in ids])

        device.start()  # the same port, as after a power cycle
        self.wait_status(c, good)
        wait_value(c, "IN_13", True)
        self.assertEqual([x["status"] for x in c.read(*ids)], [good[id] for id in ids])
        self.assertIs(c.read("IN_00")[0]["value"], True)
        wait_value(c, connected, True)

        # The subscriber saw each input go Uncertain and come back Good.
        deadline = time.monotonic() + 10
        notes = []
        while time.monotonic() < deadline:
            notes += c.request("notifications")["notifications"]
            statuses = {id: collapse([n["status"] for n in notes if n["id"] == id]) for id in ("IN_00", "IN_13")}
            if all(s[-2:] == ["UncertainLastUsableValue", "Good"] for s in statuses.values()):
                break
            time.sleep(0.05)
        for id in ("IN_00", "IN_13"):
            self.assertEqual(statuses[id], ["Good", "UncertainLastUsableValue", "Good"], (id, notes))
        in13 = [(n["value"], n["status"]) for n in notes if n["id"] == "IN_13"]
        self.assertEqual(collapse([value for value, _ in in13]), [True, False, True])
        # The loss value is never shown as the device's: the inputs turn
        # Uncertain before the first scan that carries it.
        self.assertNotIn((False, "Good"), in13, notes)
        c.close()
        self.assertEqual(tool.finish(), 0, "\n".join(tool.stderr))
        # The run's log (log --follow prints it) tells the loss and the recovery once each.
        messages = [l for l in tool.stdout.splitlines() if "device 127.0.0.1:" in l]
        self.assertEqual(len([l for l in messages if "reconnecting" in l]), 1, messages)
        self.assertEqual(len([l for l in messages if "communication restored" in l]), 1, messages)


def main():
    test_host.main()


if __name__ == "__main__":
    main()
