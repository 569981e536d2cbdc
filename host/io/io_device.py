#!/usr/bin/python3
"""A Modbus TCP I/O device to try plc_host's --io with, on one machine.

It serves unit 1 on 127.0.0.1:1502, where host/io/remote_io_example.json looks
for its device: discrete inputs 0..63 are the device's inputs (switches, which
you toggle here), coils 0..63 its outputs (lamps, which plc_host writes and
this program prints as they change). Two terminals:

    /usr/bin/python3 host/io/io_device.py
    ./scripts/run.sh --io host/io/remote_io_example.json

Type at the device's prompt:

    9          toggle discrete input 9 (IN_09 in the example mapping)
    9 1        set it (9 0 clears it)
    show       the inputs that are on and the coils
    down, up   take the device off the network and back (plc_host shows it lost)
    q          quit (Ctrl-D too)

Options: --host ADDRESS (127.0.0.1), --port N (1502; 0 takes a free one and
prints it), --unit N (1). It needs pymodbus (Debian's python3-pymodbus).
"""
import argparse
import asyncio
import logging
import sys
import threading

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer

SIZE = 64
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)


class IoDevice:
    def __init__(self, host, port, unit):
        self.host, self.port, self.unit = host, port, unit
        self.slave = ModbusSlaveContext(
            di=ModbusSequentialDataBlock(0, [0] * SIZE), co=ModbusSequentialDataBlock(0, [0] * SIZE),
            ir=ModbusSequentialDataBlock(0, [0] * SIZE), hr=ModbusSequentialDataBlock(0, [0] * SIZE),
            zero_mode=True)
        self.context = ModbusServerContext(slaves={unit: self.slave}, single=False)
        self.server = None
        self.task = None

    def inputs(self):
        return [bool(v) for v in self.slave.getValues(2, 0, SIZE)]

    def coils(self):
        return [bool(v) for v in self.slave.getValues(1, 0, SIZE)]

    def set_input(self, address, value):
        self.slave.setValues(2, address, [bool(value)])

    async def up(self):
        if self.server is not None:
            return "the device is up already"
        self.server = await StartAsyncTcpServer(context=self.context, address=(self.host, self.port),
                                                defer_start=True, allow_reuse_address=True)
        self.task = asyncio.ensure_future(self.server.serve_forever())
        await self.server.serving
        self.port = self.server.server.sockets[0].getsockname()[1]
        return "listening on %s:%d, unit %d" % (self.host, self.port, self.unit)

    async def down(self):
        if self.server is None:
            return "the device is down already"
        # Every connection is cut, as when a device loses power.
        for handler in list(self.server.active_connections.values()):
            handler.transport.abort()
        await self.server.server_close()
        self.task.cancel()
        self.server = None
        return "down: no connection is accepted until 'up'"


def on_off(values):
    on = [str(i) for i, v in enumerate(values) if v]
    return " ".join(on) if on else "none"


def command(device, line):
    """What one typed line does: a text to print, a coroutine to run, or None to quit."""
    words = line.split()
    if not words:
        return ""
    if words[0] in ("q", "quit", "exit"):
        return None
    if words[0] == "show":
        return "inputs on: %s\ncoils on:  %s" % (on_off(device.inputs()), on_off(device.coils()))
    if words[0] in ("down", "up"):
        return device.down() if words[0] == "down" else device.up()
    if words[0].isdigit() and int(words[0]) < SIZE and len(words) <= 2:
        address = int(words[0])
        if len(words) == 2:
            if words[1] not in ("0", "1"):
                return "give 0 or 1 after the input's number"
            value = words[1] == "1"
        else:
            value = not device.inputs()[address]
        device.set_input(address, value)
        return "discrete input %d = %d" % (address, value)
    return "type a discrete input's number (0..%d) to toggle it, N 0 or N 1, show, down, up or q" % (SIZE - 1)


async def main():
    parser = argparse.ArgumentParser(description="A Modbus TCP I/O device to try plc_host --io with.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=1502)
    parser.add_argument("--unit", type=int, default=1)
    args = parser.parse_args()

    device = IoDevice(args.host, args.port, args.unit)
    try:
        print("io_device: " + await device.up(), flush=True)
    except OSError as e:
        sys.exit("io_device: cannot listen on %s:%d: %s" % (args.host, args.port, e.strerror))
    print("io_device: type an input's number to toggle it; show, down, up, q", flush=True)

    loop = asyncio.get_running_loop()
    lines = asyncio.Queue()

    def read():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line)
        loop.call_soon_threadsafe(lines.put_nowait, None)

    threading.Thread(target=read, daemon=True).start()
    shown = device.coils()
    while True:
        try:
            line = await asyncio.wait_for(lines.get(), 0.05)
        except asyncio.TimeoutError:
            line = ""
        # The lamps: every coil plc_host changed since the last look.
        now = device.coils()
        for address, (before, after) in enumerate(zip(shown, now)):
            if before != after:
                print("io_device: coil %d = %d" % (address, after), flush=True)
        shown = now
        if line is None:
            break
        answer = command(device, line)
        if answer is None:
            break
        if asyncio.iscoroutine(answer):
            answer = await answer
        if answer:
            print("io_device: " + answer.replace("\n", "\nio_device: "), flush=True)
    if device.server is not None:
        await device.down()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
