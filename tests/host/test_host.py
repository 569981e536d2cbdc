#!/usr/bin/env python3
"""Runs plc_host the way a user does and checks what it prints and writes.

Every test starts the tool as a separate process: natively, or, for the
Windows build, under wine through the emulator given with --emulator.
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
import tempfile
import time
import unittest

ARGS = None

# The sequence of (MODE, STATE) of the walk through mode 2 in which IN_09,
# IN_10, IN_20 with IN_01 and IN_03, IN_07, IN_10 FALSE and IN_09 FALSE come one
# after another, with IN_04 TRUE all along and TMR1 run to its end in state 1.
MODE2_WALK = [(1, 0x1), (1, 0x2), (1, 0x4), (2, 0x2), (2, 0x2000), (2, 0x2), (2, 0x4), (2, 0x8), (1, 0x4),
              (1, 0x1)]


def host_command(*args):
    return ARGS.emulator + [ARGS.host] + [str(a) for a in args]


def run_host(*args, timeout=120, stdin=subprocess.DEVNULL, cwd=None, input_text=None):
    if input_text is not None:
        stdin = None
    result = subprocess.run(host_command(*args), stdin=stdin, input=input_text, capture_output=True, text=True,
                            timeout=timeout, cwd=cwd)
    return result


def iec_int(text):
    """16#... bit strings and plain numbers."""
    return int(text[3:], 16) if text.startswith("16#") else int(text)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def collapse(values):
    out = []
    for v in values:
        if not out or out[-1] != v:
            out.append(v)
    return out


class HostTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plc_host_test_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def assertCleanExit(self, result):
        self.assertEqual(result.returncode, 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")
        self.assertNotIn("Sanitizer", result.stderr)


class ScenarioTest(HostTestCase):
    def test_run_with_input_from_the_null_device_lasts_its_duration(self):
        # The null device is a character device like a terminal, but it is not
        # one: the run must not take its empty input for a terminal closed by
        # the user and stop after the first scans.
        result = run_host("--module", ARGS.module, "--period", 10, "--for", "1s", cwd=self.dir)
        self.assertCleanExit(result)
        scans = int(re.search(r"stopped after (\d+) scans", result.stderr).group(1))
        self.assertGreater(scans, 20, result.stderr[-300:])

    def test_piped_commands_land_one_per_scan_and_a_refused_one_fails_the_run(self):
        commands = "force IN_05=TRUE\nforce IN_06=TRUE\nforce IN_07=TRUE\nrelease IN_06\nforce IN_08=TRUE\n"
        result = run_host("--module", ARGS.module, "--period", 10, "--for", "1s", input_text=commands, cwd=self.dir)
        self.assertCleanExit(result)
        logged = [re.match(r"^log \[2\] tick (\d+) .*host: (.*)$", l) for l in result.stdout.splitlines()]
        logged = [(int(l.group(1)), l.group(2)) for l in logged if l]
        self.assertEqual([text for _, text in logged],
                         ["force IN_05=TRUE", "force IN_06=TRUE", "force IN_07=TRUE", "release IN_06",
                          "force IN_08=TRUE"], result.stdout)
        ticks = [tick for tick, _ in logged]
        self.assertEqual(ticks, sorted(set(ticks)), "each command in a scan of its own")

        refused = run_host("--module", ARGS.module, "--period", 10, "--for", "0.3s",
                           input_text="force IN_05=TRUE\nforce IN_99=TRUE\n", cwd=self.dir)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("plc_host: unknown variable 'IN_99'", refused.stderr)

    def test_run_without_a_terminal_prints_a_line_per_change_and_takes_commands(self):
        # IN_09 from the start walks mode 1 to state 2; the command on
        # standard input then switches to mode 2; the release leaves the input
        # at its value, unmarked.
        scenario = self.write("release.txt", "at 0.5s release IN_09\n")
        result = run_host("--module", ARGS.module, "--period", 10, "--for", "1s", "--force", "IN_09=TRUE",
                          "--scenario", scenario, "--watch", "IDX_ROW,TMR1.PT", input_text="force IN_10=TRUE\nbogus\n",
                          cwd=self.dir)
        # The piped command that was refused fails the run.
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertNotIn("Sanitizer", result.stderr)
        lines = result.stdout.splitlines()
        changes = [l for l in lines if " tick " in l and "|" in l]
        self.assertIn("IN_09=TRUE*", changes[0])
        # The watched variables join the controller's own, in trace's notation.
        self.assertIn("IDX_ROW=10", changes[0])
        self.assertIn("TMR1.PT=T#2s", changes[0])
        self.assertTrue(any("MODE 1  STATE 2 (16#00000004)" in l for l in changes), result.stdout)
        self.assertTrue(any("MODE 2  STATE 1 (16#00000002)" in l for l in changes), result.stdout)
        self.assertTrue(any("IN_10=TRUE*" in l for l in changes), result.stdout)
        self.assertTrue(any(re.search(r"\| .*IN_09=TRUE( |$)", l) for l in changes), result.stdout)
        self.assertIn("plc_host: expected force, release or stop, got 'bogus'", result.stderr)
        self.assertTrue(any("host: force IN_10=TRUE" in l for l in lines if l.startswith("log [2]")))
        self.assertFalse(any(l.startswith("plc_host:") for l in lines), "the tool's messages go to standard error")
        # At a 10 ms period one second holds about a hundred scans; a loaded
        # machine (wine above all) may start the module late in that second.
        scans = int(re.search(r"stopped after (\d+) scans", result.stderr).group(1))
        self.assertGreater(scans, 30)
        self.assertLess(scans, 140)


class BadInputTest(HostTestCase):
    def test_each_bad_input_exits_non_zero_with_its_message(self):
        text_file = self.write("not_a_module.txt", "plain text, not a library\n")
        bad_json = self.write("bad.json", "{ not json")
        huge_number = self.write("huge.json", "{\"variables\": [], \"n\": 1e" + "7" * 400 + "}")
        scenarios = {
            "malformed": "# a comment\nat 0.1s force IN_09=TRUE\nforce IN_10=TRUE\n",
            "time": "at 1s force IN_09=TRUE\nat soon release IN_09\n",
            "unknown": "at 1s force IN_99=TRUE\n",
            "order": "at 2s force IN_09=TRUE\nat 1s release IN_09\n",
            "value": "\n\nat 1s force MODE=256\n",
            "verb": "at 1s toggle IN_09\n",
            "twice": "at 1s force IN_09=TRUE IN_09=FALSE\n",
            "huge": "at 1s force MODE=" + "7" * 100000 + "\n",
        }
        paths = {k: self.write(k + ".txt", v) for k, v in scenarios.items()}
        m = ["--module", ARGS.module]
        cases = [
            # (arguments, expected exit code, text in stderr)
            (m + ["trace", "NOPE"], 2, "unknown variable 'NOPE'"),
            (m + ["--force", "FOO=1", "trace", "MODE"], 2, "unknown variable 'FOO'"),
            (m + ["--force", "IN_09=maybe"], 2, "IN_09: value 'maybe' does not fit BOOL"),
            (m + ["--force", "MODE=300"], 2, "value '300' does not fit BYTE: above 255"),
            (m + ["--force", "STATE=-1"], 2, "does not fit DWORD: negative"),
            (m + ["--force", "TMR1_PRESET=2"], 2, "does not fit TIME"),
            (m + ["--force", "OUTPUT_REST=abc"], 2, "does not fit REAL"),
            (m + ["--force", "IN_09"], 2, "expected NAME=VALUE"),
            (["--module", self.path("missing.so"), "trace", "MODE"], 3, "cannot load the module"),
            (["--module", text_file, "trace", "MODE"], 3, "cannot load the module"),
            (["--module", ARGS.incomplete_module, "trace", "MODE"], 3, "does not export 'suspendDebug'"),
            (m + ["--scenario", paths["malformed"]], 2, "malformed.txt:3: expected 'at TIME ACTION'"),
            (m + ["--scenario", paths["time"]], 2, "time.txt:2: 'soon' is not a duration"),
            (m + ["--scenario", paths["unknown"]], 2, "unknown.txt:1: unknown variable 'IN_99'"),
            (m + ["--scenario", paths["order"]], 2, "order.txt:2: time 1s lies before the previous step"),
            (m + ["--scenario", paths["value"]], 2, "value.txt:3: MODE: value '256' does not fit BYTE"),
            (m + ["--scenario", paths["verb"]], 2, "verb.txt:1: expected force, release or stop, got 'toggle'"),
            (m + ["--scenario", paths["twice"]], 2, "twice.txt:1: IN_09 is forced twice in one step"),
            (m + ["--force", "IN_09=TRUE", "--force", "in_09=FALSE"], 2,
             "--force in_09=FALSE: IN_09 is already forced by IN_09=TRUE"),
            # A huge value is quoted by its beginning and its length only.
            (m + ["--scenario", paths["huge"]], 2, "huge.txt:1: MODE: value '77777"),
            # (Windows takes command lines of at most 32767 characters.)
            (m + ["--force", "IN_09=" + "x" * 20000], 2, "... (20000 characters)' does not fit BOOL"),
            (m + ["--simulate", "trace", "MODE"], 2, "a simulated run at --speed max has no end here"),
            (m + ["--simulate", "--speed", "max", "serve"], 2, "give --for DURATION, or end the scenario with a stop"),
            (m + ["--plc-id", "XYZ1"], 2, "--plc-id 'XYZ1' is not pairs of hexadecimal digits"),
            (m + ["--plc-id", "ABC"], 2, "--plc-id 'ABC' is not pairs of hexadecimal digits"),
            (m + ["--period", "-5"], 2, "--period"),
            (m + ["--period", "fast"], 2, "--period"),
            (m + ["--for", "soon"], 2, "--for: 'soon' is not a duration"),
            (m + ["--watch", "MODE,NOPE"], 2, "--watch: unknown variable 'NOPE'"),
            # Its view already fills 260 of the snapshot's 320 bytes.
            (["--module", ARGS.pyeval_module, "--watch", "BUILD_ID"], 2,
             "BUILD_ID does not fit in the snapshot: it would hold 387 of at most 320 bytes"),
            (m + ["--manifest", bad_json, "vars"], 2, "is not valid JSON: line 1, column 4: syntax error"),
            # Well-formed JSON whose number no double holds is refused too.
            (m + ["--manifest", huge_number, "vars"], 2, "is not valid JSON: number overflow parsing '1e"),
            # The option parser's own errors are usage errors like the others.
            (m + ["log", "--level", "7"], 2, "plc_host: error: --level: Value 7 not in range 0 to 3"),
            (m + ["frobnicate"], 2, "plc_host: error: The following argument was not expected: frobnicate"),
            (m + ["--period"], 2, "plc_host: error: --period"),
            (m + ["trace"], 2, "plc_host: error: names is required"),
        ]
        for args, code, message in cases:
            with self.subTest(args=" ".join(a[:60] for a in (args[2:] if args[:2] == m else args))):
                result = run_host(*args, timeout=60, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertLess(len(result.stderr), 2000, "a message quotes a huge input only in part")
                self.assertNotIn("Sanitizer", result.stderr)
                self.assertEqual(result.stdout.count("tick,"), 0, "the module must not run")

    def test_help_and_version_exit_0(self):
        self.assertCleanExit(run_host("--help", cwd=self.dir))
        result = run_host("--module", ARGS.module, "--version", cwd=self.dir)
        self.assertCleanExit(result)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], r"^plc_host \d+\.\d+\.\d+$")
        self.assertRegex(result.stdout, r"  module +\S*velmora_plc\.(so|dll) \(fnv1a-64 [0-9a-f]{16}, \d+ bytes\)")
        for library in ("CLI11", "nlohmann-json", "Boost.Beast", "libmodbus"):
            self.assertRegex(result.stdout, rf"(?m)^  {library} +\d+\.\d+\.\d+$")


class FileReadingTest(HostTestCase):
    def test_every_text_file_is_read_without_its_byte_order_mark_and_a_failure_says_why(self):
        bom = "\ufeff"
        manifest = os.path.splitext(ARGS.module)[0] + ".vars.json"
        with open(manifest) as f:
            manifest_text = f.read()
        files = {
            "scenario.txt": bom + "at 0.1s stop\n",
            "manifest.json": bom + manifest_text,
            "server.json": bom + json.dumps({"server": [{"variable": "MODE", "input_register": 0}]}),
        }
        paths = {name: self.write(name, text) for name, text in files.items()}
        m = ["--module", ARGS.module]
        cases = [
            # (what, the option and its file, the rest of the command)
            ("the scenario", ["--scenario"], ["--period", 10, "trace", "MODE"]),
            ("the variable manifest", ["--manifest"], ["--for", "0.1s", "trace", "MODE"]),
            ("the mapping file", ["--modbus-listen", "127.0.0.1:0", "--modbus-map"], ["--for", "0.1s", "trace", "MODE"]),
        ]
        for (what, option, rest), name in zip(cases, files):
            with self.subTest(what):
                result = run_host(*m, *option, paths[name], *rest, cwd=self.dir)
                self.assertCleanExit(result)
                self.assertIn("tick,host_time_s,MODE", result.stdout)
            for bad, reason in ((self.path("missing"), "': No such file or directory"),
                                (self.dir, "': it is a directory, not a file")):
                with self.subTest(what, file=bad):
                    result = run_host(*m, *option, bad, *rest, cwd=self.dir)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(f"plc_host: error: cannot open {what} '{bad}{reason}", result.stderr)


LOG_LINE = re.compile(r"^\[(\d)\] tick (\d+)  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  (.*)$")


class WatchTableTest(HostTestCase):
    """Saved watch tables, write once and pulse, and the force table in the line view."""

    def test_a_watch_file_opens_at_start_and_the_line_view_saves_loads_writes_and_pulses(self):
        start = self.write("start.txt", "# the day's table\nIDX_ROW\nTMR1.PT=T#3s\n")
        self.write("more.txt", "TMR2.PT=T#4s\n")
        commands = "\n".join(["forces", "save saved.txt", "load more.txt", "write TMR1_PRESET=T#7s",
                              "pulse MODE", "pulse IN_13 3", "write TMR1.PT=T#1s", "devices", ""])
        result = run_host("--module", ARGS.module, "--period", 20, "--watch-file", start, "--for", "1.5s", "run",
                          input_text=commands, cwd=self.dir)
        # Two of the piped commands are refused (the pulse of a BYTE, the
        # write of a forced variable), which fails a piped run.
        self.assertEqual(result.returncode, 2, result.stderr)
        # The tool's answers are on standard error, the view's lines on
        # standard output.
        answers, out = result.stderr, result.stdout
        self.assertIn("plc_host: 1 forced:\n  TMR1.PT=T#3s  --watch-file, ", answers)
        self.assertIn("plc_host: saved 2 rows to saved.txt", answers)
        with open(self.path("saved.txt")) as f:
            self.assertEqual([l for l in f.read().splitlines() if not l.startswith("#")], ["IDX_ROW", "TMR1.PT=T#3s"])
        self.assertIn("plc_host: loaded 1 rows from more.txt", answers)
        self.assertIn("plc_host: a pulse takes a BOOL; MODE is BYTE", answers)
        self.assertIn("plc_host: TMR1.PT is forced (--watch-file): a write would not hold", answers)
        self.assertIn("plc_host: no field device is bound", answers)
        # The watch file's variables and the loaded one are shown, forced ones marked.
        self.assertRegex(out, r"IDX_ROW=\d+")
        self.assertIn("TMR1.PT=T#3s*", out)
        self.assertIn("TMR2.PT=T#4s*", out)
        self.assertRegex(out, r"forces: 2 forced")
        # The module's log has each action (those given together share an entry).
        log = "\n".join(l for l in out.splitlines() if l.startswith("log "))
        for text in ["host: force TMR1.PT=T#3s", "force TMR2.PT=T#4s", "write TMR1_PRESET=T#7s",
                     "pulse IN_13=TRUE for 3 scans"]:
            self.assertIn(text, log)
        # The reset pulse reset the controller: state 3, then IN_13 FALSE again.
        lines = out.splitlines()
        reset = next(i for i, l in enumerate(lines) if re.search(r"STATE 3 \(16#00000008\)  \|.* IN_13=TRUE", l))
        self.assertTrue(any(" IN_13=FALSE" in l for l in lines[reset + 1:]), out)

    def test_a_watch_file_that_names_an_unknown_variable_is_refused_before_the_start(self):
        bad = self.write("bad.txt", "IDX_ROW\nNOPE=1\n")
        result = run_host("--module", ARGS.module, "--watch-file", bad, "run", cwd=self.dir)
        self.assertEqual(result.returncode, 2)
        self.assertIn("plc_host: error: --watch-file: " + bad + ":2: unknown variable 'NOPE'", result.stderr)


class LogTest(HostTestCase):
    def test_log_shows_messages_by_level_with_tick_and_time(self):
        scenario = self.write("s.txt", "at 0.2s force IN_10=TRUE\n")
        result = run_host("--module", ARGS.module, "--period", 10, "--for", "0.4s", "--force", "IN_09=TRUE",
                          "--scenario", scenario, "log", cwd=self.dir)
        self.assertCleanExit(result)
        entries = [LOG_LINE.match(l) for l in result.stdout.splitlines()]
        self.assertTrue(all(entries), result.stdout)
        texts = [(e.group(1), e.group(3)) for e in entries]
        self.assertEqual(texts, [("2", "host: force IN_09=TRUE"), ("2", "host: force IN_10=TRUE")])
        ticks = [int(e.group(2)) for e in entries]
        self.assertGreaterEqual(ticks[1] - ticks[0], 10)

        other_levels = run_host("--module", ARGS.module, "--period", 10, "--for", "0.2s", "--force",
                                "IN_09=TRUE", "log", "--level", "0", "--level", "1", cwd=self.dir)
        self.assertCleanExit(other_levels)
        self.assertEqual(other_levels.stdout, "")

    def test_follow_prints_messages_as_they_arrive(self):
        scenario = self.write("s.txt", "at 0.3s force IN_09=TRUE\nat 2.3s force IN_10=TRUE\n")
        proc = subprocess.Popen(host_command("--module", ARGS.module, "--period", 10, "--for", "3s",
                                             "--scenario", scenario, "log", "--follow"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, cwd=self.dir)
        arrivals = []
        for line in proc.stdout:
            arrivals.append((time.monotonic(), line.rstrip("\n")))
        ended = time.monotonic()
        proc.wait(timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr.read())
        self.assertEqual([LOG_LINE.match(l).group(3) for _, l in arrivals],
                         ["host: force IN_09=TRUE", "host: force IN_10=TRUE"])
        # The first message was printed well before the run ended.
        self.assertGreater(ended - arrivals[0][0], 1.5)


class PythonServiceTest(HostTestCase):
    def test_requests_from_a_python_eval_block_are_answered(self):
        scenario = self.write("py.txt", "\n".join([
            "at 0s force PY.COMMAND='6*7' PY.REQ=TRUE",
            "at 0.3s force PY.REQ=FALSE",
            "at 0.4s force PY.COMMAND='1/0' PY.REQ=TRUE",
            "at 0.7s force PY.REQ=FALSE",
            "at 0.8s force PY.COMMAND='x = 5' PY.REQ=TRUE",
            "at 1.1s force PY.REQ=FALSE",
            "at 1.2s force PY.COMMAND='x + 1' PY.REQ=TRUE",
            "at 1.5s stop", ""]))
        out = self.path("py.csv")
        result = run_host("--module", ARGS.pyeval_module, "--period", 10, "--scenario", scenario, "trace",
                          "PY.DONE", "PY.ANSWER", "PY.EXCHANGE_STATE", "--csv", out, cwd=self.dir)
        self.assertCleanExit(result)
        rows = read_csv(out)
        answers = collapse([r["PY.ANSWER"] for r in rows if r["PY.DONE"] == "TRUE"])
        states = set(iec_int(r["PY.EXCHANGE_STATE"]) for r in rows)
        self.assertTrue(states <= {0, 1, 2, 3}, states)
        if ARGS.embedded_python:
            self.assertEqual(answers, ["'42'", "'error: ZeroDivisionError: division by zero'", "''", "'6'"])
            self.assertNotIn("no Python interpreter", result.stderr)
        else:
            # Every request is still answered, with an empty text, and the
            # build says once that it has no interpreter.
            done_rises = collapse([r["PY.DONE"] for r in rows]).count("TRUE")
            self.assertEqual(done_rises, 4)
            self.assertEqual(answers, ["''"])
            self.assertEqual(result.stderr.count("this build has no Python interpreter"), 1)


class TestModuleTest(HostTestCase):
    def test_plc_id_and_period_are_set_before_the_start(self):
        result = run_host("--module", ARGS.pyeval_module, "--plc-id", "0A1b2C", "--period", 7, "--for", "0.3s",
                          "trace", "BUILD_ID", "PERIOD_NS", cwd=self.dir)
        self.assertCleanExit(result)
        rows = list(csv.DictReader(result.stdout.splitlines()))
        self.assertTrue(rows)
        self.assertEqual({(r["BUILD_ID"], r["PERIOD_NS"]) for r in rows}, {("'0A1b2C'", "7000000")})

    def test_forced_values_of_every_type_come_back_in_the_snapshot(self):
        # The STRING cells among them take their length plus one byte in the
        # snapshot, so every value after them is found only if that is honoured.
        values = {
            "V_REAL": "-1.5", "V_LREAL": "1e-300", "V_SINT": "-128", "V_INT": "-32768", "V_DINT": "2147483647",
            "V_LINT": "-9223372036854775808", "V_USINT": "255", "V_UINT": "65535", "V_UDINT": "4294967295",
            "V_ULINT": "18446744073709551615", "V_TIME": "T#-1.25s", "V_BYTE": "16#A5", "V_WORD": "16#BEEF",
            "V_DWORD": "16#DEADBEEF", "V_LWORD": "16#0123456789ABCDEF", "V_BOOL": "TRUE",
            "V_STRING": "'hello, $'world$''", "BUILD_ID": "'x'",
        }
        forces = []
        for name, value in values.items():
            forces += ["--force", f"{name}={value}"]
        names = ["PY.COMMAND", "BUILD_ID"] + [n for n in values if n != "BUILD_ID"]
        out = self.path("types.csv")
        result = run_host("--module", ARGS.pyeval_module, "--period", 10, "--for", "0.3s", *forces, "trace",
                          *names, "--csv", out, cwd=self.dir)
        self.assertCleanExit(result)
        rows = read_csv(out)
        self.assertTrue(rows)
        for name, value in values.items():
            self.assertEqual(rows[-1][name], value, name)
        self.assertEqual(rows[-1]["PY.COMMAND"], "''")


class TmuxTestCase(HostTestCase):
    """Runs plc_host in a real terminal: tmux runs it and types into it."""

    def setUp(self):
        super().setUp()
        if not shutil.which("tmux"):
            self.fail("tmux is needed for the terminal tests (scripts/setup.sh installs it)")
        self.socket = f"plc_host_{os.getpid()}_{id(self)}"
        self.exit_file = self.path("exit_code")

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        super().tearDown()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True)

    def start(self, *args, size=(80, 24), env=""):
        command = " ".join(shlex.quote(a) for a in host_command("--module", ARGS.module, "--period", 20, *args))
        shell = (f"cd {shlex.quote(self.dir)} && {env}{command}; echo $? > {shlex.quote(self.exit_file)}; "
                 "sleep 30")
        r = self.tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), shell)
        self.assertEqual(r.returncode, 0, r.stderr)

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def wait_for(self, predicate, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.screen()
            if predicate(text):
                return text
            time.sleep(0.1)
        self.fail(f"the screen never showed {what}:\n{self.screen()}")

    def wait_for_exit(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.exit_file):
                with open(self.exit_file) as f:
                    text = f.read().strip()
                if text:
                    self.assertNotIn("Sanitizer", self.screen())
                    return int(text)
            time.sleep(0.1)
        self.fail(f"plc_host did not end:\n{self.screen()}")


INPUT_CELL = re.compile(r"\b(\d\d) (\S+)\s+(TRUE|FALSE|-)( \*|\*)?")


def input_cells(screen):
    """The live view's input cells: bit -> (name, value, forced)."""
    cells = {}
    section = screen.split("Inputs", 1)[1].split("Outputs", 1)[0]
    for bit, name, value, mark in INPUT_CELL.findall(section):
        cells[int(bit)] = (name, value, bool(mark))
    return cells


INPUT_WORD = re.compile(r"INPUT_WORD 16#([0-9A-F]{8})")


def input_word(screen):
    return int(INPUT_WORD.search(screen).group(1), 16)


def whole_frame(screen):
    """True when the screen holds one whole frame: tmux may show a frame the
    terminal has only partly received, with the lower lines still from the
    frame before, so a check of the input cells against INPUT_WORD waits for
    a screen where every cell is drawn and agrees with the word."""
    if "Inputs" not in screen or "Outputs" not in screen.split("Inputs", 1)[1]:
        return False
    cells = input_cells(screen)
    if not INPUT_WORD.search(screen) or sorted(cells) != list(range(29)):
        return False
    word = input_word(screen)
    return all(cells[bit][1] == ("TRUE" if word >> bit & 1 else "FALSE") for bit in range(29))


class LiveViewTest(TmuxTestCase):
    def test_keys_force_inputs_and_the_screen_follows(self):
        # A large terminal shows every section at once, the log included.
        self.start(size=(110, 50))
        screen = self.wait_for(lambda s: "MODE 1   STATE 0 (16#00000001)" in s and re.search(r"tick [1-9]", s),
                               "the controller running in mode 1, state 0")
        self.assertIn("period 20 ms", screen)  # the period the run uses, not the module's default
        self.keys("9", "Enter")
        self.wait_for(lambda s: "MODE 1   STATE 2 (16#00000004)" in s and re.search(r"09 IN_09\s+TRUE \*", s),
                      "state 2 after forcing IN_09, marked forced")
        # The log section follows the module's log reader, which may trail the snapshot by a poll.
        self.wait_for(lambda s: "host: force IN_09=TRUE" in s, "the force in the log section")
        # The force is in the force table, with its source, and the head counts it.
        self.wait_for(lambda s: re.search(r"IN_09=TRUE  key, [\d.]+ s ago", s) and s.startswith("1 forced"),
                      "the key's force in the force table and the head")
        # R pulses the reset input: TRUE for two scans (the controller resets
        # and, IN_09 still forced, moves on), then FALSE, and never a force.
        self.keys("R")
        screen = self.wait_for(lambda s: "host: pulse IN_13=TRUE for 2 scans" in s and
                               re.search(r"13 IN_13\s+FALSE  ", s), "the pulse in the log, IN_13 FALSE again")
        self.assertIn("Forces 1 ", screen)
        # Releasing every force leaves the inputs as they were, unmarked.
        self.keys("U")
        screen = self.wait_for(lambda s: re.search(r"09 IN_09\s+TRUE  ", s) and "Forces " not in s,
                               "IN_09 released and the force table gone")
        self.assertTrue(screen.startswith("period 20 ms"), screen)
        self.keys("q")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertRegex(self.screen(), r"plc_host: stopped after \d+ scans")

    def test_ctrl_c_stops_the_module_cleanly(self):
        self.start()
        self.wait_for(lambda s: re.search(r"tick [1-9]", s), "the scan counter advancing")
        self.keys("C-c")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertRegex(self.screen(), r"plc_host: stopped after \d+ scans")

    def test_80x24_keeps_help_error_and_prompt_in_view_and_scrolls_the_rest(self):
        # With two watched variables the body is taller than the screen.
        self.start("--watch", "IDX_ROW", "--watch", "TMR1.PT")
        # A frame may be on the screen only in part: each check waits for the
        # rows it reads to be drawn.
        screen = self.wait_for(lambda s: re.search(r"tick [1-9]", s) and s.split("\n")[23].startswith(">"),
                               "the scan counter advancing and the prompt on the last row")
        rows = screen.split("\n")
        self.assertTrue(rows[0].startswith("period 20 ms"), screen)  # nothing scrolled the screen
        self.assertTrue(all(len(r) <= 80 for r in rows), screen)
        self.assertIn("q quit", rows[19])
        self.keys("x")
        self.wait_for(lambda s: s.split("\n")[22].startswith("error: 'x' does nothing here"),
                      "the error for a key without a use, on the row above the prompt")
        # A bit number has two digits: the third is refused where it can be seen.
        self.keys("0", "9", "9")
        self.wait_for(lambda s: "two digits at most" in s and s.split("\n")[23].rstrip() == "> 09",
                      "the refusal of a third digit, with the two kept at the prompt")
        self.keys("Enter")
        screen = self.wait_for(lambda s: "STATE 2 (16#00000004)" in s and re.search(r"09 IN_09\s+TRUE \*", s),
                               "state 2 after bit 09, marked forced")
        self.assertNotIn("error:", screen)
        # The force leads the body and the head counts it; the log lies below
        # the first page: the page key brings it up.
        self.assertRegex(screen, r"IN_09=TRUE  key, [\d.]+ s ago")
        self.assertTrue(screen.startswith("1 forced   period 20 ms"), screen)
        self.assertIn("-- lines 1-", screen)
        self.assertNotIn("host: force IN_09=TRUE", screen)
        self.keys("NPage")
        self.wait_for(lambda s: "host: force IN_09=TRUE" in s, "the log after paging down")
        self.keys("q")
        self.assertEqual(self.wait_for_exit(), 0)

    def test_watch_force_and_release_any_variable_by_name(self):
        self.start("--watch", "TMR1.PT")
        self.wait_for(lambda s: re.search(r"TMR1\.PT\s+T#2s(?![\w*])", s), "the variable given with --watch")
        # w opens a name prompt that lists the matching names; Tab completes.
        self.keys("w")
        self.type("idx_r")
        self.wait_for(lambda s: "1 match: IDX_ROW" in s, "the filtered list of names")
        self.keys("Tab")
        self.wait_for(lambda s: "watch NAME> IDX_ROW_" in s, "the completed name")
        self.keys("Enter")
        self.wait_for(lambda s: re.search(r"IDX_ROW\s+10(?![\w*])", s), "IDX_ROW on the watch list")
        # A value that does not fit the type is refused with the reason.
        self.keys("f")
        self.type("TMR1.PT=banana")
        self.keys("Enter")
        self.wait_for(lambda s: "error: TMR1.PT: value 'banana' does not fit TIME" in s, "the bad literal")
        # The scan writes PT from the preset every time: forced, it keeps the
        # typed value; released, the preset's comes back.
        self.keys("f")
        self.type("TMR1.PT=T#300ms")
        self.keys("Enter")
        self.wait_for(lambda s: re.search(r"TMR1\.PT\s+T#0\.3s\*", s), "the forced value")
        self.keys("u")
        self.type("TMR1.PT")
        self.keys("Enter")
        self.wait_for(lambda s: re.search(r"TMR1\.PT\s+T#2s(?![\w*])", s), "the preset's value after the release")
        # Forcing a variable that nothing shows puts it on the watch list.
        self.keys("f")
        self.type("TMR3.PT=T#1s")
        self.keys("Enter")
        self.wait_for(lambda s: re.search(r"TMR3\.PT\s+T#1s\*", s), "a forced variable joining the list")
        self.keys("d")
        self.type("IDX_ROW")
        self.keys("Enter")
        screen = self.wait_for(lambda s: "no longer watching IDX_ROW" in s, "IDX_ROW leaving the list")
        self.assertNotIn("IDX_ROW  ", screen.split("Inputs")[0])
        self.keys("q")
        self.assertEqual(self.wait_for_exit(), 0)

    def test_inputs_show_what_the_controller_reads_in_each_mode(self):
        self.start("--force", "IN_09=TRUE", "--force", "IN_10=TRUE")
        # Every cell agreeing with INPUT_WORD is the check itself: a view that
        # showed the wrong source for a bit would never give such a screen.
        screen = self.wait_for(lambda s: "MODE 2   STATE " in s and whole_frame(s),
                               "mode 2 with every input cell agreeing with INPUT_WORD")
        cells = input_cells(screen)
        sources = {21: "OUT_07", 22: "TMR1_DONE", 23: "TMR2_DONE", 24: "TMR4_DONE", 25: "TMR3_DONE",
                   26: "TMR5_DONE", 27: "held", 28: "held"}
        self.assertEqual({bit: cells[bit][0] for bit in sources}, sources)
        # Bit 25 in mode 2 is TMR3's done cell: forcing it reaches INPUT_WORD.
        self.keys("2", "5", "Enter")
        screen = self.wait_for(lambda s: whole_frame(s) and input_word(s) >> 25 & 1, "bit 25 in INPUT_WORD")
        self.assertEqual(input_cells(screen)[25], ("TMR3_DONE", "TRUE", True))
        # The reset input, forced, brings mode 1, which writes nothing above
        # bit 20: bit 25 holds what mode 2 packed there, and the cell says so.
        self.keys("1", "3", "Enter")
        screen = self.wait_for(lambda s: "MODE 1   STATE 3 (16#00000008)" in s and whole_frame(s),
                               "mode 1 after the reset, every cell agreeing with INPUT_WORD")
        cells = input_cells(screen)
        self.assertEqual({bit: cells[bit][0] for bit in range(21, 29)}, {bit: "held" for bit in range(21, 29)})
        self.assertEqual(cells[25][1], "TRUE")
        self.keys("q")
        self.assertEqual(self.wait_for_exit(), 0)


    def test_variables_a_modbus_device_drives_are_marked(self):
        # Nothing listens on port 1: the binding is known from the file alone.
        mapping = self.write("io.json", json.dumps({
            "device": {"host": "127.0.0.1", "port": 1, "unit": 1, "poll_ms": 50, "timeout_ms": 200,
                       "backoff_max_ms": 2000},
            "inputs": [{"variable": "IN_05", "discrete_input": 5}],
            "outputs": [{"variable": "OUT_02", "coil": 2}]}))
        self.start("--io", mapping)
        # The first screens may come before the first snapshot, without values.
        screen = self.wait_for(lambda s: re.search(r"05 IN_05\s+FALSE M", s) and re.search(r"OUT_02 FALSE M", s),
                               "the bound input and output marked")
        self.assertNotRegex(screen, r"04 IN_04\s+TRUE\s+M")
        self.keys("q")
        self.assertEqual(self.wait_for_exit(), 0)

    def test_a_lost_device_shows_in_the_head_at_80_columns_in_whole_words_and_its_recovery(self):
        from modbus_device import Device
        device = Device().start()
        try:
            mapping = self.write("io.json", json.dumps({
                "device": {"host": "127.0.0.1", "port": device.port, "unit": 1, "poll_ms": 20, "timeout_ms": 300,
                           "backoff_max_ms": 500},
                "inputs": [{"variable": "IN_05", "discrete_input": 5}]}))
            self.start("--io", mapping)
            name = f"device 127.0.0.1:{device.port} unit 1: "
            self.wait_for(lambda s: name + "connected" in s and "polls/s" in s, "the device connected, with its rate")
            device.stop()
            screen = self.wait_for(lambda s: re.search(re.escape(name) + r"LOST since [\d.]+ s \([\d.]+ s ago\), \d+ errors?$",
                                                       s, re.M) and "  last error: " in s,
                                   "the device lost, since when, and its last error")
            rows = screen.split("\n")
            self.assertTrue(all(len(r) <= 80 for r in rows), screen)
            error = next(r for r in rows if r.startswith("  last error: "))
            # Cut at a word, if at all: a whole last word, or the mark of the cut.
            self.assertRegex(error.rstrip(), r"(connection lost|no reply|cannot connect|time-out)")
            self.assertRegex(error.rstrip(), r"(\w|\)|\.\.\.)$")
            # The log, a page down, wraps its lines at words instead of cutting them at the edge.
            self.keys("NPage")
            joined = lambda s: " ".join(r.strip() for r in s.split("\n"))
            screen = self.wait_for(lambda s: "bound inputs take their loss values, reconnecting" in joined(s),
                                   "the fault's whole log message")
            self.assertTrue(all(len(r) <= 80 for r in screen.split("\n")), screen)
            device.start()
            self.wait_for(lambda s: name + "connected" in s and "LOST" not in s, "the device connected again")
            self.keys("q")
            self.assertEqual(self.wait_for_exit(), 0)
        finally:
            if device.server is not None:
                device.stop()

class LineViewTerminalTest(TmuxTestCase):
    """The line view in a real terminal, on both targets: typed text and the
    tool's output never land on each other."""

    def test_typed_commands_and_output_keep_their_own_lines(self):
        # The native build draws the live view wherever it can; a dumb
        # terminal gets the line view. Under wine the line view is the one.
        self.start(size=(100, 30), env="" if ARGS.emulator else "TERM=dumb ")
        def last_row(screen):
            rows = [r.rstrip() for r in screen.split("\n") if r.strip()]
            return rows[-1] if rows else ""

        # The first change, complete once its last variable is shown.
        first = self.wait_for(lambda s: "tick 1 " in s and "TMR5_DONE=FALSE" in s, "the first change line",
                              timeout=60)
        first_row = next(r.rstrip() for r in first.split("\n") if "tick 1 " in r)
        self.type("force IN_09=TRUE")
        self.keys("Enter")
        self.wait_for(lambda s: "STATE 2 (16#00000004)" in s, "state 2 after the typed command")
        # Mode 2 starts TMR1, whose done cell changes by itself two seconds
        # later, while the next command is still being typed.
        self.type("force IN_10=TRUE")
        self.keys("Enter")
        self.wait_for(lambda s: "MODE 2  STATE 1" in s, "mode 2")
        self.type("rel")
        screen = self.wait_for(lambda s: "TMR1_DONE=TRUE" in s, "TMR1 done")
        rows = [r.rstrip() for r in screen.split("\n") if r.strip()]
        self.assertIn(first_row, rows, "an earlier line was written over")
        done_row = next(r for r in rows if "TMR1_DONE=TRUE" in r)
        self.assertRegex(done_row, r"^\s+\d+\.\d{3} s  tick \d+ ")
        # The typed lines stay where they were entered; the text being typed
        # stays below the newest output.
        screen = self.wait_for(lambda s: last_row(s) == "> rel", "the typed text below the output")
        rows = [r.rstrip() for r in screen.split("\n") if r.strip()]
        self.assertIn("> force IN_09=TRUE", rows)
        self.assertIn("> force IN_10=TRUE", rows)
        self.type("ease IN_09")
        self.keys("Enter")
        self.wait_for(lambda s: "host: release IN_09" in s, "the release typed in two parts")
        self.keys("C-d")
        self.assertEqual(self.wait_for_exit(timeout=60), 0)
        self.assertRegex(self.screen(), r"plc_host: stopped after \d+ scans")


class RealtimeTest(HostTestCase):
    def test_realtime_runs_the_scans_where_permitted(self):
        # Root (as CI runs) may use SCHED_FIFO on Linux; Windows only raises
        # priorities. Where the system refuses it, the refusal is the answer.
        result = run_host("--module", ARGS.module, "--realtime", "--priority", "50", "--period", "10", "--for", "1s",
                          "trace", "MODE", cwd=self.dir)
        if result.returncode != 0 and "is not permitted" in result.stderr:
            self.skipTest("this system does not permit SCHED_FIFO: " + result.stderr.strip())
        self.assertEqual(result.returncode, 0, result.stderr)
        # One row per snapshot after the header: the scans ran.
        self.assertGreater(len(result.stdout.splitlines()) - 1, 20, result.stdout[:300])
        if ARGS.emulator or not os.path.isdir("/proc/self/task"):
            return
        # The scheduling the system gave each thread, read back while the
        # tool runs: the module's scan thread (started from the real-time
        # thread) runs SCHED_FIFO at the priority asked for, the tool's own
        # main thread does not.
        proc = subprocess.Popen(host_command("--module", ARGS.module, "--realtime", "--priority", "50", "--period",
                                             "10", "--for", "20s", "trace", "MODE"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                cwd=self.dir)
        try:
            proc.stdout.readline()  # the header: the module has started
            proc.stdout.readline()  # a first row: it scans
            policies = {}
            for tid in os.listdir(f"/proc/{proc.pid}/task"):
                with open(f"/proc/{proc.pid}/task/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                # After the name: field 40 is rt_priority, 41 the policy.
                policies[int(tid)] = (int(fields[41 - 3]), int(fields[40 - 3]))
        finally:
            proc.kill()
            proc.communicate()
        sched_fifo = 1
        self.assertIn((sched_fifo, 50), policies.values(), policies)
        self.assertNotEqual(policies[proc.pid][0], sched_fifo, policies)

    def test_realtime_refused_says_what_to_grant(self):
        if ARGS.emulator or not shutil.which("setpriv"):
            self.skipTest("the refusal is Linux's, made without CAP_SYS_NICE and with no real-time limit")
        # Without CAP_SYS_NICE and with RLIMIT_RTPRIO at 0, SCHED_FIFO is refused.
        command = ["setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "--"] + host_command(
            "--module", ARGS.module, "--realtime", "--for", "1s", "run")
        result = subprocess.run(["bash", "-c", "ulimit -r 0 && exec \"$@\"", "bash"] + command,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, cwd=self.dir)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("plc_host: error: --realtime: SCHED_FIFO at priority 80 is not permitted", result.stderr)
        self.assertIn("ulimit -r 80", result.stderr)
        self.assertIn("CAP_SYS_NICE", result.stderr)
        self.assertNotIn("tick", result.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--pyeval-module", required=True)
    parser.add_argument("--incomplete-module", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--emulator", action="append", default=[],
                        help="a program that runs the tool (wine for the Windows build)")
    parser.add_argument("--embedded-python", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
