#!/usr/bin/env python3
"""plc_host fleet, the Sparkplug B host application, over a fleet of simulated
controllers on one mosquitto broker.

The fleet has 100 nodes, each its own plc_host, on both targets.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mqtt_fixture as fx  # noqa: E402

GROUP = "Fleet"


class Fleet:
    """plc_host fleet with its JSON lines kept as they come."""

    def __init__(self, broker, *args, cwd=None):
        self.proc = subprocess.Popen(fx.host_command("fleet", "--mqtt", broker.url, "--sparkplug-group", GROUP, *args),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, cwd=cwd)
        self.events, self.stderr = [], []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: [self.stderr.append(l) for l in self.proc.stderr], daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            with self.cond:
                self.events.append(event)
                self.cond.notify_all()

    def latest(self):
        """The newest event of each node."""
        with self.cond:
            out = {}
            for e in self.events:
                out[e["node"]] = e
            return out

    def wait(self, predicate, what, timeout=120):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate(self.latest_locked()):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{what} not within {timeout}s: "
                                         f"{sorted(n for n, e in self.latest_locked().items() if e['online'])[:5]}...; "
                                         + "".join(self.stderr[-10:]))
                self.cond.wait(min(left, 0.5))

    def latest_locked(self):
        out = {}
        for e in self.events:
            out[e["node"]] = e
        return out

    def stop(self):
        if self.proc.poll() is None:
            if fx.ARGS.emulator:
                self.proc.kill()
            else:
                self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=60)


class FleetTest(fx.MqttTestCase, unittest.TestCase):
    def test_the_fleet_sees_every_node_online_and_the_killed_ones_offline(self):
        count = 100
        broker = self.broker()
        sub = self.subscriber(broker, topics=("spBv1.0/#",))
        names = [f"plc{i:03d}" for i in range(count)]
        # The nodes first: the fleet, started later, sees their data before
        # any birth and asks each for one.
        nodes = [self.node(broker, GROUP, name, period=50, duration="300s") for name in names]
        sub.wait_count(lambda m: m.type == "NBIRTH", count, "births of every node", timeout=180)
        fleet = Fleet(broker, "--sparkplug-host-id", "fleetview", cwd=self.dir)
        self._cleanup.append(lambda: fleet.proc.poll() is None and fleet.proc.kill())
        fleet.wait(lambda latest: sum(1 for n in names if latest.get(n, {}).get("online")) == count,
                   f"all {count} nodes online")
        latest = fleet.latest()
        for n in names:
            self.assertEqual(latest[n]["mode"], "1")
            self.assertEqual(latest[n]["forces"], 0)
            self.assertIsNotNone(latest[n]["bdSeq"])
        # The fleet's own state, retained for the nodes that follow it.
        state = sub.wait_for(lambda m: m.topic == "spBv1.0/STATE/fleetview", "the fleet's STATE")
        self.assertTrue(json.loads(state.raw)["online"])

        killed = names[:10]
        for n in nodes[:10]:
            n.kill()
        fleet.wait(lambda latest: all(not latest[n]["online"] for n in killed), "the killed nodes offline", timeout=60)
        latest = fleet.latest()
        self.assertEqual(sorted(n for n in names if latest[n]["online"]), names[10:])

        # A node whose data skips a seq is asked for a new birth.
        birth = fx.pb.Payload()
        birth.seq = 0
        m = birth.metrics.add()
        m.name, m.datatype, m.long_value = "bdSeq", 8, 0
        sub.publish(f"spBv1.0/{GROUP}/NBIRTH/ghost", birth.SerializeToString(), qos=0)
        fleet.wait(lambda latest: latest.get("ghost", {}).get("online"), "the ghost's birth")
        data = fx.pb.Payload()
        data.seq = 5
        sub.publish(f"spBv1.0/{GROUP}/NDATA/ghost", data.SerializeToString(), qos=0)
        fleet.wait(lambda latest: latest.get("ghost", {}).get("seq_gaps") == 1, "the seq gap")
        command = sub.wait_for(lambda m: m.topic == f"spBv1.0/{GROUP}/NCMD/ghost", "the rebirth request")
        self.assertEqual([(x.name, x.boolean_value) for x in command.payload.metrics], [("Node Control/Rebirth", True)])

        fleet.stop()
        offline = sub.wait_for(lambda m: m.topic == "spBv1.0/STATE/fleetview" and not json.loads(m.raw)["online"],
                               "the fleet's offline STATE")
        self.assertEqual(json.loads(offline.raw)["timestamp"], json.loads(state.raw)["timestamp"])
        self.assertFalse([l for l in fleet.stderr if "Sanitizer" in l], fleet.stderr)
        for n in nodes[10:]:
            n.stop()
            self.assertNoSanitizerReport(n)


if __name__ == "__main__":
    rest = fx.parse_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
