#!/usr/bin/env python3
"""plc_host as a Sparkplug B edge node against a real mosquitto broker.

Each test starts its own broker and follows the node with paho, decoding the
payloads with the module protoc made from the tool's sparkplug_b.proto.
"""
import csv
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mqtt_fixture as fx  # noqa: E402

GROUP = "Plant"

# The Sparkplug B datatype of each IEC type (docs/mqtt.md).
DATATYPES = {"BOOL": 11, "SINT": 1, "INT": 2, "DINT": 3, "LINT": 4, "USINT": 5, "UINT": 6, "UDINT": 7,
             "ULINT": 8, "BYTE": 5, "WORD": 6, "DWORD": 7, "LWORD": 8, "REAL": 9, "LREAL": 10, "STRING": 12,
             "TIME": 4, "DATE": 4, "TOD": 4, "DT": 4}
NODE_METRICS = ["bdSeq", "Node Control/Rebirth", "Node Control/Release All", "Node Info/Scan Count",
                "Node Info/Observed Period", "Node Info/Scan Rate", "Node Info/Forces Active",
                "Node Info/Devices Healthy", "Node Info/Changes Dropped"]


def births(sub, node):
    return sub.of(node, "NBIRTH")


def is_type(kind, node):
    return lambda m: m.type == kind and m.node == node


def changes_from_trace(path, variables):
    """{name: [(ms since the epoch, value)]}: each variable's value at the first
    row and at every row where it changed."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    out = {}
    for _, name, iec_type in variables:
        series = []
        for row in rows:
            v = fx.trace_value(iec_type, row[name])
            if not series or series[-1][1] != v:
                series.append((fx.EPOCH_MS + round(float(row["virtual_time_s"]) * 1000), v))
        out[name] = series
    return out


def changes_from_messages(messages, variables):
    """{name: [(timestamp, value)]} from the births and data of one node, each
    (metric, time stamp) once, in time order; and how many were historical."""
    by_alias = {index: (name, iec_type) for index, name, iec_type in variables}
    seen = {}
    historical = 0
    for m in messages:
        if m.type not in ("NBIRTH", "NDATA"):
            continue
        for metric in m.payload.metrics:
            if not metric.HasField("alias") or metric.alias not in by_alias or metric.is_null:
                continue
            name, iec_type = by_alias[metric.alias]
            key = (name, metric.timestamp)
            value = fx.metric_value(DATATYPES[iec_type], metric)
            if key in seen:
                assert seen[key] == value, f"{name} at {metric.timestamp}: {seen[key]} and {value}"
                continue
            seen[key] = value
            historical += 1 if metric.is_historical else 0
    out = {name: [] for _, name, _ in variables}
    for (name, ts), value in sorted(seen.items(), key=lambda kv: kv[0][1]):
        out[name].append((ts, value))
    # A value that came back within one period is the same value; the first
    # of a run of equal values is when it began.
    for name, series in out.items():
        collapsed = []
        for ts, v in series:
            if not collapsed or collapsed[-1][1] != v:
                collapsed.append((ts, v))
        out[name] = collapsed
    return out, historical


class NodeTest(fx.MqttTestCase, unittest.TestCase):
    def test_birth_has_every_variable_data_counts_seq_around_and_a_kill_leaves_the_will(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        node = self.node(broker, GROUP, "cell1")
        birth = sub.wait_for(is_type("NBIRTH", "cell1"), "NBIRTH")
        self.assertEqual(birth.payload.seq, 0)
        names = {m.name: m for m in birth.payload.metrics}
        for name in NODE_METRICS:
            self.assertIn(name, names)
        self.assertEqual(names["bdSeq"].datatype, 8)
        for index, name, iec_type in fx.manifest():
            m = names.get(name)
            self.assertIsNotNone(m, name)
            self.assertEqual(m.alias, index, name)
            self.assertEqual(m.datatype, DATATYPES[iec_type], name)
            self.assertFalse(m.is_null, name)
        self.assertEqual(fx.value_of(names["MODE"]), 1)

        # More than 256 messages at a 10 ms period: seq runs 1..255, 0, 1, ...
        data = sub.wait_count(is_type("NDATA", "cell1"), 300, "NDATA", timeout=90)
        seqs = [m.payload.seq for m in data[:300]]
        self.assertEqual(seqs, [(i + 1) % 256 for i in range(300)])
        for m in data:
            self.assertTrue(all(x.HasField("alias") and not x.name for x in m.payload.metrics))
        counts = [fx.value_of(x) for m in data for x in m.payload.metrics if x.alias == (1 << 20) + 2]
        self.assertTrue(counts and counts == sorted(counts), counts)

        # Killed, the tool cannot say goodbye: the broker publishes its will,
        # which carries the birth's bdSeq.
        node.kill()
        death = sub.wait_for(is_type("NDEATH", "cell1"), "NDEATH")
        self.assertEqual(fx.value_of(death.metric("bdSeq")), fx.value_of(names["bdSeq"]))
        self.assertEqual(len(births(sub, "cell1")), 1)

    def test_every_scan_change_of_a_10_ms_controller_is_in_the_data(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        variables = fx.manifest()
        scenario = os.path.join(fx.ARGS.source_dir, "host/scenario/scenarios/mode2_walk.txt")
        csv_path = os.path.join(self.dir, "trace.csv")
        node = self.node(broker, GROUP, "walk", "--scenario", scenario,
                         command=("trace", *[v[1] for v in variables], "--csv", csv_path), duration="20s")
        self.assertEqual(node.wait(timeout=120), 0, node.output())
        self.assertNoSanitizerReport(node)
        # A node that stops says so itself; everything it sent came before.
        sub.wait_for(is_type("NDEATH", "walk"), "NDEATH")
        expected = changes_from_trace(csv_path, variables)
        got, _ = changes_from_messages(sub.of("walk"), variables)
        self.assertGreater(sum(len(s) for s in expected.values()), 3 * len(variables))
        for name, series in expected.items():
            self.assertEqual(got[name], series, name)


    def test_a_real_deadband_holds_back_the_changes_within_it(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        options = self.write("node.options", "deadband OUTPUT_REST 0.5\n")
        scenario = self.write("reals.txt", "at 0.3s force OUTPUT_REST=1.0\nat 0.6s force OUTPUT_REST=1.25\n"
                                           "at 0.9s force OUTPUT_REST=1.5\nat 1.2s force OUTPUT_REST=1.75\n"
                                           "at 1.5s stop\n")
        node = self.node(broker, GROUP, "band", "--mqtt-options", options, "--scenario", scenario)
        self.assertEqual(node.wait(timeout=120), 0, node.output())
        sub.wait_for(is_type("NDEATH", "band"), "NDEATH")
        variables = [v for v in fx.manifest() if v[1] == "OUTPUT_REST"]
        got, _ = changes_from_messages(sub.of("band"), variables)
        # 1.25 and 1.5 lie within 0.5 of the 1.0 last published; 1.75 does not.
        self.assertEqual([v for _, v in got["OUTPUT_REST"]], [0.0, 1.0, 1.75])


class CommandTest(fx.MqttTestCase, unittest.TestCase):
    FORCES_ACTIVE = (1 << 20) + 5

    def data_after(self, sub, node, start, alias):
        """Values of one alias in the data received after message number start."""
        with sub.cond:
            return [fx.value_of(x) for m in sub.messages[start:] if m.node == node and m.type == "NDATA"
                    for x in m.payload.metrics if x.alias == alias]

    def test_rebirth_on_command_and_writes_refused_without_writable(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        node = self.node(broker, GROUP, "ro")
        first = sub.wait_for(is_type("NBIRTH", "ro"), "NBIRTH")
        in09 = first.metric("IN_09")
        sub.command(GROUP, "ro", ("IN_09", 11, "boolean_value", True))
        node.wait_line("NCMD write of IN_09 refused: the node is read-only")
        sub.command(GROUP, "ro", ("Node Control/Release All", 11, "boolean_value", True))
        node.wait_line("NCMD Release All refused")
        sub.command(GROUP, "ro", ("Node Control/Rebirth", 11, "boolean_value", True))
        sub.wait_count(is_type("NBIRTH", "ro"), 2, "second NBIRTH")
        second = births(sub, "ro")[1]
        self.assertEqual(second.payload.seq, 0)
        self.assertEqual(fx.value_of(second.metric("bdSeq")), fx.value_of(first.metric("bdSeq")))
        self.assertEqual(fx.value_of(second.metric("IN_09")), fx.value_of(in09))
        self.assertEqual(fx.value_of(second.metric("Node Info/Forces Active")), 0)
        start = sub.messages.index(second)
        after = sub.wait_for(lambda m: m.type == "NDATA" and m.node == "ro" and sub.messages.index(m) > start,
                             "NDATA after the rebirth")
        self.assertEqual(after.payload.seq, 1)
        node.stop()
        self.assertNoSanitizerReport(node)

    def test_writes_force_with_writable_through_the_same_checks_and_log(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        node = self.node(broker, GROUP, "rw", "--mqtt-writable")
        birth = sub.wait_for(is_type("NBIRTH", "rw"), "NBIRTH")
        in09 = birth.metric("IN_09").alias
        start = len(sub.messages)
        sub.command(GROUP, "rw", ("IN_09", 11, "boolean_value", True),
                    ("IDX_ROW", 3, "int_value", 70000))
        node.wait_line("host: force IN_09=TRUE", stream="stdout")
        node.wait_line("NCMD write of IDX_ROW refused: value '70000' does not fit INT")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and 1 not in self.data_after(sub, "rw", start, self.FORCES_ACTIVE):
            time.sleep(0.1)
        self.assertIn(True, self.data_after(sub, "rw", start, in09))
        self.assertIn(1, self.data_after(sub, "rw", start, self.FORCES_ACTIVE))
        self.assertTrue(re.search(r"^\[2\] tick \d+ .*host: force IN_09=TRUE", "\n".join(node.stdout), re.M),
                        node.stdout)

        start = len(sub.messages)
        sub.command(GROUP, "rw", ("Node Control/Release All", 11, "boolean_value", True))
        node.wait_line("host: release", stream="stdout")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and 0 not in self.data_after(sub, "rw", start, self.FORCES_ACTIVE):
            time.sleep(0.1)
        self.assertIn(0, self.data_after(sub, "rw", start, self.FORCES_ACTIVE))
        node.stop()
        self.assertNoSanitizerReport(node)


class BrokerLossTest(fx.MqttTestCase, unittest.TestCase):
    def test_a_broker_stopped_for_5_s_leaves_no_gap_once_history_arrives(self):
        # QoS 1 end to end, and a broker that keeps its sessions over the
        # restart: what was acknowledged reaches the subscriber, and the
        # node sends again what was not.
        broker = self.broker(persistence=True)
        sub = self.subscriber(broker, client_id="historian", persistent=True)
        variables = fx.manifest()
        options = self.write("node.options", "data-qos 1\nbuffer 200000\n")
        csv_path = os.path.join(self.dir, "trace.csv")
        node = self.node(broker, GROUP, "lossy", "--mqtt-options", options,
                         command=("trace", *[v[1] for v in variables], "--csv", csv_path), duration="14s")
        sub.wait_for(is_type("NBIRTH", "lossy"), "NBIRTH")
        sub.wait_count(is_type("NDATA", "lossy"), 100, "NDATA")
        broker.stop()
        node.wait_line("lost the broker")
        time.sleep(5)
        broker.start()
        self.assertEqual(node.wait(timeout=120), 0, node.output())
        self.assertNoSanitizerReport(node)
        sub.wait_for(is_type("NDEATH", "lossy"), "NDEATH")
        self.assertEqual(len(births(sub, "lossy")), 2, node.output())
        expected = changes_from_trace(csv_path, variables)
        got, historical = changes_from_messages(sub.of("lossy"), variables)
        # Five seconds at 100 scans a second: the timers alone change several
        # variables every scan.
        self.assertGreater(historical, 500)
        for name, series in expected.items():
            self.assertEqual(got[name], series, name)
        self.assertIn("changes published", node.output())
        self.assertNotIn("dropped from the full buffer", node.output())


class PrimaryHostTest(fx.MqttTestCase, unittest.TestCase):
    def state(self, sub, online, ts):
        sub.publish("spBv1.0/STATE/scada", ('{"online": %s, "timestamp": %d}' % (
            "true" if online else "false", ts)).encode(), retain=True)

    def test_births_wait_for_the_primary_host_and_its_offline_state_ends_them(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        self.state(sub, False, 1000)
        node = self.node(broker, GROUP, "waits", "--sparkplug-primary", "scada")
        node.wait_line("waiting for the primary host scada")
        time.sleep(1.5)
        self.assertEqual(births(sub, "waits"), [])
        self.state(sub, True, 2000)
        first = sub.wait_for(is_type("NBIRTH", "waits"), "NBIRTH once the host is online")
        # What the node saw while it waited comes as history after the birth.
        sub.wait_for(lambda m: m.type == "NDATA" and m.node == "waits" and any(
            x.is_historical for x in m.payload.metrics), "historical NDATA")
        # A stale offline state (older than the online one) changes nothing.
        self.state(sub, False, 1500)
        self.state(sub, False, 3000)
        death = sub.wait_for(is_type("NDEATH", "waits"), "NDEATH when the host goes offline")
        self.assertEqual(fx.value_of(death.metric("bdSeq")), fx.value_of(first.metric("bdSeq")))
        node.wait_line("waiting for the primary host scada")
        count = len(births(sub, "waits"))
        time.sleep(1.5)
        self.assertEqual(len(births(sub, "waits")), count)
        self.assertEqual(count, 1)
        self.state(sub, True, 4000)
        sub.wait_count(is_type("NBIRTH", "waits"), 2, "second NBIRTH")
        second = births(sub, "waits")[1]
        self.assertEqual(fx.value_of(second.metric("bdSeq")), (fx.value_of(first.metric("bdSeq")) + 1) % 256)
        node.stop()
        self.assertNoSanitizerReport(node)


class CredentialsTest(fx.MqttTestCase, unittest.TestCase):
    PASSWORD = "s3cr3t-Pa55word"

    def test_credentials_come_from_a_file_a_wrong_one_is_refused_and_none_is_shown(self):
        broker = self.broker(users={"plant": self.PASSWORD, "tester": "tester-pw"})
        sub = self.subscriber(broker, credentials=("tester", "tester-pw"))
        good = self.write("good.txt", f"plant\n{self.PASSWORD}\n")
        bad = self.write("bad.txt", "plant\nnot-the-password\n")
        right = self.node(broker, GROUP, "right", "--mqtt-credentials", good)
        wrong = self.node(broker, GROUP, "wrong", "--mqtt-credentials", bad)
        anonymous = self.node(broker, GROUP, "anon")
        sub.wait_for(is_type("NBIRTH", "right"), "NBIRTH with the right password")
        wrong.wait_line("refused the connection")
        anonymous.wait_line("refused the connection")
        time.sleep(1)
        self.assertEqual(births(sub, "wrong"), [])
        self.assertEqual(births(sub, "anon"), [])
        for n in (right, wrong, anonymous):
            n.stop()
            self.assertNoSanitizerReport(n)
            for secret in (self.PASSWORD, "not-the-password"):
                self.assertNotIn(secret, n.output())
        # A refusal is said once, not at every retry.
        self.assertEqual(sum("refused the connection" in l for l in wrong.stderr), 1, wrong.stderr)


class TlsTest(fx.MqttTestCase, unittest.TestCase):
    def test_mqtts_trusts_the_broker_its_ca_file_signed_and_no_other(self):
        if fx.ARGS.emulator:
            self.skipTest("the Windows build has no TLS (OptionsTest checks its refusal)")
        broker = self.broker(tls=True)
        sub = self.subscriber(broker)
        url = f"mqtts://127.0.0.1:{broker.tls_port}"
        trusted = self.node(broker, GROUP, "tls", "--mqtt-ca", os.path.join(broker.dir, "ca.pem"), url=url)
        untrusted = self.node(broker, GROUP, "mitm", "--mqtt-ca", os.path.join(broker.dir, "other.pem"), url=url)
        sub.wait_for(is_type("NBIRTH", "tls"), "NBIRTH over TLS")
        untrusted.wait_line("cannot reach the broker at " + url)
        self.assertEqual(births(sub, "mitm"), [])
        for n in (trusted, untrusted):
            n.stop()
            self.assertNoSanitizerReport(n)


class OptionsTest(fx.MqttTestCase, unittest.TestCase):
    def test_bad_mqtt_options_are_refused_before_the_module_runs(self):
        creds = self.write("c.txt", "user\nhidden-password\n")
        tuning = self.write("t.txt", "deadband MODE 1\n")
        cases = [
            (["--mqtt", "mqtt://127.0.0.1:1883"], "--mqtt needs --sparkplug-group"),
            (["--sparkplug-group", "G"], "go with --mqtt URL"),
            (["--mqtt", "tcp://x", "--sparkplug-group", "G"], "expected mqtt://HOST[:PORT]"),
            (["--mqtt", "mqtt://h:0", "--sparkplug-group", "G"], "the port must be a number"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "a/b"], "--sparkplug-group 'a/b'"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "G", "--sparkplug-node", "n#"], "--sparkplug-node 'n#'"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "G", "--mqtt-credentials", "/nonexistent/c"],
             "--mqtt-credentials: cannot read"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "G", "--mqtt-ca", creds], "--mqtt-ca goes with an mqtts://"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "G", "--mqtt-options", tuning],
             "deadband: MODE is BYTE, not REAL or LREAL"),
            (["fleet"], "give --mqtt URL and --sparkplug-group GROUP"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "G", "vars"], "nothing to publish"),
            (["--mqtt", "mqtt://h", "--sparkplug-group", "G", "--mqtt-writable", "fleet"], "fleet is a host application"),
        ]
        if fx.ARGS.emulator:
            cases.append((["--mqtt", "mqtts://h", "--sparkplug-group", "G"], "has no TLS"))
        for args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run(fx.host_command("--module", fx.ARGS.module, "--period", 10, "--for", "1s", *args),
                                   capture_output=True, text=True, timeout=60, cwd=self.dir,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("hidden-password", r.stdout + r.stderr)


if __name__ == "__main__":
    rest = fx.parse_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
