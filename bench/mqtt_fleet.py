#!/usr/bin/python3
"""Measures a fleet of Sparkplug B nodes on one mosquitto broker: each node is
its own plc_host (real time, base period 50 ms, every change published at
the default publish period of one base period), and subscriber processes
take every message.

For each fleet size it prints the messages per second the subscribers
received, the broker's CPU and the tools' CPU (all nodes together and per
node, as a share of one core), the end-to-end latency from the scan's time
stamp to the subscriber (p50, p99) and the changes lost: every node also
traces all its variables to a CSV file, and each variable's sequence of
values in the trace must be the one its births and data carry.

    /usr/bin/python3 bench/mqtt_fleet.py --host build/native/host/plc_host \\
        --module build/native/velmora_plc.so [--nodes 100,500] [--seconds 20]

It needs Debian's mosquitto, python3-paho-mqtt, python3-protobuf and protoc
(scripts/setup.sh installs them). Open files: each node holds a connection,
so 500 nodes need a limit above the default 1024 (the script raises its own
soft limit, which the broker inherits).
"""
import argparse
import csv
import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host", "mqtt"))
import mqtt_fixture as fx  # noqa: E402

GROUP = "Bench"
SCAN_COUNT = (1 << 20) + 2  # Node Info/Scan Count: the tick of the node's newest snapshot
DATATYPES = {"BOOL": 11, "SINT": 1, "INT": 2, "DINT": 3, "LINT": 4, "USINT": 5, "UINT": 6, "UDINT": 7,
             "ULINT": 8, "BYTE": 5, "WORD": 6, "DWORD": 7, "LWORD": 8, "REAL": 9, "LREAL": 10, "STRING": 12,
             "TIME": 4, "DATE": 4, "TOD": 4, "DT": 4}


def percentile(samples, p):
    ordered = sorted(samples)
    k = min(len(ordered) - 1, max(0, round(p / 100.0 * (len(ordered) - 1))))
    return ordered[k]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def subscriber(port, nodes, pb_dir, window, done_by, out):
    """One subscriber process for a slice of the nodes: until every node of
    the slice has sent its death (or done_by), keeps each node's values per
    alias, and in the window counts messages and latency."""
    sys.path.insert(0, pb_dir)
    import paho.mqtt.client as mqtt
    import sparkplug_b_pb2 as pb
    state = {"messages": 0, "latency": [], "series": {n: {} for n in nodes}, "dead": set(), "last_tick": {}}
    start, end = window

    def on_message(client, userdata, message):
        now = time.time()
        node = message.topic.rsplit("/", 1)[1]
        kind = message.topic.split("/")[2]
        if kind == "NDEATH":
            state["dead"].add(node)
            return
        p = pb.Payload()
        p.ParseFromString(message.payload)
        in_window = start.value <= now <= end.value
        if in_window:
            state["messages"] += 1
        series = state["series"][node]
        for m in p.metrics:
            if m.HasField("alias") and m.alias == SCAN_COUNT:
                state["last_tick"][node] = max(state["last_tick"].get(node, 0), m.long_value)
            if not m.HasField("alias") or m.alias >= (1 << 20) or m.is_null:
                continue
            kind_of = m.WhichOneof("value")
            series.setdefault(m.alias, []).append((m.timestamp, m.datatype, getattr(m, kind_of)))
            if in_window and kind == "NDATA" and not m.is_historical:
                state["latency"].append(now * 1000 - m.timestamp)

    client = mqtt.Client(client_id=f"bench-{os.getpid()}")
    client.on_message = on_message
    client.connect("127.0.0.1", port, keepalive=60)
    client.subscribe([(f"spBv1.0/{GROUP}/{t}/{n}", 0) for n in nodes for t in ("NBIRTH", "NDATA", "NDEATH")])
    client.loop_start()
    while len(state["dead"]) < len(nodes) and time.time() < done_by:
        time.sleep(0.2)
    client.loop_stop()
    out.put({"messages": state["messages"], "latency": state["latency"], "series": state["series"],
             "dead": sorted(state["dead"]), "last_tick": state["last_tick"]})


def lost_changes(trace_path, series, variables, last_tick, name):
    """Changes of the trace that the node's messages do not carry, up to the
    last scan the node reported (the run makes a few more scans while it
    stops, after the node has said goodbye)."""
    with open(trace_path, newline="") as f:
        rows = [r for r in csv.DictReader(f) if int(r["tick"]) <= last_tick]
    lost = 0
    for index, name, iec_type in variables:
        expected = []
        for row in rows:
            v = fx.trace_value(iec_type, row[name])
            if not expected or expected[-1] != v:
                expected.append(v)
        got = []
        seen = set()
        for ts, datatype, raw in sorted(series.get(index, []), key=lambda x: x[0]):
            if ts in seen:
                continue
            seen.add(ts)
            v = fx.signed(datatype, raw) if datatype in (1, 2, 3, 4) else raw
            if not got or got[-1] != v:
                got.append(v)
        # Each change of the trace, in order, must be among the node's.
        matched = 0
        for v in expected:
            if matched < len(got) and got[matched] == v:
                matched += 1
        if matched < len(expected):
            print(f"  {name} {variables_name(variables, index)}: {len(expected) - matched} of {len(expected)} "
                  f"changes missing, first at {matched}", flush=True)
        lost += len(expected) - matched
    return lost


def variables_name(variables, index):
    return next(name for i, name, _ in variables if i == index)


def run(opts, count, pb_dir, workdir):
    broker = fx.Broker(workdir)
    try:
        measure(opts, count, pb_dir, workdir, broker)
    finally:
        broker.close()


def measure(opts, count, pb_dir, workdir, broker):
    variables = fx.manifest()
    names = [f"n{i:04d}" for i in range(count)]
    slices = [names[i::opts.subscribers] for i in range(opts.subscribers)]
    start = multiprocessing.Value("d", 1e18)
    end = multiprocessing.Value("d", 1e18)
    duration = opts.startup + opts.seconds + 5
    done_by = time.time() + duration + 60
    out = multiprocessing.Queue()
    subs = [multiprocessing.Process(target=subscriber, args=(broker.port, s, pb_dir, (start, end), done_by, out))
            for s in slices]
    for p in subs:
        p.start()
    time.sleep(1.0)
    nodes = []
    for n in names:
        trace = os.path.join(workdir, n + ".csv")
        cmd = opts.emulator + [opts.host, "--module", opts.module, "--period", str(opts.period), "--for",
                               f"{duration}s", "--mqtt", broker.url, "--sparkplug-group", GROUP,
                               "--sparkplug-node", n, "trace", *[v[1] for v in variables], "--csv", trace]
        with open(os.path.join(workdir, n + ".log"), "w") as log:
            nodes.append((subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log),
                          trace))
    # The window opens once the slowest start is surely over.
    time.sleep(opts.startup)
    cpu0 = {p.pid: cpu_seconds(p.pid) for p, _ in nodes}
    broker0 = cpu_seconds(broker.proc.pid)
    t0 = time.time()
    start.value = t0
    end.value = t0 + opts.seconds
    time.sleep(opts.seconds)
    elapsed = time.time() - t0
    tools = sum(cpu_seconds(p.pid) - cpu0[p.pid] for p, _ in nodes) / elapsed
    broker_cpu = (cpu_seconds(broker.proc.pid) - broker0) / elapsed
    for p, _ in nodes:
        p.wait(timeout=120)
    results = [out.get(timeout=120) for _ in subs]
    for p in subs:
        p.join()
    series, last_tick = {}, {}
    for r in results:
        series.update(r["series"])
        last_tick.update(r["last_tick"])
    lost = sum(lost_changes(trace, series[n], variables, last_tick.get(n, 0), n) for n, (_, trace) in zip(names, nodes))
    latency = [x for r in results for x in r["latency"]]
    messages = sum(r["messages"] for r in results)
    dead = sum(len(r["dead"]) for r in results)
    changes = sum(len(v) for s in series.values() for v in s.values())
    print(f"{count} nodes: {messages / elapsed:.0f} messages/s, broker CPU {broker_cpu * 100:.0f} %, "
          f"tools CPU {tools * 100:.0f} % ({tools * 100 / count:.2f} % per node), "
          f"latency p50 {percentile(latency, 50):.1f} ms p99 {percentile(latency, 99):.1f} ms, "
          f"{changes} changes received, {lost} lost, {dead}/{count} deaths seen", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--nodes", default="100,500")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--startup", type=float, default=15, help="seconds the nodes get to start")
    parser.add_argument("--period", type=int, default=50)
    parser.add_argument("--subscribers", type=int, default=4)
    opts = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    pb_dir = tempfile.mkdtemp(prefix="mqtt_bench_pb_")
    proto_dir = os.path.join(HERE, "..", "host", "mqtt")
    subprocess.run(["protoc", "-I" + proto_dir, "--python_out=" + pb_dir,
                    os.path.join(proto_dir, "sparkplug_b.proto")], check=True)
    fx.parse_args(["--host", opts.host, "--module", opts.module, "--source-dir", os.path.join(HERE, ".."),
                   "--pb-dir", pb_dir])
    fx.ARGS.emulator = opts.emulator
    for count in [int(x) for x in opts.nodes.split(",")]:
        workdir = tempfile.mkdtemp(prefix="mqtt_bench_")
        try:
            run(opts, count, pb_dir, workdir)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    shutil.rmtree(pb_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
