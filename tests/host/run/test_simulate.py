#!/usr/bin/env python3
"""Simulated runs of plc_host (--simulate): the scans in virtual time.

Like test_host.py, every test starts the tool as a separate process, natively
or, for the Windows build, under wine. The expected trace of the timers
scenario is kept in sim/timers.csv, so the native and the Windows tool are
both compared with the same bytes.
"""
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest
from decimal import Decimal

# The shared helpers (test_host.py, modbus_device.py, web_fixture.py) sit one
# folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_host  # noqa: E402
from test_host import HostTestCase, collapse, iec_int, read_csv, run_host  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TIMERS_SCENARIO = os.path.join(HERE, "sim", "timers.txt")
TIMERS_GOLDEN = os.path.join(HERE, "sim", "timers.csv")
RELATIVE_SCENARIO = os.path.join(HERE, "sim", "relative_steps.txt")
RELATIVE_GOLDEN = os.path.join(HERE, "sim", "relative_steps.out")
TIMERS_TRACE = ["MODE", "STATE", "INPUT_WORD", "OUTPUT_WORD", "TMR1_START", "TMR1.Q", "TMR1.ET",
                "TMR1.START_STAMP", "TMR3.ET", "TMR5.Q"]
DEFAULT_EPOCH = Decimal(946684800)  # 2000-01-01 00:00:00 UTC


def args():
    return test_host.ARGS


def seconds(time_literal):
    """T#946684801.1s -> Decimal('946684801.1'); the tool writes every TIME in seconds."""
    assert time_literal.startswith("T#") and time_literal.endswith("s"), time_literal
    return Decimal(time_literal[2:-1])


def simulated_report(stderr):
    """(scans, virtual seconds, real seconds) of the tool's closing report."""
    m = re.search(r"simulated (\d+) scans, (\d+\.\d{3}) s of virtual time, in (\d+\.\d{3}) s", stderr)
    assert m, stderr
    return int(m.group(1)), Decimal(m.group(2)), float(m.group(3))


class SimTestCase(HostTestCase):
    def simulate(self, *options, trace=None, csv_name="trace.csv", timeout=120):
        """Runs a simulated command; with trace, returns the CSV file's path too.

        A run still going after timeout seconds of real time fails the test.
        """
        command = ["--module", args().module, "--simulate", *options]
        out = None
        if trace:
            out = self.path(csv_name)
            command += ["trace", *trace, "--csv", out]
        try:
            result = run_host(*command, timeout=timeout, cwd=self.dir)
        except subprocess.TimeoutExpired:
            self.fail(f"still running after {timeout} s of real time: {' '.join(map(str, command))}")
        return result, out

    def simulate_on_terminal(self, *options, timeout):
        """Runs a simulated command with its standard output on a pseudo-terminal
        (standard input from the null device); returns what a run_host call does."""
        import pty
        command = test_host.host_command("--module", args().module, "--simulate", *options)
        master, slave = pty.openpty()
        shown = []

        def drain():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # every writer is gone
                    return
                if not data:
                    return
                shown.append(data)

        reader = threading.Thread(target=drain, daemon=True)
        try:
            with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
                                  text=True, cwd=self.dir) as process:
                os.close(slave)
                slave = None
                reader.start()
                try:
                    _, err = process.communicate(timeout=timeout)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.communicate()
                    self.fail(f"still running after {timeout} s of real time: {' '.join(command)}")
            reader.join(10)
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        return subprocess.CompletedProcess(command, process.returncode, b"".join(shown).decode(errors="replace"), err)


class DeterminismTest(SimTestCase):
    def test_a_scenario_with_timers_gives_the_same_bytes_every_run_and_on_every_target(self):
        runs = []
        for n in range(2):
            result, out = self.simulate("--scenario", TIMERS_SCENARIO, trace=TIMERS_TRACE, csv_name=f"{n}.csv")
            self.assertCleanExit(result)
            with open(out, "rb") as f:
                runs.append(f.read())
        self.assertEqual(runs[0], runs[1])
        with open(TIMERS_GOLDEN, "rb") as f:
            golden = f.read()
        if runs[0] != golden:
            got, want = runs[0].decode().splitlines(), golden.decode().splitlines()
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            self.fail(f"the trace differs from {TIMERS_GOLDEN} at line {first + 1}:\n"
                      f"  got  {got[first] if first < len(got) else '(end)'}\n"
                      f"  want {want[first] if first < len(want) else '(end)'}")

    def test_relative_steps_at_fractional_times_give_the_same_bytes_on_every_target(self):
        # The trace goes to standard output, whose bytes (the line ends among
        # them) must be those of the native tool on the Windows build too.
        got = b""
        for period in (7, 20, 50):
            command = test_host.host_command("--module", args().module, "--simulate", "--period", period,
                                             "--scenario", RELATIVE_SCENARIO, "trace", "INPUT_WORD", "MODE", "STATE")
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                    cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            got += b"--period %d\n" % period + result.stdout
        with open(RELATIVE_GOLDEN, "rb") as f:
            want = f.read()
        self.assertNotIn(b"\r", got, "every line ends with LF alone")
        if got != want:
            got_lines, want_lines = got.decode().splitlines(), want.decode().splitlines()
            first = next((i for i, (a, b) in enumerate(zip(got_lines, want_lines)) if a != b),
                         min(len(got_lines), len(want_lines)))
            self.fail(f"the traces differ from {RELATIVE_GOLDEN} at line {first + 1}:\n"
                      f"  got  {got_lines[first] if first < len(got_lines) else '(end)'}\n"
                      f"  want {want_lines[first] if first < len(want_lines) else '(end)'}")

    def test_every_scan_is_one_base_period_of_virtual_time_and_stamps_the_timers(self):
        result, out = self.simulate("--period", 20, "--epoch", "2024-02-29T23:59:59Z", "--scenario",
                                    TIMERS_SCENARIO, trace=["TMR1.SCAN_NOW", "TMR1.IN", "TMR1.Q", "TMR1.ET",
                                                            "TMR1.START_STAMP"])
        self.assertCleanExit(result)
        rows = read_csv(out)
        epoch = Decimal(1709251199)
        # No scan is skipped and none runs on the module's own thread: the
        # ticks count 1, 2, 3 ... and each is 20 ms of virtual time, which is
        # also the __CURRENT_TIME that the timers read.
        self.assertEqual([int(r["tick"]) for r in rows], list(range(1, len(rows) + 1)))
        self.assertEqual(len(rows), 400)  # the scenario stops at 8 s
        for r in rows:
            self.assertEqual(Decimal(r["virtual_time_s"]), Decimal(r["tick"]) * Decimal("0.020"))
            self.assertEqual(seconds(r["TMR1.SCAN_NOW"]), epoch + Decimal(r["virtual_time_s"]))
        # The 2 s preset elapses exactly: Q first shows in the first scan
        # whose virtual time is at least 2 s after the scan that started it.
        start = next(i for i, r in enumerate(rows) if r["TMR1.IN"] == "TRUE")
        self.assertEqual(seconds(rows[start]["TMR1.START_STAMP"]), seconds(rows[start]["TMR1.SCAN_NOW"]))
        done = next(i for i, r in enumerate(rows) if r["TMR1.Q"] == "TRUE")
        elapsed = [seconds(rows[i]["TMR1.SCAN_NOW"]) - seconds(rows[start]["TMR1.SCAN_NOW"]) for i in (done - 1, done)]
        self.assertEqual(elapsed, [Decimal("1.98"), Decimal("2.00")])
        self.assertEqual([rows[done - 1]["TMR1.ET"], rows[done]["TMR1.ET"]], ["T#1.98s", "T#2s"])

    def test_a_step_acts_from_the_first_scan_after_its_time(self):
        # IN_13 is the reset input: mode 1, state 3 from the scan that reads it.
        scenario = self.write("reset.txt", "at 0.5s force IN_09=TRUE\nat 1s force IN_10=TRUE\n"
                                            "at 2.5s force IN_13=TRUE\n")
        result, out = self.simulate("--for", "3s", "--scenario", scenario, trace=["MODE", "STATE", "IN_13"])
        self.assertCleanExit(result)
        rows = {r["virtual_time_s"]: r for r in read_csv(out)}
        self.assertEqual(len(rows), 60)
        self.assertEqual((rows["1.000"]["MODE"], rows["1.050"]["MODE"]), ("16#01", "16#02"))
        self.assertEqual((rows["2.500"]["IN_13"], rows["2.550"]["IN_13"]), ("FALSE", "TRUE"))
        self.assertEqual((iec_int(rows["2.550"]["MODE"]), iec_int(rows["2.550"]["STATE"])), (1, 0x8))


class LongRunTest(SimTestCase):
    def test_one_hour_of_plant_time_runs_to_its_end(self):
        scenario = self.write("hour.txt", "at 0.5s force IN_09=TRUE\nat 1s force IN_10=TRUE\n"
                                           "at 59m59.5s force IN_13=TRUE\n")
        result, out = self.simulate("--for", "1h", "--scenario", scenario, trace=["MODE", "STATE"], timeout=280)
        self.assertCleanExit(result)
        rows = read_csv(out)
        self.assertEqual(len(rows), 72000)
        self.assertEqual((rows[-1]["tick"], rows[-1]["virtual_time_s"]), ("72000", "3600.000"))
        self.assertEqual(collapse([iec_int(r["MODE"]) for r in rows]), [1, 2, 1])
        self.assertEqual(rows[-11]["MODE"], "16#02")  # 3599.500 s, before the reset
        self.assertEqual((rows[-10]["MODE"], rows[-10]["STATE"]), ("16#01", "16#00000008"))
        self.assertRegex(result.stderr, r"simulated 72000 scans, 3600\.000 s of virtual time")


class RealTimeAgreementTest(SimTestCase):
    def test_the_mode_2_walk_takes_the_same_states_in_real_and_virtual_time(self):
        walk = os.path.join(args().source_dir, "host", "scenario", "scenarios", "mode2_walk.txt")
        sequences = []
        for simulated in (False, True):
            out = self.path(f"walk_{simulated}.csv")
            command = ["--module", args().module, "--scenario", walk]
            if simulated:
                command.append("--simulate")
            result = run_host(*command, "trace", "MODE", "STATE", "--csv", out, cwd=self.dir)
            self.assertCleanExit(result)
            sequences.append(collapse([(iec_int(r["MODE"]), iec_int(r["STATE"])) for r in read_csv(out)]))
        self.assertEqual(sequences[0], sequences[1])
        self.assertIn((2, 0x2000), sequences[1])  # the walk went through the timer state


class LineViewTest(SimTestCase):
    def test_run_without_a_terminal_prints_each_change_at_its_virtual_time(self):
        # IN_09 at 0.5 s walks mode 1 to state 2, IN_10 at 1 s switches to
        # mode 2, whose 2 s timer then leads to state 13: each step shows in the
        # line of the first scan after its time, four virtual seconds in all.
        scenario = self.write("walk.txt", "at 0.5s force IN_09=TRUE\nat 1s force IN_10=TRUE\n")
        result, _ = self.simulate("--for", "4s", "--scenario", scenario, "run", timeout=60)
        self.assertCleanExit(result)
        lines = result.stdout.splitlines()
        change = re.compile(r"^ *(\d+\.\d{3}) s  tick (\d+) +MODE (\d+)  STATE (\d+) \(16#[0-9A-F]{8}\)  \| ")
        changes = [change.match(l) for l in lines if " tick " in l and "|" in l]
        self.assertTrue(all(changes), result.stdout)
        for m in changes:
            self.assertEqual(Decimal(m.group(1)), int(m.group(2)) * Decimal("0.050"), m.group(0))
        steps = {}
        for m in changes:
            steps.setdefault((int(m.group(3)), int(m.group(4))), m.group(1))
        self.assertEqual(list(steps.items()), [((1, 0), "0.050"), ((1, 1), "0.550"), ((1, 2), "0.600"),
                                               ((2, 1), "1.050"), ((2, 13), "3.150")])
        self.assertEqual([l for l in lines if l.startswith("log ")], [
            "log [2] tick 10  2000-01-01 00:00:00.500Z  host: force IN_09=TRUE",
            "log [2] tick 20  2000-01-01 00:00:01.000Z  host: force IN_10=TRUE",
        ])
        # 80 scans of 50 ms, and the module's own last scan at the stop.
        self.assertRegex(result.stderr, r"(?m)^plc_host: stopped after 81 scans ")
        self.assertEqual(simulated_report(result.stderr)[:2], (80, Decimal("4.000")))


class SpeedTest(SimTestCase):
    def test_a_set_speed_paces_virtual_time_against_real_time(self):
        # Two virtual seconds at four times real time take at least half a
        # second; only the lower bound is checked, the machine may be slow.
        began = time.monotonic()
        result, out = self.simulate("--speed", "4", "--for", "2s", trace=["MODE"])
        took = time.monotonic() - began
        self.assertCleanExit(result)
        # In all that time the module's own scan thread made no scan: the
        # tool's scans are the only ones, counted 1 to 40.
        self.assertEqual([int(r["tick"]) for r in read_csv(out)], list(range(1, 41)))
        self.assertGreaterEqual(took, 0.45)


class DefaultSpeedTest(SimTestCase):
    def test_without_speed_a_run_goes_at_max_unless_its_output_is_a_terminal(self):
        # At max an hour of virtual time (3,600 scans of one second) ends in
        # seconds; the minute allowed is only a bound of "not real time", with
        # room for a loaded machine and wine. On a terminal the run goes at real
        # speed: its second of virtual time takes a second by the tool's own
        # clock, from its first scan to its last.
        csv = self.path("trace.csv")
        cases = [
            # (standard output, command, paced at real speed)
            ("pipe", ["run"], False),
            ("pipe", ["trace", "MODE"], False),
            ("terminal", ["trace", "MODE", "--csv", csv], False),  # the output is the file
            ("terminal", ["trace", "MODE"], True),
            ("terminal", ["run"], True),
        ]
        for stdout, command, paced in cases:
            with self.subTest(stdout=stdout, command=command[:2]):
                length = ["--for", "1s"] if paced else ["--for", "1h", "--period", 1000]
                if stdout == "terminal":
                    result = self.simulate_on_terminal(*length, *command, timeout=60)
                else:
                    result, _ = self.simulate(*length, *command, timeout=60)
                self.assertCleanExit(result)
                scans, virtual, real = simulated_report(result.stderr)
                if paced:
                    self.assertEqual((scans, virtual), (20, Decimal("1.000")))
                    self.assertGreaterEqual(real, 0.95)
                else:
                    self.assertEqual((scans, virtual), (3600, Decimal("3600.000")))


class LogTest(SimTestCase):
    def test_log_messages_carry_the_virtual_time_of_their_scan(self):
        scenario = self.write("s.txt", "at 1s force IN_10=TRUE\n")
        result, _ = self.simulate("--epoch", "2020-02-29T12:00:00Z", "--for", "2s", "--force", "IN_09=TRUE",
                                  "--scenario", scenario, "log")
        self.assertCleanExit(result)
        # The first force is registered before the first scan (tick 0), the
        # second after the scan at 1 s (tick 20).
        self.assertEqual(result.stdout.splitlines(), [
            "[2] tick 0  2020-02-29 12:00:00.000Z  host: force IN_09=TRUE",
            "[2] tick 20  2020-02-29 12:00:01.000Z  host: force IN_10=TRUE",
        ])


class PythonServiceTest(SimTestCase):
    def test_requests_are_answered_in_a_paced_simulation(self):
        # The service answers on its own thread as in real time, so the
        # simulation runs at real speed here (see docs/simulation.md).
        scenario = self.write("py.txt", "at 0s force PY.COMMAND='6*7' PY.REQ=TRUE\nat 0.5s stop\n")
        out = self.path("py.csv")
        result = run_host("--module", args().pyeval_module, "--simulate", "--speed", "1", "--period", 10,
                          "--scenario", scenario, "trace", "PY.DONE", "PY.ANSWER", "--csv", out, cwd=self.dir)
        self.assertCleanExit(result)
        answers = collapse([r["PY.ANSWER"] for r in read_csv(out) if r["PY.DONE"] == "TRUE"])
        self.assertEqual(answers, ["'42'"] if args().embedded_python else ["''"])


class DeviceBindingTest(SimTestCase):
    def test_a_modbus_device_is_bound_only_with_io_realtime_and_then_drives_the_run(self):
        from modbus_device import Device  # pymodbus, for Debian's own Python
        device = Device().start()
        self.addCleanup(device.stop)
        for address in (0, 2, 4, 9):  # the controller's initial inputs, and IN_09
            device.set_discrete_input(address, True)
        with open(os.path.join(args().source_dir, "host", "io", "remote_io_example.json")) as f:
            mapping = json.load(f)
        mapping["device"].update(port=device.port, poll_ms=10)
        io = self.write("io.json", json.dumps(mapping))

        refused, _ = self.simulate("--io", io, "--for", "1s", trace=["MODE"])
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("--io binds a real Modbus device, which does not run in virtual time: add --io-realtime",
                      refused.stderr)
        # Bound anyway, the device's IN_09 walks mode 1 to state 2 in a run
        # paced at real speed, and the state's output reaches the device.
        result, out = self.simulate("--speed", "1", "--io", io, "--io-realtime", "--for", "3s",
                                    trace=["STATE", "IN_09", "OUT_06"])
        self.assertCleanExit(result)
        last = read_csv(out)[-1]
        self.assertEqual((last["IN_09"], last["STATE"], last["OUT_06"]), ("TRUE", "16#00000004", "TRUE"))
        self.assertTrue(device.coil(6))


class ScenarioChecksTest(SimTestCase):
    def test_the_acceptance_walks_pass_their_checks_in_virtual_time(self):
        for walk in ("mode2_walk.txt", "mode4_walk.txt"):
            with self.subTest(walk=walk):
                path = os.path.join(args().source_dir, "host", "scenario", "scenarios", walk)
                result, _ = self.simulate("--scenario", path, trace=["MODE", "STATE"], csv_name=walk + ".csv")
                self.assertCleanExit(result)
                self.assertRegex(result.stderr, r"\d+ checks passed")

    def test_a_wait_met_exactly_at_its_limit_passes(self):
        # The force is made after the scan at 0.5 s; STATE first shows state 2
        # in the snapshot of the scan at 0.6 s, exactly 100 ms after the wait
        # began (see test_run_without_a_terminal_prints_each_change_...).
        for within, code in (("100ms", 0), ("99ms", 5)):
            with self.subTest(within=within):
                scenario = self.write(f"limit_{within}.txt", "at 0.5s force IN_09=TRUE\n"
                                                             f"wait STATE=16#4 within {within}\nafter 0.1s stop\n")
                result, _ = self.simulate("--scenario", scenario, trace=["STATE"], csv_name=f"{within}.csv")
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn("1 checks passed" if code == 0 else "check failed at line 2", result.stderr)

    def test_a_wait_that_can_never_hold_fails_at_its_time_in_virtual_time(self):
        # The wait starts at 0.5 s, with the force before it; an hour later
        # in virtual time, well under a second later in real time, it fails.
        # Two minutes of real time is a bound of "virtual, not real", with room
        # for a loaded machine and wine, not a measure of speed.
        scenario = self.write("never.txt", "at 0.5s force IN_09=TRUE\nwait MODE=4 within 1h\n")
        result, out = self.simulate("--for", "2h", "--scenario", scenario, trace=["MODE"], timeout=120)
        self.assertEqual(result.returncode, 5, result.stderr)
        self.assertIn("never.txt:2: check failed: wait MODE=4 within 1h", result.stderr)
        self.assertEqual(read_csv(out)[-1]["virtual_time_s"], "3600.550")


class ServeTest(SimTestCase):
    def test_the_web_monitor_shows_virtual_time_paced_by_the_speed(self):
        import web_fixture
        web_fixture.ARGS = args()
        began = time.monotonic()
        served = web_fixture.Served("--simulate", "--speed", "1", "--epoch", "2020-01-01", period=10,
                                    duration="60s", cwd=self.dir)
        try:
            body = served.values("TMR1.SCAN_NOW")
            while body["tick"] < 20:
                time.sleep(0.05)
                body = served.values("TMR1.SCAN_NOW")
            elapsed = time.monotonic() - began
        finally:
            served.stop()
        virtual = Decimal(str(body["time"]))
        self.assertEqual(virtual, body["tick"] * Decimal("0.010"))
        self.assertEqual(seconds(body["values"]["TMR1.SCAN_NOW"]), Decimal(1577836800) + virtual)
        # At real speed virtual time never runs ahead of the real time since
        # the tool started.
        self.assertLessEqual(virtual, Decimal(str(elapsed)))


class BadInputTest(SimTestCase):
    def test_each_bad_option_exits_2_with_its_message_before_the_module_runs(self):
        cases = [
            (["--simulate", "--speed", "0"], "--speed: '0' is not above 0"),
            (["--simulate", "--speed", "-2"], "--speed: '-2' is not above 0"),
            (["--simulate", "--speed", "1e-12"], "--speed: '1e-12' is below 0.001, the slowest"),
            (["--simulate", "--speed", "fast"], "--speed: 'fast' is neither a number nor 'max'"),
            (["--simulate", "--speed", "nan"], "--speed: 'nan' is neither a number nor 'max'"),
            (["--simulate", "--speed", "inf"], "--speed: 'inf' is neither a number nor 'max'"),
            (["--simulate", "--realtime"], "--realtime gives the module's own scan thread real-time priority, "
                                           "but a simulated run makes its scans in virtual time"),
            (["--io-realtime"], "--io-realtime only goes with --simulate and --io"),
            (["--speed", "2"], "--speed sets the virtual time of a simulated run: add --simulate"),
            (["--epoch", "2000-01-01"], "--epoch sets the virtual time of a simulated run: add --simulate"),
            (["--simulate", "--epoch", "2001-02-29"], "--epoch: '2001-02-29' is neither seconds since 1970"),
            (["--simulate", "--epoch", "1969-12-31T23:59:59Z"], "lies outside 1970-01-01 00:00:00 to "
                                                                "2038-01-19 03:14:07 UTC"),
            (["--simulate", "--epoch", "2147483648"], "lies outside"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                result = run_host("--module", args().module, *options, "--for", "1s", "trace", "MODE",
                                  cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("MODE", result.stdout)

    def test_a_run_at_max_speed_needs_an_end_and_an_empty_scenario_is_warned_of(self):
        empty = self.write("empty.txt", "# nothing yet\n\n")
        refused = run_host("--module", args().module, "--simulate", "--scenario", empty, "trace", "MODE",
                           cwd=self.dir)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("plc_host: warning: the scenario '" + empty + "' has no steps", refused.stderr)
        self.assertIn("give --for DURATION, or end the scenario with a stop step", refused.stderr)
        self.assertEqual(refused.stdout, "")
        # A set speed, --for or a stop each give the run its end.
        for options in (["--for", "0.2s"], ["--speed", "100", "--for", "0.2s"]):
            result, out = self.simulate(*options, "--scenario", empty, trace=["MODE"])
            self.assertCleanExit(result)
            self.assertEqual(len(read_csv(out)), 4)
            self.assertIn("has no steps", result.stderr)

    def test_virtual_time_past_the_last_time_stamp_ends_the_run_with_an_error(self):
        result, out = self.simulate("--epoch", "2038-01-19T03:14:07Z", "--for", "5s", trace=["MODE"])
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("virtual time reached the last time stamp the module holds (2038-01-19 03:14:07 UTC)",
                      result.stderr)
        self.assertEqual(len(read_csv(out)), 19)  # the scans up to 03:14:07.950


if __name__ == "__main__":
    test_host.main()
