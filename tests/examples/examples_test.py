#!/usr/bin/python3
"""Installs this build into an empty prefix, builds the example hosts of
examples/ against that prefix (with find_package and with pkg-config, by the
same compiler and toolchain as this build) and runs them, checking what they
print. One step per call; tests/examples/CMakeLists.txt chains the steps with
CTest fixtures.

    examples_test.py [options] install | find-package | pkg-config
    examples_test.py [options] minimal-host | csv-tracer | python-host
"""
import argparse
import csv
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

PERIOD_MS = 10
CSV_ROWS = 5


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def run(cmd, env=None, cwd=None, timeout=120):
    """Runs cmd and returns its standard output; fails with its whole output
    when it exits non-zero."""
    print("+ " + shlex.join(cmd), flush=True)
    p = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=cwd, timeout=timeout)
    if p.returncode != 0:
        fail(f"exit code {p.returncode}\n--- stdout\n{p.stdout}\n--- stderr\n{p.stderr}")
    if p.stderr:
        print(p.stderr, file=sys.stderr, end="")
    return p.stdout


def output_lines(text):
    """The program's lines; Windows programs end theirs with CR LF."""
    return [line.rstrip("\r") for line in text.splitlines()]


class Layout:
    """Where the install puts each file, for this build's target."""

    def __init__(self, args):
        self.prefix = args.prefix
        self.windows = args.windows
        self.module_dir = args.module_dir
        self.pkgconfig_dir = args.pkgconfig_dir
        self.module_name = "velmora_plc.dll" if args.windows else "velmora_plc.so"
        self.module = os.path.join(self.prefix, self.module_dir, self.module_name)
        self.manifest = os.path.join(self.prefix, self.module_dir, "velmora_plc.vars.json")

    def expected_files(self, cmake_dir):
        doc = "share/doc/velmora_plc"
        return sorted([
            "include/velmora_plc.h",
            f"{self.module_dir}/{self.module_name}",
            f"{self.module_dir}/velmora_plc.vars.json",
            f"{cmake_dir}/velmora_plcConfig.cmake",
            f"{cmake_dir}/velmora_plcConfigVersion.cmake",
            f"{self.pkgconfig_dir}/velmora_plc.pc",
            f"{doc}/host-api.md",
            f"{doc}/examples/CMakeLists.txt",
            f"{doc}/examples/minimal_host.c",
            f"{doc}/examples/csv_tracer.cpp",
            f"{doc}/examples/python_host.py",
        ])

    def pkg_config(self, *query):
        # PKG_CONFIG_LIBDIR replaces the system's directories, so only the
        # installed file can answer.
        env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(self.prefix, self.pkgconfig_dir))
        env.pop("PKG_CONFIG_PATH", None)
        return run(["pkg-config", *query, "velmora_plc"], env=env).strip()


def files_under(root):
    found = []
    for d, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(d, n), root) for n in names]
    return sorted(found)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def step_install(args, layout):
    shutil.rmtree(layout.prefix, ignore_errors=True)
    os.makedirs(layout.prefix)
    if files_under(layout.prefix):
        fail(f"{layout.prefix} is not empty")
    run([args.cmake, "--install", args.build_dir, "--prefix", layout.prefix])

    cmake_dir = os.path.join(os.path.dirname(layout.pkgconfig_dir), "cmake", "velmora_plc")
    installed, expected = files_under(layout.prefix), layout.expected_files(cmake_dir)
    if installed != expected:
        fail("installed files differ\n  installed: " + "\n             ".join(installed)
             + "\n  expected:  " + "\n             ".join(expected))
    for source, copy in [
        (os.path.join(args.source_dir, "include", "velmora_plc.h"), "include/velmora_plc.h"),
        (os.path.join(args.build_dir, "velmora_plc.vars.json"), os.path.relpath(layout.manifest, layout.prefix)),
        (os.path.join(args.source_dir, "docs", "host-api.md"), "share/doc/velmora_plc/host-api.md"),
    ]:
        if not same_bytes(source, os.path.join(layout.prefix, copy)):
            fail(f"{copy} is not a copy of {source}")

    # The pkg-config file's paths lead into the prefix, wherever it lies.
    cflags = layout.pkg_config("--cflags")
    include_dir = cflags.split()[0][2:] if cflags.startswith("-I") else ""
    if not os.path.samefile(include_dir, os.path.join(layout.prefix, "include")):
        fail(f"pkg-config --cflags gives {cflags!r}")
    for variable, path in [("module", layout.module), ("manifest", layout.manifest)]:
        given = layout.pkg_config(f"--variable={variable}")
        if not os.path.exists(given) or not os.path.samefile(given, path):
            fail(f"pkg-config --variable={variable} gives {given!r}, not {path}")
    print("installed:\n  " + "\n  ".join(installed))


def step_find_package(args, layout):
    build = os.path.join(args.work_dir, "find-package")
    shutil.rmtree(build, ignore_errors=True)
    configure = [args.cmake, "-S", os.path.join(args.source_dir, "examples"), "-B", build,
                 "-G", args.generator, f"-DCMAKE_PREFIX_PATH={layout.prefix}",
                 f"-DCMAKE_BUILD_TYPE={args.build_type}",
                 f"-DCMAKE_C_COMPILER={args.c_compiler}", f"-DCMAKE_CXX_COMPILER={args.cxx_compiler}",
                 f"-DCMAKE_C_FLAGS={args.c_flags}", f"-DCMAKE_CXX_FLAGS={args.cxx_flags}",
                 f"-DCMAKE_EXE_LINKER_FLAGS={args.link_flags}"]
    if args.toolchain:
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}")
    run(configure)
    run([args.cmake, "--build", build])
    # The package's paths are the ones the programs were built with.
    cache = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
    found = re.search(r"^velmora_plc_DIR:PATH=(.*)$", cache, re.M)
    in_prefix = found and os.path.realpath(found.group(1)).startswith(os.path.realpath(layout.prefix) + os.sep)
    if not in_prefix:
        fail("find_package did not find the package in the prefix: "
             + (found.group(1) if found else "no velmora_plc_DIR"))


def example_program(args, build, name):
    return os.path.join(args.work_dir, build, name + (".exe" if args.windows else ""))


def run_program(args, program, *program_args, env=None):
    cmd = [program, *program_args]
    if args.emulator:
        cmd = [args.emulator, *cmd]
    return run(cmd, env=env, cwd=args.work_dir)


def step_pkg_config(args, layout):
    build = os.path.join(args.work_dir, "pkg-config")
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(build)
    program = example_program(args, "pkg-config", "minimal_host")
    module = layout.pkg_config("--variable=module")
    # As a host writer builds it by hand: the compiler, the flags pkg-config
    # gives, and the module's path from the same file.
    cmd = [args.c_compiler, *shlex.split(args.c_flags), "-std=c11", "-Wall", "-Wextra", "-Werror",
           f'-DVELMORA_PLC_MODULE_PATH="{module}"',
           os.path.join(args.source_dir, "examples", "minimal_host.c"),
           *shlex.split(layout.pkg_config("--cflags", "--libs")), *shlex.split(args.link_flags)]
    if args.windows:
        cmd += ["-static"]
    run(cmd + ["-o", program])
    check_minimal_host(run_program(args, program, f"--period={PERIOD_MS}"))


SNAPSHOT = re.compile(r"^snapshot (\d+) tick (\d+) MODE (\d+) STATE (\d+) IN_09 (\d+)$")


def check_minimal_host(text):
    """What the minimal hosts print: ten snapshots of MODE, STATE and IN_09,
    the force of IN_09 after the third, and the controller leaving state 0
    (STATE 1) for state 1 (STATE 2) and state 2 (STATE 4) once it sees it."""
    lines = output_lines(text)
    print("\n".join(lines))
    if len(lines) != 13 or lines[0] != "started" or lines[4] != "forced IN_09 TRUE" or lines[-1] != "stopped":
        fail("expected started, 3 snapshots, the force, 7 snapshots and stopped")
    snaps = []
    for line in lines[1:4] + lines[5:12]:
        m = SNAPSHOT.match(line)
        if not m:
            fail(f"not a snapshot line: {line!r}")
        snaps.append(tuple(int(g) for g in m.groups()))
    if [s[0] for s in snaps] != list(range(1, 11)):
        fail("snapshots are not numbered 1 to 10")
    ticks = [s[1] for s in snaps]
    if ticks[0] < 1 or any(b <= a for a, b in zip(ticks, ticks[1:])):
        fail(f"each snapshot comes from a later scan: ticks {ticks}")
    if any(s[2] != 1 for s in snaps):
        fail("the controller stays in mode 1")
    if any(s[3] != 1 or s[4] != 0 for s in snaps[:3]):
        fail("before the force IN_09 is FALSE and the controller stays in state 0 (STATE 1)")
    if any(s[4] != 1 for s in snaps[3:]):
        fail("from the first snapshot after the force on, IN_09 reads TRUE")
    # The scan that made the 4th snapshot may have read its inputs before the
    # force; every later scan saw it: one scan to state 1, one more to state 2.
    order = {1: 0, 2: 1, 4: 2}
    states = [s[3] for s in snaps[3:]]
    if any(s not in order for s in states) or any(order[b] < order[a] for a, b in zip(states, states[1:])):
        fail(f"STATE goes 1, 2, 4 and never back: {states}")
    for _, tick, _, state, _ in snaps[3:]:
        if (tick >= ticks[3] + 1 and state == 1) or (tick >= ticks[3] + 2 and state != 4):
            fail(f"a scan after the force did not move the controller: tick {tick} STATE {state}")


def step_minimal_host(args, layout):
    program = example_program(args, "find-package", "minimal_host")
    check_minimal_host(run_program(args, program, f"--period={PERIOD_MS}"))


def step_csv_tracer(args, layout):
    text = run_program(args, example_program(args, "find-package", "csv_tracer"),
                       f"--period={PERIOD_MS}", f"--scans={CSV_ROWS}")
    with open(layout.manifest, encoding="utf-8") as f:
        names = [v["name"] for v in sorted(json.load(f)["variables"], key=lambda v: v["index"])]
    rows = list(csv.reader(output_lines(text)))
    print("\n".join(output_lines(text))[:2000])
    if not rows or rows[0] != ["tick"] + names:
        fail("the header is tick and every manifest name in index order")
    data = rows[1:]
    if len(data) != CSV_ROWS or any(len(r) != len(names) + 1 for r in data):
        fail(f"expected {CSV_ROWS} rows of {len(names) + 1} fields")
    ticks = [int(r[0]) for r in data]
    if ticks[0] < 1 or any(b <= a for a, b in zip(ticks, ticks[1:])):
        fail(f"each row comes from a later scan: ticks {ticks}")
    # Values the controller holds after every scan with its inputs untouched,
    # spread over the whole snapshot, so a value split at a wrong offset shows.
    expected = {"MODE": "1", "INPUT_WORD": "21", "OUTPUT_WORD": "0", "OUTPUT_REST": "0", "STATE": "1",
                "IDX_WEIGHT": "33", "IDX_PACK": "33", "IDX_ROW": "10", "IDX_OUT": "8", "IDX_UNPACK": "0",
                "IN_00": "TRUE", "IN_01": "FALSE", "IN_02": "TRUE", "IN_04": "TRUE", "OUT_07": "FALSE",
                "IN4_28": "FALSE", "TMR5_DONE": "FALSE"}
    for timer in range(1, 6):
        expected[f"TMR{timer}_PRESET"] = "2.000000000"
        expected.update({f"TMR{timer}.EN": "TRUE", f"TMR{timer}.PT": "2.000000000", f"TMR{timer}.Q": "FALSE",
                         f"TMR{timer}.ET": "0.000000000", f"TMR{timer}.TIMER_PHASE": "0"})
    column = {name: i + 1 for i, name in enumerate(names)}
    stamps = []
    for r in data:
        for name, value in expected.items():
            if r[column[name]] != value:
                fail(f"tick {r[0]}: {name} is {r[column[name]]}, expected {value}")
        # The five timers took the same scan stamp, the last entries of the table.
        now = {r[column[f"TMR{t}.SCAN_NOW"]] for t in range(1, 6)}
        if len(now) != 1:
            fail(f"tick {r[0]}: the timers' SCAN_NOW differ: {now}")
        stamps.append(float(now.pop()))
    if stamps[0] <= 0 or any(b < a for a, b in zip(stamps, stamps[1:])):
        fail(f"the scan stamps run forward: {stamps}")


def step_python_host(args, layout):
    env = dict(os.environ)
    if args.preload:
        # The module of a sanitizer build needs its sanitizer's runtime loaded
        # first; the interpreter's own allocations at exit are not the module's.
        env["LD_PRELOAD"] = args.preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    script = os.path.join(args.source_dir, "examples", "python_host.py")
    check_minimal_host(run([args.python, script, f"--period={PERIOD_MS}", layout.module], env=env,
                           cwd=args.work_dir))


STEPS = {"install": step_install, "find-package": step_find_package, "pkg-config": step_pkg_config,
         "minimal-host": step_minimal_host, "csv-tracer": step_csv_tracer, "python-host": step_python_host}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cmake", required=True)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--module-dir", required=True)
    p.add_argument("--pkgconfig-dir", required=True)
    p.add_argument("--generator", required=True)
    p.add_argument("--build-type", default="")
    p.add_argument("--toolchain", default="")
    p.add_argument("--c-compiler", required=True)
    p.add_argument("--cxx-compiler", required=True)
    p.add_argument("--c-flags", default="")
    p.add_argument("--cxx-flags", default="")
    p.add_argument("--link-flags", default="")
    p.add_argument("--emulator", default="")
    p.add_argument("--windows", action="store_true")
    p.add_argument("--python", default="/usr/bin/python3")
    p.add_argument("--preload", default="")
    p.add_argument("step", choices=sorted(STEPS))
    args = p.parse_args()
    STEPS[args.step](args, Layout(args))
    print(f"PASS: {args.step}")


if __name__ == "__main__":
    main()
