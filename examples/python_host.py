#!/usr/bin/python3
"""python_host.py - the minimal host of the Velmora soft-PLC module, in Python.

Does what minimal_host.c does, with ctypes: loads the Linux module, starts it,
collects ten trace snapshots of MODE, STATE and IN_09, forces IN_09 on after
the third, then stops it. The variables' indexes and types come from the
manifest beside the module. docs/host-api.md explains every call.

    python_host.py [--period=MS] MODULE
"""
import ctypes
import json
import os
import struct
import sys

# Snapshot sizes and struct formats (little-endian) of the manifest's types,
# as PLC_ELEMENTARY_TYPES in velmora_plc.h gives their sizes.
FORMATS = {"BYTE": "<B", "BOOL": "<B", "DWORD": "<I"}

SNAPSHOTS = 10
FORCE_AFTER = 3


def declare(plc):
    """Gives every call used here the signature velmora_plc.h declares."""
    c = ctypes
    plc.startPLC.argtypes, plc.startPLC.restype = [c.c_int, c.POINTER(c.c_char_p)], c.c_int
    plc.stopPLC.argtypes, plc.stopPLC.restype = [], None
    plc.suspendDebug.argtypes, plc.suspendDebug.restype = [c.c_int], c.c_int
    plc.resumeDebug.argtypes, plc.resumeDebug.restype = [], None
    plc.RegisterDebugVariable.argtypes, plc.RegisterDebugVariable.restype = [c.c_uint32, c.c_void_p], None
    plc.ResetDebugVariables.argtypes, plc.ResetDebugVariables.restype = [], None
    plc.GetDebugData.argtypes = [c.POINTER(c.c_uint32), c.POINTER(c.c_uint32), c.POINTER(c.c_void_p)]
    plc.GetDebugData.restype = c.c_int
    plc.FreeDebugData.argtypes, plc.FreeDebugData.restype = [], c.c_int


def main(argv):
    period_ms = 0
    paths = []
    for arg in argv[1:]:
        if arg.startswith("--period="):
            period_ms = int(arg[len("--period="):])
        else:
            paths.append(arg)
    if len(paths) != 1:
        print("usage: python_host.py [--period=MS] MODULE", file=sys.stderr)
        return 2
    module_path = paths[0]

    # The manifest lies beside the module, under the module's name.
    with open(os.path.splitext(module_path)[0] + ".vars.json", encoding="utf-8") as f:
        manifest = {v["name"]: v for v in json.load(f)["variables"]}
    watched = sorted((manifest[name] for name in ("MODE", "STATE", "IN_09")), key=lambda v: v["index"])

    plc = ctypes.CDLL(module_path)
    declare(plc)

    # Before the start: the base period, and the build identity that ties a
    # retain file to this build. PLC_ID then points into build_id, which
    # stays alive until the module has stopped.
    if period_ms > 0:
        ctypes.c_uint64.in_dll(plc, "common_ticktime__").value = period_ms * 1000000
    build_id = b"0123456789ABCDEF"
    plc_id = ctypes.c_char_p.in_dll(plc, "PLC_ID")
    plc_id.value = build_id

    if plc.startPLC(0, None) != 0:
        print("startPLC failed", file=sys.stderr)
        return 1
    print("started", flush=True)

    # Registration while the host holds the debug section; marks outlive a
    # stop, so a host clears what an earlier run in this process left.
    plc.suspendDebug(0)
    plc.ResetDebugVariables()
    for v in watched:
        plc.RegisterDebugVariable(v["index"], None)
    plc.resumeDebug()

    status = 0
    tick, size, buffer = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_void_p()
    for n in range(1, SNAPSHOTS + 1):
        # ctypes lets go of the interpreter lock while the call blocks.
        if plc.GetDebugData(ctypes.byref(tick), ctypes.byref(size), ctypes.byref(buffer)) != 0:
            print("the module stopped", file=sys.stderr)
            status = 1
            break
        # The values in index order, without framing; copied out before the
        # buffer is given back.
        data = ctypes.string_at(buffer, size.value)
        values, at = {}, 0
        for v in watched:
            fmt = FORMATS[v["type"]]
            values[v["name"]] = struct.unpack_from(fmt, data, at)[0]
            at += struct.calcsize(fmt)
        if at != len(data):
            print(f"snapshot of {len(data)} bytes, expected {at}", file=sys.stderr)
            plc.FreeDebugData()
            status = 1
            break
        print(f"snapshot {n} tick {tick.value} MODE {values['MODE']} STATE {values['STATE']} "
              f"IN_09 {values['IN_09']}", flush=True)

        if n == FORCE_AFTER:
            # Forcing is a registration with a value, made while the buffer is
            # still busy, so the next snapshot already shows it.
            on = ctypes.c_uint8(1)
            plc.suspendDebug(0)
            plc.RegisterDebugVariable(manifest["IN_09"]["index"], ctypes.byref(on))
            plc.resumeDebug()
            print("forced IN_09 TRUE", flush=True)
        plc.FreeDebugData()

    plc.stopPLC()
    print("stopped", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
