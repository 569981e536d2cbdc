"""A mosquitto broker of the test's own, a Sparkplug B subscriber, and
plc_host as a node, for the MQTT tests.

Every test starts its own broker (Debian's mosquitto) on a free loopback port
with a configuration file of its own. Started as root, mosquitto drops to the
user mosquitto, so its directory and files are made readable (and its
persistence directory writable) for that user. Payloads are decoded with the
Python module that protoc generated from the tool's own sparkplug_b.proto
(--pb-dir).
"""
import argparse
import decimal
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None
pb = None

EPOCH_MS = 946684800000  # the default --epoch of a simulated run, in ms


def parse_args(argv):
    global ARGS, pb
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--pb-dir", required=True)
    parser.add_argument("--emulator", action="append", default=[],
                        help="a program that runs the tool (wine for the Windows build)")
    ARGS, rest = parser.parse_known_args(argv)
    sys.path.insert(0, ARGS.pb_dir)
    import sparkplug_b_pb2
    pb = sparkplug_b_pb2
    return rest


def host_command(*args):
    return ARGS.emulator + [ARGS.host] + [str(a) for a in args]


def manifest():
    """[(index, name, type)] of the module's manifest, beside the module."""
    path = os.path.splitext(ARGS.module)[0] + ".vars.json"
    with open(path) as f:
        return [(v["index"], v["name"], v["type"]) for v in json.load(f)["variables"]]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """One mosquitto on 127.0.0.1 on a port of its own."""

    def __init__(self, directory, users=None, persistence=False, tls=False):
        self.dir = os.path.join(directory, "broker")
        os.makedirs(self.dir)
        os.chmod(directory, 0o755)
        os.chmod(self.dir, 0o777)
        self.port = free_port()
        lines = [f"listener {self.port} 127.0.0.1", "max_queued_messages 0", "log_type all"]
        if users:
            password_file = os.path.join(self.dir, "passwords")
            open(password_file, "w").close()
            for user, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", password_file, user, password], check=True,
                               capture_output=True)
            os.chmod(password_file, 0o644)
            lines += ["allow_anonymous false", f"password_file {password_file}"]
        else:
            lines.append("allow_anonymous true")
        if persistence:
            lines += ["persistence true", f"persistence_location {self.dir}/", "autosave_interval 3600"]
        self.tls_port = None
        if tls:
            # A second listener with TLS, its certificate for 127.0.0.1
            # signed by a certificate authority made for the test (ca.pem).
            self.tls_port = free_port()
            make_certificates(self.dir)
            lines += [f"listener {self.tls_port} 127.0.0.1", f"cafile {self.dir}/ca.pem",
                      f"certfile {self.dir}/server.pem", f"keyfile {self.dir}/server.key"]
        self.config = os.path.join(self.dir, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.config, 0o644)
        self.log = open(os.path.join(self.dir, "broker.log"), "ab")
        self.proc = None
        self.start()

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.config], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise AssertionError("mosquitto did not start:\n" + self.log_text())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=20)

    def log_text(self):
        with open(os.path.join(self.dir, "broker.log"), errors="replace") as f:
            return f.read()

    def close(self):
        self.stop()
        self.log.close()


def make_certificates(directory):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=directory)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=plc_host test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
            "/CN=127.0.0.1")
    with open(os.path.join(directory, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "server.pem", "-days", "2", "-extfile", "ext.cnf")
    # An authority that signed nothing here, for a client that must not trust the broker.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem", "-days",
            "2", "-subj", "/CN=another CA")
    for name in os.listdir(directory):
        os.chmod(os.path.join(directory, name), 0o644)


class Message:
    def __init__(self, topic, payload, received):
        self.topic = topic
        self.raw = payload
        self.received = received
        parts = topic.split("/")
        self.type = parts[2] if len(parts) > 2 else ""
        self.node = parts[3] if len(parts) > 3 else ""
        self.payload = None
        if parts[:2] != ["spBv1.0", "STATE"]:
            self.payload = pb.Payload()
            self.payload.ParseFromString(payload)

    def metric(self, name):
        for m in self.payload.metrics:
            if m.name == name:
                return m
        return None


def value_of(metric):
    kind = metric.WhichOneof("value")
    return None if kind is None else getattr(metric, kind)


def signed(datatype, bits):
    """Int8..Int64 from their two's-complement bits."""
    width = {1: 8, 2: 16, 3: 32, 4: 64}.get(datatype)
    if width is None:
        return bits
    bits &= (1 << width) - 1
    return bits - (1 << width) if bits >> (width - 1) else bits


class Subscriber:
    """A paho client that keeps every message of the topics it follows."""

    def __init__(self, broker, topics=("spBv1.0/#",), client_id=None, persistent=False, credentials=None):
        import paho.mqtt.client as mqtt
        self.messages = []
        self.cond = threading.Condition()
        self.client = mqtt.Client(client_id=client_id or f"test-{os.getpid()}-{id(self)}",
                                  clean_session=not persistent)
        if credentials:
            self.client.username_pw_set(*credentials)
        self.client.reconnect_delay_set(0.1, 0.5)
        self.topics = topics
        self.connected = threading.Event()
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", broker.port, keepalive=30)
        self.client.loop_start()
        assert self.connected.wait(20), "the subscriber did not connect"

    def _on_connect(self, client, userdata, flags, rc):
        if rc == 0:
            for t in self.topics:
                client.subscribe(t, qos=1)
            # The subscriptions are in place once their answer came; a
            # message published to the broker after that reaches us.
            client.publish("test/ready", b"", qos=1)
            self.connected.set()

    def _on_message(self, client, userdata, message):
        m = Message(message.topic, message.payload, time.time())
        with self.cond:
            self.messages.append(m)
            self.cond.notify_all()

    def wait_for(self, predicate, what, timeout=60):
        """The first message (after those already matched) that predicate holds for."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for m in self.messages:
                    if predicate(m):
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {what} within {timeout}s; got "
                                         f"{[x.topic for x in self.messages[-10:]]}")
                self.cond.wait(min(left, 0.5))

    def wait_count(self, predicate, count, what, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [m for m in self.messages if predicate(m)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{len(found)} of {count} {what} within {timeout}s")
                self.cond.wait(min(left, 0.5))

    def of(self, node, kind=None):
        with self.cond:
            return [m for m in self.messages if m.node == node and (kind is None or m.type == kind)]

    def publish(self, topic, payload, retain=False, qos=1):
        info = self.client.publish(topic, payload, qos=qos, retain=retain)
        info.wait_for_publish()

    def command(self, group, node, *metrics):
        """An NCMD with (name, datatype, field, value) metrics."""
        p = pb.Payload()
        p.timestamp = int(time.time() * 1000)
        for name, datatype, field, value in metrics:
            m = p.metrics.add()
            m.name = name
            m.datatype = datatype
            if field == "is_null":
                m.is_null = True
            else:
                setattr(m, field, value)
        self.publish(f"spBv1.0/{group}/NCMD/{node}", p.SerializeToString(), qos=0)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Node:
    """plc_host with --mqtt, its output kept as it comes."""

    def __init__(self, broker, group, node, *args, command=("log", "--follow"), options=(), period=10,
                 simulate=True, cwd=None, duration="120s", url=None):
        timing = ["--simulate", "--speed", "1"] if simulate else []
        self.args = host_command("--module", ARGS.module, "--period", period, "--for", duration, *timing,
                                 "--mqtt", url or broker.url, "--sparkplug-group", group, "--sparkplug-node", node,
                                 *options, *args, *command)
        self.proc = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, cwd=cwd)
        self.stdout, self.stderr = [], []
        self._threads = [threading.Thread(target=self._read, args=(self.proc.stdout, self.stdout), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr), daemon=True)]
        for t in self._threads:
            t.start()

    @staticmethod
    def _read(stream, lines):
        for line in stream:
            lines.append(line.rstrip("\n"))

    def wait_line(self, text, timeout=60, stream="stderr"):
        lines = self.stderr if stream == "stderr" else self.stdout
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for l in list(lines):
                if text in l:
                    return l
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no line with {text!r}:\n" + "\n".join(self.stderr[-30:]))

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=30)

    def stop(self):
        """Ctrl-C natively, so that sanitizers report; under wine the process is killed."""
        if self.proc.poll() is None:
            if ARGS.emulator:
                self.proc.kill()
            else:
                self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.wait()

    def wait(self, timeout=120):
        code = self.proc.wait(timeout=timeout)
        for t in self._threads:
            t.join(timeout=10)
        return code

    def output(self):
        return "\n".join(self.stdout + self.stderr)


class MqttTestCase:
    """Mixed into unittest.TestCase: a directory and a broker per test."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plc_host_mqtt_")
        self._cleanup = []

    def tearDown(self):
        for f in reversed(self._cleanup):
            try:
                f()
            except Exception:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def broker(self, **kw):
        b = Broker(self.dir, **kw)
        self._cleanup.append(b.close)
        return b

    def subscriber(self, broker, **kw):
        s = Subscriber(broker, **kw)
        self._cleanup.append(s.close)
        return s

    def node(self, broker, group, name, *args, **kw):
        n = Node(broker, group, name, *args, cwd=self.dir, **kw)
        self._cleanup.append(lambda: n.proc.poll() is None and n.kill())
        return n

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def assertNoSanitizerReport(self, node):
        self.assertFalse([l for l in node.stderr if "Sanitizer" in l], "\n".join(node.stderr))


# Values as the trace command prints them, made comparable with the metrics.

def time_ms(text):
    """T#1.5s -> 1500, truncated towards zero as the node sends it."""
    body = text[2:-1]
    ns = int(decimal.Decimal(body) * 1000000000)
    return int(ns / 1000000) if ns >= 0 else -int(-ns / 1000000)


def trace_value(iec_type, text):
    if iec_type == "BOOL":
        return text == "TRUE"
    if iec_type == "REAL":
        return struct.unpack("f", struct.pack("f", float(text)))[0]
    if iec_type == "LREAL":
        return float(text)
    if iec_type == "TIME":
        return time_ms(text)
    if iec_type == "STRING":
        return text[1:-1]
    if text.startswith("16#"):
        return int(text[3:], 16)
    return int(text)


def metric_value(datatype, metric):
    v = value_of(metric)
    if datatype in (1, 2, 3, 4):
        return signed(datatype, v)
    return v
