#!/usr/bin/env python3
"""Load check of the OPC UA server: many clients subscribed to everything.

Starts `plc_host trace` of all variables at a short base period (10 ms by
default) with the OPC UA server, while a scenario keeps the controller busy
(mode 2 and its timers, whose elapsed times change in every scan). CLIENTS
node-opcua clients (tests/host/opcua/client.js) each subscribe to every
variable and the scan counter at the base period for SECONDS. Reports the
notifications per second that all clients received, the changes each client
lost against the trace of every scan (must be 0), the tool's CPU use and
memory (Linux /proc), and the scan's lateness from the tool's closing
report, beside the snapshots the collector missed.

    /usr/bin/python3 tools/opcua_load/opcua_load.py --host build/native/host/plc_host \\
        --module build/native/velmora_plc.so [--period 10] [--clients 10] [--seconds 20]

Traffic goes only to the tool on 127.0.0.1, and the run ends by itself.
"""
import argparse
import csv
import json
import os
import re
import struct
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.path.join(HERE, "..", "..", "tests", "host", "opcua", "client.js")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0


def value_of(type_name, text):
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
    if text.startswith("16#"):
        return int(text[3:], 16)
    return int(text)


class Client:
    def __init__(self, pki):
        self.proc = subprocess.Popen(["node", CLIENT], cwd=os.path.dirname(CLIENT), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.pki = pki

    def request(self, op, **fields):
        self.proc.stdin.write(json.dumps(dict(op=op, **fields)) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            if line.startswith("@answer "):
                return json.loads(line[8:])
        raise SystemExit(f"a client ended during {op}")


def same(value):
    """One form for a number however it was written (2000 and 2000.0)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return json.dumps(float(value))
    return json.dumps(value)


def lost_changes(variables, notes, by_tick):
    """Changes in the trace that the client's notifications lack, and any extra."""
    tick_of = {int(n["source"]): n["value"] for n in notes if n["id"] == "#ScanCount" and n["source"]}
    ticks = sorted(tick_of.values())
    first, last = ticks[0], ticks[-1]
    # Scans that made no snapshot at all (the collector's misses) are not in
    # the trace either; those the trace has and the client lacks are lost.
    missing_scans = len([t for t in range(first, last + 1) if t in by_tick and t not in set(ticks)])
    lost = extra = changes = 0
    for v in variables:
        got = {(tick_of.get(int(n["source"])), same(n["value"])) for n in notes if n["id"] == v["name"]}
        got = {(t, x) for t, x in got if t is not None and first < t <= last}
        previous = None
        expected = set()
        for tick in range(first, last + 1):
            if tick not in by_tick:
                continue
            value = value_of(v["type"], by_tick[tick][v["name"]])
            if tick > first and value != previous:
                expected.add((tick, same(value)))
            previous = value
        changes += len(expected)
        lost += len(expected - got)
        extra += len(got - expected)
        if os.environ.get("OPCUA_LOAD_DEBUG") and (expected - got or got - expected):
            print(v["name"], sorted(expected - got)[:3], sorted(got - expected)[:3])
    return changes, lost, extra, missing_scans, last - first + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--period", type=int, default=10)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="opcua_load_")
    with open(re.sub(r"\.(so|dll)$", ".vars.json", args.module)) as f:
        variables = json.load(f)["variables"]
    names = [v["name"] for v in variables]
    # Mode 2 and TMR1 over and over, after the clients have subscribed.
    lead = 8
    lines = []
    t = lead
    while t < lead + args.seconds - 4:
        lines += [f"at {t}s force IN_09=TRUE", f"at {t + 0.5}s force IN_10=TRUE",
                  f"at {t + 3}s force IN_10=FALSE IN_09=FALSE"]
        t += 4
    lines.append(f"at {lead + args.seconds}s stop")
    scenario = os.path.join(work, "busy.txt")
    with open(scenario, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = os.path.join(work, "trace.csv")
    env = dict(os.environ, PLC_HOST_STATE_DIR=os.path.join(work, "state"))
    tool = subprocess.Popen([args.host, "--module", args.module, "--period", str(args.period), "--for",
                             f"{lead + args.seconds + 30}s", "--opcua-listen", "0", "--scenario", scenario, "trace",
                             *names, "--csv", out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, env=env)
    url = None
    stderr = []
    for line in tool.stderr:
        stderr.append(line)
        m = re.search(r"OPC UA server at (opc\.tcp://\S+)", line)
        if m:
            url = m.group(1)
            break
    if not url:
        raise SystemExit("the server did not start:\n" + "".join(stderr))
    rest = threading.Thread(target=lambda: stderr.extend(tool.stderr), daemon=True)
    rest.start()

    clients = [Client(os.path.join(work, f"pki{n}")) for n in range(args.clients)]

    def subscribe(c):
        c.request("connect", url=url, pki=c.pki)
        c.answer = c.request("subscribe", ids=names + ["#ScanCount"], interval=args.period, sampling=args.period,
                             queue=1000)

    threads = [threading.Thread(target=subscribe, args=(c,)) for c in clients]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    # CPU and memory from the subscriptions on to the scenario's stop.
    cpu0, t0 = cpu_seconds(tool.pid), time.monotonic()
    cpu1, t1, rss = cpu0, t0, 0.0
    while tool.poll() is None:
        try:
            cpu1, t1 = cpu_seconds(tool.pid), time.monotonic()
            rss = max(rss, rss_mib(tool.pid))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            break
        time.sleep(0.5)
    tool.wait(120)
    rest.join(10)
    notes = [c.request("notifications")["notifications"] for c in clients]
    for c in clients:
        c.request("close")
        c.proc.stdin.close()

    with open(out, newline="") as f:
        by_tick = {int(r["tick"]): r for r in csv.DictReader(f)}
    total = sum(len(n) for n in notes)
    print(f"{args.clients} clients, {len(names)} variables and the scan counter each, {args.period} ms base period")
    print(f"revised: publishing {clients[0].answer['publishingInterval']} ms, sampling "
          f"{clients[0].answer['samplingInterval']} ms, queue {clients[0].answer['queueSize']}")
    span = None
    for n, c in enumerate(clients):
        changes, lost, extra, missing, scans = lost_changes(variables, notes[n], by_tick)
        span = scans
        print(f"client {n}: {len(notes[n])} notifications over {scans} scans, {changes} changes, lost {lost}, "
              f"extra {extra}, scans without a notification {missing}")
    seconds = span * args.period / 1000
    print(f"notifications per second, all clients: {total / seconds:.0f}")
    print(f"tool CPU {100 * (cpu1 - cpu0) / (t1 - t0):.1f} % of one core, peak RSS {rss:.1f} MiB")
    print("tool: " + "".join(l for l in stderr if "scans" in l and "period" in l).strip())


if __name__ == "__main__":
    main()
