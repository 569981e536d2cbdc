"""A remote I/O device for the tests and the benchmark: a pymodbus Modbus TCP
server on loopback whose data the caller reads and changes directly.

The server runs on an asyncio loop in a thread of its own, so a test drives
plc_host as a process and the device from its own thread at the same time.
Stopping the device closes every connection, as a device that loses power
would; starting it again listens on the same port.
"""
import asyncio
import logging
import threading
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer

logging.getLogger("pymodbus").setLevel(logging.CRITICAL)


class Device:
    """Unit `unit` with `size` discrete inputs, coils and registers from address 0."""

    def __init__(self, unit=1, size=64, port=0):
        self.unit = unit
        self.port = port
        self.slave = ModbusSlaveContext(
            di=ModbusSequentialDataBlock(0, [0] * size), co=ModbusSequentialDataBlock(0, [0] * size),
            ir=ModbusSequentialDataBlock(0, [0] * size), hr=ModbusSequentialDataBlock(0, [0] * size),
            zero_mode=True)
        self.context = ModbusServerContext(slaves={unit: self.slave}, single=False)
        self.loop = None
        self.thread = None
        self.server = None

    # The data, as the device's own program would see it.
    def set_discrete_input(self, address, value):
        self.slave.setValues(2, address, [bool(value)])

    def discrete_input(self, address):
        return bool(self.slave.getValues(2, address, 1)[0])

    def coil(self, address):
        return bool(self.slave.getValues(1, address, 1)[0])

    def set_coil(self, address, value):
        self.slave.setValues(1, address, [bool(value)])

    def coils(self, address, count):
        return [bool(v) for v in self.slave.getValues(1, address, count)]

    def holding_registers(self, address, count):
        return list(self.slave.getValues(3, address, count))

    def set_holding_registers(self, address, values):
        self.slave.setValues(3, address, list(values))

    def set_input_registers(self, address, values):
        self.slave.setValues(4, address, list(values))

    def wait_for(self, predicate, timeout=10.0, poll=0.002):
        """Returns the time at which predicate() first held, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return time.monotonic()
            time.sleep(poll)
        return None

    # The server's life.
    def start(self):
        started = threading.Event()
        self.loop = asyncio.new_event_loop()

        async def serve():
            self.server = await StartAsyncTcpServer(context=self.context, address=("127.0.0.1", self.port),
                                                    defer_start=True, allow_reuse_address=True)
            task = asyncio.ensure_future(self.server.serve_forever())
            await self.server.serving
            self.port = self.server.server.sockets[0].getsockname()[1]
            started.set()
            try:
                await task
            except asyncio.CancelledError:
                pass

        def run():
            asyncio.set_event_loop(self.loop)
            try:
                self.loop.run_until_complete(serve())
            finally:
                self.loop.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not started.wait(10):
            raise RuntimeError("the Modbus device did not start")
        return self

    def stop(self):
        async def close():
            for handler in list(self.server.active_connections.values()):
                handler.transport.abort()
            await self.server.server_close()

        asyncio.run_coroutine_threadsafe(close(), self.loop).result(10)
        self.thread.join(10)
        self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.server is not None:
            self.stop()
