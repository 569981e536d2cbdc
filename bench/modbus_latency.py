#!/usr/bin/python3
"""Measures the Modbus round trip through the controller: an input edge at a
remote device (a pymodbus server) to the resulting output edge at the same
device, with plc_host polling it through --io.

The edges are those of IN_09 and IN_13 (discrete inputs 9 and 13): in mode 1
a rising IN_09 moves the controller to state 2, which turns OUT_06 (coil 6)
on, and a rising IN_13 (the reset input) to state 3, which turns it off. Each sample is the
time from the device's input changing to its coil changing, measured on the
device's side; the script prints p50, p99 and the worst sample for each base
period.

    /usr/bin/python3 bench/modbus_latency.py --host build/bench/host/plc_host \\
        --module build/bench/velmora_plc.so [--periods 50,10] [--edges 100]

For the Windows build, add --emulator scripts/wine-run.sh and pass the .exe
and .dll. The poll period of the device is the base period.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
from modbus_device import Device  # noqa: E402


def percentile(samples, p):
    ordered = sorted(samples)
    k = min(len(ordered) - 1, max(0, round(p / 100.0 * (len(ordered) - 1))))
    return ordered[k]


def measure(opts, period_ms):
    device = Device().start()
    for address in (0, 2, 4):  # the controller's own initial inputs
        device.set_discrete_input(address, True)
    mapping = {
        "device": {"host": "127.0.0.1", "port": device.port, "unit": 1, "poll_ms": period_ms, "timeout_ms": 500},
        "inputs": [{"variable": f"IN_{n:02d}", "discrete_input": n} for n in range(21)],
        "outputs": [{"variable": f"OUT_{n:02d}", "coil": n} for n in range(8)],
    }
    work = tempfile.mkdtemp(prefix="plc_modbus_bench_")
    path = os.path.join(work, "io.json")
    with open(path, "w") as f:
        json.dump(mapping, f)
    seconds = 30 + opts.edges * period_ms * 12 / 1000.0
    proc = subprocess.Popen(opts.emulator + [opts.host, "--module", opts.module, "--period", str(period_ms),
                                             "--for", f"{seconds:.0f}s", "--io", path, "trace", "MODE",
                                             "--csv", os.path.join(work, "t.csv")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            cwd=work)
    try:
        # The binding is live once the tool has connected; state 0 starts
        # with OUT_06 off.
        if device.wait_for(lambda: device.server.active_connections or proc.poll() is not None, 60) is None \
                or proc.poll() is not None:
            raise SystemExit("plc_host did not connect: " + proc.stderr.read())
        time.sleep(1.0)
        samples = []
        settle = period_ms / 1000.0 * 4
        for n in range(opts.edges):
            # A rising edge of IN_09 turns OUT_06 on (state 2); a rising edge
            # of the reset input IN_13 turns it off again (state 3). The other
            # input falls first, and the controller settles, so that each
            # sample is one input edge and starts at a random phase of the scan.
            rising = n % 2 == 0
            device.set_discrete_input(13 if rising else 9, False)
            time.sleep(settle + period_ms / 1000.0 * (n % 3))
            start = time.monotonic()
            device.set_discrete_input(9 if rising else 13, True)
            seen = device.wait_for(lambda: device.coil(6) == rising, timeout=5, poll=0.0002)
            if seen is None:
                raise SystemExit(f"OUT_06 never followed the {'IN_09' if rising else 'IN_13'} edge at {period_ms} ms")
            samples.append((seen - start) * 1000.0)
    finally:
        proc.send_signal(2)
        proc.communicate(timeout=60)
        device.stop()
    return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--periods", default="50,10")
    parser.add_argument("--edges", type=int, default=100)
    parser.add_argument("--emulator", action="append", default=[])
    opts = parser.parse_args()
    opts.host = os.path.abspath(opts.host)
    opts.module = os.path.abspath(opts.module)
    opts.emulator = [os.path.abspath(e) if os.path.exists(e) else e for e in opts.emulator]
    print(f"{'period':>8} {'edges':>6} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8} {'p50/period':>11}")
    for period in [float(p) for p in opts.periods.split(",")]:
        samples = measure(opts, period)
        p50 = statistics.median(samples)
        print(f"{period:>6.0f}ms {len(samples):>6} {p50:>8.1f} {percentile(samples, 99):>8.1f} {max(samples):>8.1f} "
              f"{p50 / period:>11.2f}", flush=True)


if __name__ == "__main__":
    main()
