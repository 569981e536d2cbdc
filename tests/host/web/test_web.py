#!/usr/bin/env python3
"""The web monitor's API over real HTTP against a running plc_host serve."""
import os
import re
import socket
import sys
import tempfile
import time
import unittest

# The shared helpers (test_host.py, modbus_device.py, web_fixture.py) sit one
# folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture  # noqa: E402
from web_fixture import Served  # noqa: E402


def word(text):
    """16#... bit strings as numbers."""
    return int(text[3:], 16)


class ApiTest(unittest.TestCase):
    """One tool serves every test of this class; each test leaves no force behind."""

    @classmethod
    def setUpClass(cls):
        cls.web = Served()

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()

    def tearDown(self):
        self.web.post("/api/release", {"all": True}, token=self.web.token)

    def test_manifest_lists_every_variable_with_index_and_type(self):
        status, body = self.web.get("/api/variables")
        self.assertEqual(status, 200)
        variables = body["variables"]
        self.assertEqual(len(variables), 112)
        self.assertEqual(sorted(v["index"] for v in variables), list(range(112)))
        by_name = {v["name"]: v["type"] for v in variables}
        self.assertEqual((by_name["MODE"], by_name["STATE"], by_name["IN_09"], by_name["TMR1.ET"]),
                         ("BYTE", "DWORD", "BOOL", "TIME"))
        self.assertFalse(body["read_only"])

    def test_values_are_the_newest_snapshot_by_name(self):
        first = self.web.values("mode", "STATE", "TMR1.ET")
        self.assertEqual(set(first), {"tick", "time", "values", "forced"})
        # Names are looked up ignoring case and answered under their own.
        self.assertEqual(set(first["values"]), {"MODE", "STATE", "TMR1.ET"})
        self.assertEqual(first["values"]["MODE"], "16#01")
        self.assertEqual(first["values"]["TMR1.ET"], "T#0s")
        time.sleep(0.2)
        second = self.web.values("MODE")
        self.assertGreater(second["tick"], first["tick"])
        self.assertGreater(second["time"], first["time"])
        # Without names every variable is there.
        self.assertEqual(len(self.web.get("/api/values")[1]["values"]), 112)

    def test_stream_delivers_consecutive_ticks_at_the_scan_rate(self):
        events = self.web.stream("names=MODE,STATE", seconds=1.5)
        ticks = [e["tick"] for e in events]
        steps = [b - a for a, b in zip(ticks, ticks[1:])]
        self.assertTrue(all(s >= 1 for s in steps), ticks)
        # A scan may now and then make no snapshot while the tool holds the
        # buffer; nearly every step is one tick.
        self.assertGreater(steps.count(1), 0.8 * len(steps), steps)
        span = events[-1]["time"] - events[0]["time"]
        self.assertAlmostEqual((ticks[-1] - ticks[0]) / span, 100, delta=30)
        self.assertEqual(set(events[0]["values"]), {"MODE", "STATE"})
        self.assertEqual(events[-1]["dropped"], 0)

        sparse = self.web.stream("names=STATE&every=5", count=10)
        steps = [b["tick"] - a["tick"] for a, b in zip(sparse, sparse[1:])]
        self.assertTrue(all(s >= 5 for s in steps), steps)
        self.assertGreater(steps.count(5), len(steps) // 2, steps)

    def test_force_and_release_change_the_controller_and_are_logged(self):
        since = self.web.get("/api/log")[1]["next"]
        status, body = self.web.post("/api/force", {"name": "in_09", "value": "true"}, token=self.web.token)
        self.assertEqual((status, body), (200, {"forced": "IN_09", "value": "TRUE"}))
        # Mode 1 with IN_04 set: IN_09 moves state 0 to 1 and on to 2.
        seen = self.web.wait_for(lambda v: v["values"]["STATE"] == "16#00000004", "state 2 after forcing IN_09")
        self.assertIn("IN_09", seen["forced"])
        # The reset input takes the controller to state 3, which sets output bits 0 and 1.
        self.web.post("/api/force", {"name": "IN_13", "value": True}, token=self.web.token)
        seen = self.web.wait_for(lambda v: v["values"]["STATE"] == "16#00000008", "state 3 after the reset")
        self.assertEqual(word(seen["values"]["OUTPUT_WORD"]) & 0x3, 0x3)

        status, body = self.web.post("/api/release", {"name": "IN_09"}, token=self.web.token)
        self.assertEqual((status, body), (200, {"released": "IN_09", "was_forced": True}))
        seen = self.web.wait_for(lambda v: "IN_09" not in v["forced"], "IN_09 released")
        self.assertEqual(seen["values"]["IN_09"], "TRUE", "a released input keeps its last value")
        self.assertEqual(self.web.post("/api/release", {"all": True}, token=self.web.token),
                         (200, {"released": "all"}))
        self.web.wait_for(lambda v: v["forced"] == [], "every force released")

        deadline = time.monotonic() + 10
        texts = []
        while time.monotonic() < deadline and "host: release IN_13" not in texts:
            entries = self.web.get(f"/api/log?level=2&since={since}")[1]["entries"]
            texts = [e["text"] for e in entries]
            time.sleep(0.1)
        self.assertEqual(texts, ["host: force IN_09=TRUE", "host: force IN_13=TRUE", "host: release IN_09",
                                 "host: release IN_13"])
        self.assertTrue(all(e["level"] == 2 and e["tick"] > 0 and e["time"] for e in entries), entries)
        self.assertEqual([e["id"] for e in entries], sorted(e["id"] for e in entries))
        # since continues after what was read; other levels hold none of these.
        after = self.web.get(f"/api/log?since={entries[-1]['id'] + 1}")[1]
        self.assertEqual(after["entries"], [])
        self.assertEqual(self.web.get("/api/log?level=0")[1]["entries"], [])

    def test_every_bad_request_gets_its_status_and_a_json_error(self):
        token = self.web.token
        origin = {"Origin": "http://attacker.example"}
        cases = [
            # (method, path, body or raw bytes, token, headers, status, text in the error)
            ("GET", "/api/values?names=MODE,NOPE", None, None, {}, 400, "unknown variable 'NOPE'"),
            ("GET", "/api/stream?names=NOPE", None, None, {}, 400, "unknown variable 'NOPE'"),
            ("GET", "/api/stream?every=0", None, None, {}, 400, "every must be"),
            ("GET", "/api/stream?every=x", None, None, {}, 400, "every must be"),
            ("GET", "/api/log?level=7", None, None, {}, 400, "level must be"),
            ("GET", "/api/log?since=-1", None, None, {}, 400, "since must be"),
            ("POST", "/api/force", {"name": "FOO", "value": "1"}, token, {}, 400, "unknown variable 'FOO'"),
            ("POST", "/api/force", {"name": "MODE", "value": "300"}, token, {}, 400,
             "MODE: value '300' does not fit BYTE: above 255"),
            ("POST", "/api/force", {"name": "IN_09", "value": "maybe"}, token, {}, 400, "does not fit BOOL"),
            ("POST", "/api/force", {"name": "TMR1.ET", "value": "2"}, token, {}, 400, "does not fit TIME"),
            ("POST", "/api/force", {"name": "IN_09"}, token, {}, 400, "\"value\" must be"),
            ("POST", "/api/force", {"value": "TRUE"}, token, {}, 400, "\"name\" must be"),
            ("POST", "/api/force", b"{\"name\": \"IN_09\",", token, {}, 400, "must be a JSON object"),
            ("POST", "/api/force", b"[1, 2]", token, {}, 400, "must be a JSON object"),
            ("POST", "/api/force", b"x" * 5000, token, {}, 400, "over 4096 bytes"),
            ("POST", "/api/release", {"all": False}, token, {}, 400, "release takes"),
            ("POST", "/api/release", {"name": "NOPE"}, token, {}, 400, "unknown variable 'NOPE'"),
            ("POST", "/api/force", {"name": "IN_09", "value": "TRUE"}, None, {}, 401, "needs the session token"),
            ("POST", "/api/force", {"name": "IN_09", "value": "TRUE"}, "0" * 32, {}, 401, "wrong session token"),
            ("POST", "/api/release", {"all": True}, token[:-1], {}, 401, "wrong session token"),
            ("POST", "/api/force", {"name": "IN_09", "value": "TRUE"}, None, {"Authorization": token}, 401,
             "needs the session token"),
            # A cross-site page never writes, even with the token.
            ("POST", "/api/force", {"name": "IN_09", "value": "TRUE"}, token, origin, 403, "another origin"),
            ("POST", "/api/release", {"all": True}, token, origin, 403, "another origin"),
            # A name that some other site resolves to 127.0.0.1 reads nothing.
            ("GET", "/api/values", None, None, {"Host": "attacker.example:8080"}, 403, "loopback"),
            ("GET", "/", None, None, {"Host": "127.0.0.1.attacker.example"}, 403, "loopback"),
            ("GET", "/api/nothing", None, None, {}, 404, "no such resource"),
            ("GET", "/api/force", None, None, {}, 404, "no such resource"),
            ("GET", "/assets/missing.js", None, None, {}, 404, "no such page"),
        ]
        for method, path, body, tok, headers, status, text in cases:
            with self.subTest(method=method, path=path, body=str(body)[:60], status=status):
                raw = body if isinstance(body, bytes) else None
                got, reply = self.web.request(method, path, None if raw is not None else body, headers=headers,
                                              token=tok, raw=raw)
                self.assertEqual(got, status, reply)
                self.assertIn(text, reply["error"])
        # None of the refused writes reached the controller.
        self.assertEqual(self.web.values("IN_09")["forced"], [])

    def test_the_page_and_its_chart_library_are_served_from_the_tool(self):
        for path, kind, text in [("/", "text/html", b"uPlot"), ("/assets/uPlot.iife.min.js", "text/javascript",
                                                                 b"uPlot"),
                                 ("/assets/uPlot.min.css", "text/css", b".uplot")]:
            with self.subTest(path=path):
                with web_fixture.urllib.request.urlopen(self.web.url + path, timeout=30) as r:
                    self.assertEqual(r.headers.get_content_type(), kind)
                    self.assertIn(text, r.read())



class ForceTableTest(unittest.TestCase):
    """The force table, write once and pulse through the API."""

    def test_writes_and_pulses_are_no_forces_and_the_table_lists_who_forced_what(self):
        web = Served("--force", "TMR1.PT=T#5s")
        try:
            token = web.token
            # --force takes effect with the run's first step, which a loaded
            # machine may make a moment after the server answers.
            deadline = time.monotonic() + 10
            status, body = web.get("/api/forces")
            while status == 200 and not body["forces"] and time.monotonic() < deadline:
                time.sleep(0.02)
                status, body = web.get("/api/forces")
            self.assertEqual(status, 200)
            self.assertEqual([(f["name"], f["value"], f["source"]) for f in body["forces"]],
                             [("TMR1.PT", "T#5s", "--force")])
            self.assertEqual(body["count"], 1)
            self.assertGreaterEqual(body["forces"][0]["age"], 0)
            self.assertEqual(web.get("/api/status")[1]["forced"], 1)
            # A write holds where nothing writes the variable, and is no force.
            self.assertEqual(web.post("/api/write", {"name": "tmr1_preset", "value": "T#3s"}, token=token),
                             (200, {"written": "TMR1_PRESET", "value": "T#3s"}))
            deadline = time.monotonic() + 10
            while web.values("TMR1_PRESET")["values"]["TMR1_PRESET"] != "T#3s" and time.monotonic() < deadline:
                time.sleep(0.05)
            seen = web.values("TMR1_PRESET")
            self.assertEqual(seen["values"]["TMR1_PRESET"], "T#3s")
            self.assertNotIn("TMR1_PRESET", seen["forced"])
            self.assertEqual([f["name"] for f in web.get("/api/forces")[1]["forces"]], ["TMR1.PT"])
            # A pulse of the reset input: TRUE for its scans, then FALSE, never a
            # force. State 3 lasts as long as the pulse, so the pulse is long
            # enough (a second at the default period) for the polls of a loaded
            # machine to see it.
            self.assertEqual(web.post("/api/pulse", {"name": "IN_13", "scans": 20}, token=token),
                             (200, {"pulsed": "IN_13", "scans": 20}))
            web.wait_for(lambda v: v["values"]["STATE"] == "16#00000008", "state 3 after the reset pulse")
            web.wait_for(lambda v: v["values"]["IN_13"] == "FALSE" and "IN_13" not in v["forced"],
                         "the reset input back to FALSE, unforced")
            self.assertEqual([f["name"] for f in web.get("/api/forces")[1]["forces"]], ["TMR1.PT"])
            # Refusals, each with its status and reason.
            cases = [
                ("/api/write", {"name": "TMR1.PT", "value": "T#1s"}, token, 409, "TMR1.PT is forced (--force)"),
                ("/api/pulse", {"name": "MODE"}, token, 400, "a pulse takes a BOOL; MODE is BYTE"),
                ("/api/pulse", {"name": "IN_13", "scans": 0}, token, 400, "\"scans\" must be a whole number"),
                ("/api/pulse", {"name": "IN_13", "scans": "2"}, token, 400, "\"scans\" must be a whole number"),
                ("/api/write", {"name": "IN_13", "value": "maybe"}, token, 400, "IN_13: value 'maybe'"),
                ("/api/write", {"name": "NOPE", "value": "1"}, token, 400, "unknown variable 'NOPE'"),
                ("/api/pulse", {"name": "IN_13"}, None, 401, "needs the session token"),
                ("/api/write", {"name": "IN_13", "value": "TRUE"}, "bad", 401, "wrong session token"),
            ]
            for path, body, tok, code, text in cases:
                with self.subTest(path=path, body=body):
                    status, reply = web.post(path, body, token=tok)
                    self.assertEqual(status, code, reply)
                    self.assertIn(text, reply["error"])
            # Release all empties the table; the log tells each action apart.
            web.post("/api/release", {"all": True}, token=token)
            self.assertEqual(web.get("/api/forces")[1], {"forces": [], "count": 0})
            deadline = time.monotonic() + 10
            texts = []
            while time.monotonic() < deadline and "host: release TMR1.PT" not in texts:
                texts = [e["text"] for e in web.get("/api/log?level=2")[1]["entries"]]
                time.sleep(0.1)
            self.assertEqual(texts, ["host: force TMR1.PT=T#5s", "host: write TMR1_PRESET=T#3s",
                                     "host: pulse IN_13=TRUE for 20 scans", "host: release TMR1.PT"])
        finally:
            web.stop()


class SlowClientTest(unittest.TestCase):
    def test_a_stalled_stream_drops_its_own_events_and_no_one_elses(self):
        web = Served(period=1)
        try:
            # A stream that is asked for and never read, with a small window
            # so that the tool's socket fills up soon.
            stalled = socket.socket()
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            host, port = web.address.rsplit(":", 1)
            stalled.connect((host, int(port)))
            stalled.sendall(f"GET /api/stream HTTP/1.1\r\nHost: {web.address}\r\n\r\n".encode())
            try:
                # The tool either drops the stalled stream's oldest events or,
                # when its socket stays full for the write time limit before the
                # queue is full (as on a slow machine, whose scans are fewer),
                # closes it: both leave the reader alone.
                deadline = time.monotonic() + 30
                # The stalled stream counts as a client once the tool has taken
                # its request; only then does a count of none mean it was cut off.
                while web.get("/api/status")[1]["clients"] == 0 and time.monotonic() < deadline:
                    time.sleep(0.02)
                cut_off = False
                while True:
                    before = web.get("/api/status")[1]
                    cut_off = before["clients"] == 0
                    events = web.stream("names=STATE", seconds=1)
                    after = web.get("/api/status")[1]
                    # A loaded machine may start the reader's stream late: a
                    # second without events is measured again.
                    if (events and (after["dropped"] > 0 or cut_off)) or time.monotonic() > deadline:
                        break
                self.assertTrue(events, "the reader's stream gave no events")
                self.assertTrue(after["dropped"] > 0 or cut_off, f"the stalled stream was kept in full: {after}")
                # The reader that keeps up lost nothing while the other stalled:
                # it lacks only ticks that made no snapshot for the tool at all.
                self.assertEqual(events[-1]["dropped"], 0)
                ticks = [e["tick"] for e in events]
                lacking = ticks[-1] - ticks[0] + 1 - len(ticks)
                self.assertLessEqual(lacking, after["missed"] - before["missed"], "the reader fell behind")
                self.assertGreater(len(ticks), 100)
            finally:
                stalled.close()
        finally:
            web.stop()


class AccessModeTest(unittest.TestCase):
    def test_read_only_refuses_every_write_and_still_serves_reads(self):
        web = Served(serve_args=["--read-only"])
        try:
            self.assertIsNone(web.token, "a read-only tool has no token to print")
            self.assertTrue(web.get("/api/variables")[1]["read_only"])
            for path, body in [("/api/force", {"name": "IN_09", "value": "TRUE"}), ("/api/release", {"all": True})]:
                status, reply = web.post(path, body, token="anything")
                self.assertEqual(status, 403, reply)
                self.assertIn("read-only", reply["error"])
            self.assertEqual(web.values("MODE")["values"]["MODE"], "16#01")
        finally:
            web.stop()

    def test_token_file_sets_the_token_and_it_is_never_printed(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "token")
            secret = "s3cret-token-for-the-test"
            # As Windows editors save it: a byte order mark and CRLF, neither of them part of the token.
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write("\ufeff" + secret + "\r\n")
            web = Served(serve_args=["--token-file", path], duration="4s")
            try:
                self.assertEqual(web.post("/api/force", {"name": "IN_09", "value": "TRUE"}, token="other")[0], 401)
                self.assertEqual(web.post("/api/force", {"name": "IN_09", "value": "TRUE"}, token=secret)[0], 200)
                web.wait_for(lambda v: "IN_09" in v["forced"], "IN_09 forced")
                self.assertEqual(web.wait_exit(), 0)
                self.assertNotIn(secret, "\n".join(web.lines + web.stderr))
            finally:
                web.stop()


class LifecycleTest(unittest.TestCase):
    def test_the_tool_stops_at_its_time_and_ends_every_stream(self):
        web = Served("--force", "IN_09=TRUE", duration="2s")
        try:
            started = time.monotonic()
            events = web.stream("names=STATE", seconds=60)
            # The stream ended with the run, not at the reader's time limit.
            self.assertLess(time.monotonic() - started, 30)
            self.assertGreater(len(events), 20)
            self.assertEqual(events[-1]["values"]["STATE"], "16#00000004")
            self.assertEqual(web.wait_exit(), 0)
            self.assertEqual(web.lines, [], "standard output holds none of the tool's messages")
            self.assertTrue(any(re.match(r"^plc_host: stopped after \d+ scans", l) for l in web.stderr), web.stderr)
        finally:
            web.stop()

    def test_a_scenarios_stop_ends_the_tool_after_its_checks(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = os.path.join(folder, "walk.txt")
            with open(scenario, "w") as f:
                f.write("after 200ms force IN_09=TRUE\n"
                        "wait STATE=16#00000004 within 5s\n"
                        "after 200ms stop\n")
            web = Served("--scenario", scenario)  # its --for is two minutes
            try:
                self.assertEqual(web.wait_exit(), 0, "\n".join(web.lines + web.stderr))
                output = "\n".join(web.lines + web.stderr)
                self.assertIn("walk.txt: 1 checks passed", output)
                self.assertRegex(output, r"plc_host: stopped after \d+ scans")
            finally:
                web.stop()

    def test_bad_serve_options_are_refused_before_the_module_runs(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        taken = busy.getsockname()[1]
        try:
            cases = [
                # (arguments, text in the error, whether it depends on the platform)
                (["serve", "--listen", "8080"], "is not ADDRESS:PORT", False),
                (["serve", "--listen", "127.0.0.1:99999"], "port from 0 to 65535", False),
                (["serve", "--listen", "::1:8080"], "IPv6 address in brackets", False),
                (["serve", "--listen", f"127.0.0.1:{taken}"], "cannot listen on", True),
                (["serve", "--token-file", "/nonexistent/token"], "cannot open the token file '/nonexistent/token': ", True),
                (["--watch", "NOPE", "serve"], "--watch: unknown variable 'NOPE'", False),
            ]
            for args, text, platform in cases:
                # Under wine each start costs seconds: there only the cases
                # that the platform's sockets and files decide are run.
                if web_fixture.ARGS.emulator and not platform:
                    continue
                with self.subTest(args=" ".join(args)):
                    r = web_fixture.subprocess.run(
                        web_fixture.host_command("--module", web_fixture.ARGS.module, "--for", "1s", *args),
                        stdin=web_fixture.subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(text, r.stderr)
                    self.assertNotIn("stopped after", r.stdout, "the module must not run")
        finally:
            busy.close()

    def test_watch_names_the_pages_first_watch_table(self):
        web = Served("--watch", "tmr1.et", "--watch", "STATE")
        try:
            self.assertEqual(web.get("/api/variables")[1]["watch"], ["TMR1.ET", "STATE"])
        finally:
            web.stop()


if __name__ == "__main__":
    rest = web_fixture.parse_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
