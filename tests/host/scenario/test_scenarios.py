#!/usr/bin/env python3
"""Scenarios that check results, the run's closing statistics, and the faults
of the host tool that used to pass silently: write errors, the launcher, the
period, and arguments that were not what they seemed.

Runs plc_host as a process like test_host.py, with its helpers and options:
natively, or, for the Windows build, under wine through --emulator.
"""
import os
import re
import resource
import signal
import subprocess
import sys
import time
import unittest

# The shared helpers (test_host.py, modbus_device.py, web_fixture.py) sit one
# folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_host as base  # noqa: E402
from test_host import HostTestCase, collapse, iec_int, read_csv, run_host  # noqa: E402

EXIT_BAD_INPUT = 2
EXIT_MODULE = 3
EXIT_CHECK_FAILED = 5
EXIT_WRITE_FAILED = 6

STATS = re.compile(r"^plc_host: scans (\d+), snapshots (\d+) \((\d+) missed\), "
                   r"period median ([\d.]+) ms, worst ([\d.]+) ms$", re.M)


def scenario_path(name):
    return os.path.join(base.ARGS.source_dir, "host", "scenario", "scenarios", name)


def stable_states(rows, least=2):
    """(MODE, STATE) pairs in order, leaving out those shown in fewer than
    `least` consecutive rows: a state that lasts one scan is a step on the way."""
    runs = []
    for r in rows:
        key = (iec_int(r["MODE"]), iec_int(r["STATE"]))
        if runs and runs[-1][0] == key:
            runs[-1][1] += 1
        else:
            runs.append([key, 1])
    return collapse([key for key, n in runs if n >= least])


class AcceptanceScenarioTest(HostTestCase):
    """The shipped walks check the controller's tables themselves."""

    def test_mode_2_walk_passes_every_check_at_the_default_period(self):
        out = self.path("walk.csv")
        result = run_host("--module", base.ARGS.module, "--scenario", scenario_path("mode2_walk.txt"), "trace",
                          "MODE", "STATE", "OUTPUT_WORD", "TMR1_START", "TMR1_DONE", "TMR1.ET", "--csv", out,
                          cwd=self.dir)
        self.assertCleanExit(result)
        self.assertRegex(result.stderr, r"mode2_walk\.txt: 20 checks passed\n")
        rows = read_csv(out)
        # What the trace saw agrees with what the scenario checked.
        self.assertEqual(stable_states(rows),
                         [(1, 0x1), (1, 0x2), (1, 0x4), (2, 0x1), (2, 0x2), (2, 0x2000), (2, 0x2), (2, 0x4),
                          (2, 0x8), (1, 0x4), (1, 0x1), (1, 0x8), (1, 0x1)])
        # TMR1 ran its full preset before state 1 moved on to state 13.
        started = next(float(r["host_time_s"]) for r in rows if r["TMR1_START"] == "TRUE")
        done = next(float(r["host_time_s"]) for r in rows if r["TMR1_DONE"] == "TRUE")
        self.assertGreaterEqual(done - started, 1.9)
        self.assertIn("T#2s", [r["TMR1.ET"] for r in rows])
        # Ticks rise by one per scan of 50 ms; a snapshot may be skipped, never repeated.
        ticks = [int(r["tick"]) for r in rows]
        self.assertTrue(all(b > a for a, b in zip(ticks, ticks[1:])))
        span = float(rows[-1]["host_time_s"]) - float(rows[0]["host_time_s"])
        self.assertAlmostEqual((ticks[-1] - ticks[0]) / span, 20.0, delta=5.0)
        # The closing statistics describe the same run.
        stats = STATS.search(result.stderr)
        self.assertIsNotNone(stats, result.stderr)
        scans, snapshots, missed, median, worst = stats.groups()
        self.assertEqual(int(snapshots), len(rows))
        self.assertGreaterEqual(int(scans), ticks[-1])
        self.assertEqual(int(missed), ticks[-1] - ticks[0] + 1 - len(rows))
        self.assertAlmostEqual(float(median), 50.0, delta=10.0)
        self.assertGreaterEqual(float(worst), float(median))

    def test_mode_4_walk_passes_every_check(self):
        result = run_host("--module", base.ARGS.module, "--period", 10, "--scenario", scenario_path("mode4_walk.txt"),
                          "trace", "MODE", "STATE", cwd=self.dir)
        self.assertCleanExit(result)
        self.assertRegex(result.stderr, r"mode4_walk\.txt: 28 checks passed\n")
        rows = [dict(zip(["tick", "host_time_s", "MODE", "STATE"], l.split(",")))
                for l in result.stdout.splitlines()[1:]]
        states = stable_states(rows)
        self.assertEqual(states[:13], [(1, 0x1), (1, 0x2), (1, 0x4), (4, 0x1), (4, 0x2), (4, 0x4), (4, 0x8),
                                       (4, 0x10), (4, 0x8000), (4, 0x10), (4, 0x20), (4, 0x40), (1, 0x4)])
        self.assertEqual(states[-3:], [(4, 0x400), (1, 0x8), (1, 0x4)])

    def test_a_wrong_expect_fails_the_run_with_its_own_code_and_names_its_line(self):
        with open(scenario_path("mode4_walk.txt")) as f:
            lines = f.read().split("\n")
        number = lines.index("expect OUT_02=TRUE") + 1
        lines[number - 1] = "expect OUT_02=FALSE"
        wrong = self.write("wrong.txt", "\n".join(lines))
        out = self.path("wrong.csv")
        started = time.monotonic()
        result = run_host("--module", base.ARGS.module, "--period", 10, "--scenario", wrong, "trace", "STATE",
                          "--csv", out, cwd=self.dir)
        self.assertEqual(result.returncode, EXIT_CHECK_FAILED, result.stderr)
        self.assertIn(f"wrong.txt:{number}: check failed: expect OUT_02=FALSE\n", result.stderr)
        self.assertIn("    OUT_02 = TRUE  (expected FALSE)\n", result.stderr)
        self.assertRegex(result.stderr, rf"wrong\.txt: check failed at line {number} \(\d+ of 28 checks passed")
        self.assertNotIn("Sanitizer", result.stderr)
        # The run stopped there, cleanly: the trace ends in state 4 and the
        # statistics of a stopped module follow.
        rows = read_csv(out)
        self.assertEqual(iec_int(rows[-1]["STATE"]), 0x10)
        self.assertRegex(result.stderr, STATS)
        self.assertLess(time.monotonic() - started, 30)

    def test_a_wait_that_never_holds_reports_what_it_saw(self):
        # The log command traces nothing of its own: the run watches what the
        # checks name.
        scenario = self.write("stuck.txt", "\n".join([
            "at 0.1s force IN_04=FALSE IN_09=TRUE",
            "wait MODE=1 STATE=16#00000004 within 300ms",
            "after 5s stop", ""]))
        result = run_host("--module", base.ARGS.module, "--period", 10, "--scenario", scenario, "log", cwd=self.dir)
        self.assertEqual(result.returncode, EXIT_CHECK_FAILED, result.stderr)
        self.assertIn("stuck.txt:2: check failed: wait MODE=1 STATE=16#00000004 within 300ms\n"
                      "  no snapshot met every condition within 0.3 s; the newest one:\n", result.stderr)
        self.assertIn("    MODE = 16#01  (as expected)\n    STATE = 16#00000002  (expected 16#00000004)\n",
                      result.stderr)
        self.assertIn("  values seen while waiting, oldest first:\n    MODE: 16#01\n    STATE: 16#00000002\n",
                      result.stderr)
        self.assertIn("host: force IN_04=FALSE force IN_09=TRUE", result.stdout)

    def test_an_expect_right_after_a_force_sees_it_and_steps_follow_a_wait(self):
        # An expect right after a force sees a scan that ran with it: the
        # inputs it packed and the transition it led to (the inputs hold each
        # state). The step after a wait is timed from the moment it was met.
        scenario = self.write("next.txt", "\n".join([
            "at 0.2s force IN_04=FALSE IN_09=TRUE",
            "expect STATE=16#00000002 INPUT_WORD=16#00000205",
            "after 0s force IN_04=TRUE",
            "expect STATE=16#00000004 INPUT_WORD=16#00000215",
            "at 0.25s force IN_10=TRUE",
            "wait MODE=2 within 1s",
            "after 300ms stop", ""]))
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                result = run_host("--module", base.ARGS.module, "--period", 10, "--scenario", scenario, "trace",
                                  "MODE", cwd=self.dir)
                self.assertCleanExit(result)
                self.assertIn("next.txt: 3 checks passed", result.stderr)
                rows = result.stdout.splitlines()[1:]
                in_mode_2 = [float(r.split(",")[1]) for r in rows if r.endswith(",16#02")]
                self.assertGreaterEqual(in_mode_2[-1] - in_mode_2[0], 0.2)

    def test_comparisons_wait_for_a_timer_and_a_failed_one_says_what_it_wanted(self):
        # Mode 2 starts TMR1: a wait for its elapsed time to pass 0.5 s, a
        # range, then a comparison that cannot hold, with the usual message
        # and exit code.
        scenario = self.write("compare.txt", "\n".join([
            "at 0.1s force IN_09=TRUE IN_10=TRUE",
            "wait MODE=2 TMR1.ET >= T#0.5s within 3s",
            "expect TMR1.ET in T#0.5s..T#2s MODE<>1 OUTPUT_REST=0.0+-0.5",
            "expect TMR1.ET<T#0.2s",
            "after 5s stop", ""]))
        result = run_host("--module", base.ARGS.module, "--period", 10, "--scenario", scenario, "log", cwd=self.dir)
        self.assertEqual(result.returncode, EXIT_CHECK_FAILED, result.stderr)
        self.assertIn("compare.txt:4: check failed: expect TMR1.ET<T#0.2s\n  the snapshot does not match\n",
                      result.stderr)
        self.assertRegex(result.stderr, r"    TMR1\.ET = T#0\.\d+s  \(expected < T#0\.2s\)\n")
        self.assertIn("compare.txt: check failed at line 4 (2 of 3 checks passed before it)", result.stderr)

    def test_a_run_that_ends_before_its_checks_fails(self):
        scenario = self.write("late.txt", "at 0.1s force IN_09=TRUE\nwait MODE=2 within 10s\n")
        result = run_host("--module", base.ARGS.module, "--period", 10, "--for", "0.4s", "--scenario", scenario,
                          "trace", "MODE", cwd=self.dir)
        self.assertEqual(result.returncode, EXIT_CHECK_FAILED, result.stderr)
        self.assertIn("late.txt: 0 of 1 checks passed; the run ended at line 2 before the others", result.stderr)

    def test_malformed_checks_are_refused_with_file_and_line(self):
        cases = [
            ("wait MODE=2\n", "1: wait needs NAME=VALUE... and a limit at the end: 'within TIME'"),
            ("wait MODE=2 within soon\n", "1: within: 'soon' is not a duration"),
            ("wait within 1s\n", "1: wait needs at least one NAME=VALUE"),
            ("at 1s expect\n", "1: expect needs at least one NAME=VALUE"),
            ("\nexpect MODE=300\n", "2: MODE: value '300' does not fit BYTE: above 255"),
            ("after 1s wait NOPE=1 within 1s\n", "1: unknown variable 'NOPE'"),
            ("expect STATE\n", "1: expected NAME=VALUE, got 'STATE'"),
            ("at 2s expect MODE=1\nat 1s expect MODE=1\n", "2: time 1s lies before the previous step"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                path = self.write("bad.txt", text)
                result = run_host("--module", base.ARGS.module, "--scenario", path, "trace", "MODE", cwd=self.dir)
                self.assertEqual(result.returncode, EXIT_BAD_INPUT, result.stderr)
                self.assertIn("bad.txt:" + message, result.stderr)
                self.assertEqual(result.stdout, "")


class FaultTest(HostTestCase):
    """Faults that used to go unreported, each checked where it showed."""

    def full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("this system has no /dev/full")
        return "/dev/full"

    def test_write_errors_are_reported_with_the_name_and_the_reason(self):
        full = self.full_device()
        unmade = self.path(os.path.join("no_such_folder", "out.csv"))
        m = ["--module", base.ARGS.module, "--period", 10, "--for", "0.3s", "--force", "IN_09=TRUE"]
        space, missing = r"\S.*space", "No such file or directory"
        cases = [
            # (arguments, standard output to /dev/full, the output named in the message, the system's reason)
            (m + ["trace", "MODE", "--csv", full], False, f"cannot write the CSV file '{full}': ", space),
            (m + ["trace", "MODE", "--csv", unmade], False, f"cannot write the CSV file '{unmade}': ", missing),
            (m + ["trace", "MODE"], True, "cannot write standard output: ", space),
            (m + ["log"], True, "cannot write standard output: ", space),
            # Standard input is no terminal, so run shows its line view.
            (m + ["run"], True, "cannot write standard output: ", space),
            (["--module", base.ARGS.module, "vars"], True, "cannot write standard output: ", space),
        ]
        for args, to_full, named, reason in cases:
            with self.subTest(args=" ".join(str(a) for a in args[2:]), stdout_full=to_full):
                with open(full, "w") as sink:
                    result = subprocess.run(base.host_command(*args), stdin=subprocess.DEVNULL,
                                            stdout=sink if to_full else subprocess.PIPE, stderr=subprocess.PIPE,
                                            text=True, timeout=60, cwd=self.dir)
                self.assertEqual(result.returncode, EXIT_WRITE_FAILED, result.stderr)
                self.assertRegex(result.stderr, re.escape("plc_host: error: " + named) + reason, "the system's reason")
                self.assertEqual(result.stderr.count("plc_host: error:"), 1, "one message")
                self.assertNotIn("Sanitizer", result.stderr)
                if full in args:
                    self.assertIn(f"plc_host: 0 rows written to {full}", result.stderr)
                if unmade in args:
                    self.assertNotIn("plc_host: scans", result.stderr, "the module must not run")

    def test_the_row_count_is_the_number_of_complete_rows_in_a_file_cut_short(self):
        if base.ARGS.emulator:
            self.skipTest("the file size limit is a POSIX resource limit")
        out = self.path("cut.csv")

        def limit_file_size():
            # Writes past 2 KiB fail (EFBIG) instead of raising SIGXFSZ.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))

        result = subprocess.run(base.host_command("--module", base.ARGS.module, "--period", 10, "--for", "1s",
                                                  "trace", "MODE", "STATE", "TMR1.ET", "--csv", out),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                                cwd=self.dir, preexec_fn=limit_file_size)
        self.assertEqual(result.returncode, EXIT_WRITE_FAILED, result.stderr)
        self.assertIn(f"cannot write the CSV file '{out}': File too large", result.stderr)
        with open(out, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 2048)
        complete_rows = data.count(b"\n") - 1  # less the header
        self.assertGreater(complete_rows, 10)
        self.assertIn(f"plc_host: {complete_rows} rows written to {out}", result.stderr)

    def test_a_reader_that_quits_ends_the_run_quietly(self):
        proc = subprocess.Popen(base.host_command("--module", base.ARGS.module, "--period", 10, "--for", "20s",
                                                  "trace", "MODE"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=self.dir)
        proc.stdout.readline()
        proc.stdout.readline()
        proc.stdout.close()
        started = time.monotonic()
        stderr = proc.communicate(timeout=60)[1].decode()
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertNotIn("error", stderr)
        self.assertLess(time.monotonic() - started, 15)

    def test_arguments_that_are_not_what_they_seem_are_refused(self):
        missing = self.path("missing.so")
        m = ["--module", base.ARGS.module]
        cases = [
            (m + ["--period", "2.5", "vars"], EXIT_BAD_INPUT,
             "--period 2.5: the scan timer runs in whole milliseconds; give a whole number such as 2 or 3"),
            (m + ["--period", "nan", "vars"], EXIT_BAD_INPUT, "--period 'nan' is not a number of milliseconds"),
            (m + ["--period", "inf", "vars"], EXIT_BAD_INPUT, "--period 'inf' is not a number of milliseconds"),
            (m + ["--period", "0", "vars"], EXIT_BAD_INPUT, "--period 0 lies outside 1 to 3600000 ms"),
            (m + ["--scenario", self.dir, "trace", "MODE"], EXIT_BAD_INPUT, "cannot open the scenario"),
            (["--module", missing, "vars"], EXIT_MODULE, f"cannot load the module '{missing}'"),
            (["--module", base.ARGS.incomplete_module, "vars"], EXIT_MODULE, "does not export 'suspendDebug'"),
        ]
        for args, code, message in cases:
            with self.subTest(args=" ".join(args)):
                result = run_host(*args, timeout=60, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "", "nothing is listed or traced")
        # A whole period given with a fraction of zero is still a whole period.
        result = run_host("--module", base.ARGS.pyeval_module, "--period", "4.0", "--for", "0.2s", "trace",
                          "PERIOD_NS", cwd=self.dir)
        self.assertCleanExit(result)
        self.assertEqual(set(result.stdout.splitlines()[1:][0].split(",")[2:]), {"4000000"})

    def test_log_without_follow_runs_until_the_scenarios_stop(self):
        scenario = self.write("s.txt", "at 0.2s force IN_09=TRUE\nat 1.5s force IN_10=TRUE\nat 1.7s stop\n")
        started = time.monotonic()
        result = run_host("--module", base.ARGS.module, "--period", 10, "--scenario", scenario, "log", cwd=self.dir)
        self.assertCleanExit(result)
        self.assertEqual([l.split("  ")[-1] for l in result.stdout.splitlines()],
                         ["host: force IN_09=TRUE", "host: force IN_10=TRUE"])
        self.assertLess(time.monotonic() - started, 30)


class LauncherTest(HostTestCase):
    """scripts/run.sh, with a stand-in cmake: the real build is the test
    suite's own, and a failing one is easier to fake than to make."""

    def setUp(self):
        super().setUp()
        root = os.path.realpath(base.ARGS.source_dir)
        build_dir = os.path.dirname(os.path.dirname(os.path.realpath(base.ARGS.host)))
        if os.path.dirname(build_dir) != os.path.join(root, "build"):
            self.skipTest("the tool under test is not in a preset's build directory")
        self.preset = os.path.basename(build_dir)
        self.script = os.path.join(root, "scripts", "run.sh")
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$*\" in\n"
                    "  *--build*) if [ -n \"$FAKE_BUILD_FAILS\" ]; then\n"
                    "      echo 'FAILED: host/main.cpp.o'\n"
                    "      echo \"host/main.cpp:12:5: error: expected ';' before 'return'\"\n"
                    "      exit 1\n"
                    "    fi\n"
                    "    echo '[1/1] Linking CXX executable host/plc_host' ;;\n"
                    "esac\n"
                    "exit 0\n")
        os.chmod(os.path.join(bin_dir, "cmake"), 0o755)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], PLC_RUN_PRESET=self.preset)

    def launch(self, *args, **env):
        return subprocess.run(["bash", self.script, *[str(a) for a in args]], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120, cwd=self.dir, env=dict(self.env, **env))

    def test_relative_paths_mean_what_the_caller_typed_and_the_build_shows_its_progress(self):
        self.write("walk.txt", "at 0.1s force IN_09=TRUE\nat 0.3s stop\n")
        result = self.launch("--module", os.path.relpath(base.ARGS.module, self.dir), "--period", 10,
                             "--scenario", "walk.txt", "trace", "IN_09", "--csv", "out.csv")
        self.assertCleanExit(result)
        self.assertIn("[1/1] Linking CXX executable host/plc_host", result.stderr)
        rows = read_csv(self.path("out.csv"))
        self.assertEqual(rows[-1]["IN_09"], "TRUE")

    def test_a_failed_build_shows_the_compilers_errors_and_exits_non_zero(self):
        result = self.launch("vars", FAKE_BUILD_FAILS="1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("host/main.cpp:12:5: error: expected ';' before 'return'", result.stderr)
        self.assertIn("run.sh: the build failed", result.stderr)
        self.assertEqual(result.stdout, "", "the tool must not run")


if __name__ == "__main__":
    base.main()
