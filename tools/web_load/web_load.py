#!/usr/bin/env python3
"""Load check of the web monitor: several browsers' worth of event streams.

Starts `plc_host serve` at a short base period with every variable traced,
opens CLIENTS event streams of all 112 variables (what a page that shows and
charts everything asks for) and reads them for SECONDS; optionally one more
stream that connects and never reads, as a stalled browser does. Reports the
tool's CPU use and memory (Linux /proc), the events each reader received
against the scans made, the events the tool dropped, and the snapshots the
tool's collector missed (tick gaps), which a stalled reader must not cause.
While the streams run, a prober asks for the page, the chart library and the
API's reads one after another (each on a new connection) and reports their
latency: median, 95th percentile and worst. --slow-peers N adds N
connections that send a request head a byte every 2 seconds and start over
when cut off (at most 200), as a slowloris peer does; the probes' latency then
shows whether a legitimate client still gets through. Probes that get no
answer within 5 s count as failures.

    /usr/bin/python3 tools/web_load/web_load.py --host build/bench/host/plc_host \\
        --module build/bench/velmora_plc.so [--period 1] [--clients 5] [--seconds 20] [--stalled]

Traffic goes only to the tool on 127.0.0.1, and the run ends by itself.
"""
import argparse
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.request


TICK = re.compile(rb'"tick":(\d+)')
DROPPED = re.compile(rb'"dropped":(\d+)')


def start_tool(args):
    command = [args.host, "--module", args.module, "--period", str(args.period), "--for",
               f"{args.seconds + 10}s", "serve", "--listen", "127.0.0.1:0"]
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    for line in proc.stdout:
        m = re.search(r"web monitor at http://([^/\s]+)/", line)
        if m:
            return proc, m.group(1)
    raise SystemExit("plc_host serve did not start: " + proc.stderr.read())


def cpu_seconds(pid):
    """User plus system CPU seconds of a process, from /proc."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    out = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            out[key] = int(value.split()[0])
    return out


class Reader(threading.Thread):
    """One event stream, read as fast as it comes, until the end time."""

    def __init__(self, address, until):
        super().__init__(daemon=True)
        self.url = f"http://{address}/api/stream"
        self.until = until
        self.events = 0
        self.bytes = 0
        self.first_tick = self.last_tick = None
        self.gaps = 0
        self.dropped = 0

    def run(self):
        with urllib.request.urlopen(self.url, timeout=30) as r:
            for raw in r:
                if not raw.startswith(b"data: "):
                    continue
                self.bytes += len(raw)
                # Only the tick and the drop count are read: decoding every
                # event in Python would make the reader, not the tool, the
                # bottleneck.
                tick = int(TICK.search(raw).group(1))
                if self.last_tick is not None and tick != self.last_tick + 1:
                    self.gaps += 1
                if self.first_tick is None:
                    self.first_tick = tick
                self.last_tick = tick
                self.events += 1
                self.dropped = int(DROPPED.search(raw).group(1))
                if time.monotonic() > self.until:
                    break


def stalled_client(address):
    """A stream that is asked for and never read: its socket fills up."""
    host, port = address.rsplit(":", 1)
    s = socket.create_connection((host, int(port)))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(f"GET /api/stream HTTP/1.1\r\nHost: {address}\r\n\r\n".encode())
    return s


PROBED = ["/", "/assets/uPlot.iife.min.js", "/api/variables", "/api/values?names=MODE,STATE", "/api/status",
          "/api/log?level=2"]


class Prober(threading.Thread):
    """Asks for each probed path in turn, each on a new connection, until the
    end time, and keeps every answer's time in milliseconds."""

    def __init__(self, address, until):
        super().__init__(daemon=True)
        self.host, self.port = address.rsplit(":", 1)
        self.until = until
        self.times = {path: [] for path in PROBED}
        self.failures = 0

    def run(self):
        while time.monotonic() < self.until:
            for path in PROBED:
                start = time.perf_counter()
                try:
                    c = http.client.HTTPConnection(self.host, int(self.port), timeout=5)
                    c.request("GET", path)
                    r = c.getresponse()
                    r.read()
                    c.close()
                    ok = r.status == 200
                except OSError:
                    ok = False
                if ok:
                    self.times[path].append(1000 * (time.perf_counter() - start))
                else:
                    self.failures += 1
            time.sleep(0.02)


def slow_peer(address, until):
    """Sends a request head a byte every 2 s until the end time, reconnecting
    when the tool cuts it off; returns the connections it opened."""
    host, port = address.rsplit(":", 1)
    head = f"GET /api/status HTTP/1.1\r\nHost: {address}\r\nX-Slow: ".encode() + b"a" * 1000
    opened = 0
    while time.monotonic() < until:
        try:
            s = socket.create_connection((host, int(port)), timeout=5)
            opened += 1
            for b in head:
                if time.monotonic() >= until:
                    break
                s.sendall(bytes([b]))
                time.sleep(2)
        except OSError:
            time.sleep(0.1)
        finally:
            try:
                s.close()
            except (OSError, UnboundLocalError):
                pass
    return opened


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))] if ordered else float("nan")


def status(address):
    with urllib.request.urlopen(f"http://{address}/api/status", timeout=30) as r:
        return json.loads(r.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True, help="plc_host")
    parser.add_argument("--module", required=True)
    parser.add_argument("--period", type=int, default=1, help="base period in ms")
    parser.add_argument("--clients", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--stalled", action="store_true", help="add one stream that is never read")
    parser.add_argument("--slow-peers", type=int, default=0, help="slowloris connections (at most 200)")
    args = parser.parse_args()

    proc, address = start_tool(args)
    try:
        time.sleep(1.0)  # the module starts and the first snapshots arrive
        stalled = stalled_client(address) if args.stalled else None
        before = status(address)
        cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
        slow = [threading.Thread(target=slow_peer, args=(address, t0 + args.seconds), daemon=True)
                for _ in range(min(args.slow_peers, 200))]
        for p in slow:
            p.start()
        readers = [Reader(address, t0 + args.seconds) for _ in range(args.clients)]
        for r in readers:
            r.start()
        prober = Prober(address, t0 + args.seconds)
        prober.start()
        peak_rss = 0
        while (time.monotonic() < t0 + args.seconds or any(r.is_alive() for r in readers)) and \
                time.monotonic() < t0 + args.seconds + 5:
            peak_rss = max(peak_rss, memory_kib(proc.pid)["VmRSS"])
            time.sleep(0.5)
        cpu1, t1 = cpu_seconds(proc.pid), time.monotonic()
        after = status(address)
        memory = memory_kib(proc.pid)
        if stalled:
            stalled.close()
    finally:
        proc.terminate()
        proc.wait(timeout=30)

    scans = after["tick"] - before["tick"]
    missed = after["missed"] - before["missed"]
    print(f"period {args.period} ms, {args.clients} readers of all 112 variables"
          f"{' and one stalled stream' if args.stalled else ''}"
          f"{f', {len(slow)} slow peers' if slow else ''}, {t1 - t0:.1f} s")
    print(f"tool CPU {100 * (cpu1 - cpu0) / (t1 - t0):.1f} % of one core; memory RSS {memory['VmRSS'] / 1024:.1f} MiB "
          f"(peak seen {peak_rss / 1024:.1f} MiB, high-water {memory['VmHWM'] / 1024:.1f} MiB)")
    print(f"scans {scans} ({scans / (t1 - t0):.0f}/s); snapshots the collector missed: {missed}; "
          f"observed period {after['observed_period_ms']:.3f} ms (worst {after['worst_period_ms']:.3f} ms)")
    for i, r in enumerate(readers):
        span = (r.last_tick - r.first_tick + 1) if r.first_tick is not None else 0
        print(f"reader {i}: {r.events} events over {span} ticks, {r.gaps} gaps, {r.dropped} dropped, "
              f"{r.bytes / max(t1 - t0, 1e-9) / 1e6:.2f} MB/s")
    print(f"dropped by the tool, all streams: {after['dropped']}")
    prober.join(timeout=35)
    for path, times in prober.times.items():
        print(f"latency {path}: {len(times)} answers, median {percentile(times, 0.5):.2f} ms, "
              f"95% {percentile(times, 0.95):.2f} ms, worst {max(times, default=float('nan')):.2f} ms")
    print(f"probe failures: {prober.failures}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
