#!/usr/bin/env python3
"""The web monitor's page in a real headless Chromium, driven by selenium."""
import csv
import glob
import json
import os
import re
import shutil
import signal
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

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def find_program(name, setting):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise unittest.SkipTest(f"{name} is not installed (scripts/setup.sh installs it; or set {setting})")
    return path


class Browser:
    """A fresh headless Chromium with its own profile and download folder."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="plc_web_chromium_")
        self.downloads = os.path.join(self.profile, "downloads")
        os.mkdir(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("chromium", "PLC_CHROMIUM")
        for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--window-size=1400,1600", f"--user-data-dir={self.profile}"]:
            options.add_argument(arg)
        # Chromium refuses to start as root with its sandbox; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(find_program("chromedriver", "PLC_CHROMEDRIVER")),
                                       options=options)

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def downloaded(self, pattern, timeout=10):
        """The finished downloads matching pattern. Chromium creates the
        target file empty as soon as a download starts and writes into a
        .crdownload beside it, so a file counts once no download is pending
        and the file has content."""
        deadline = time.monotonic() + timeout
        while True:
            files = glob.glob(os.path.join(self.downloads, pattern))
            pending = glob.glob(os.path.join(self.downloads, "*.crdownload"))
            if files and not pending and all(os.path.getsize(f) > 0 for f in files):
                return files
            if time.monotonic() >= deadline:
                return []
            time.sleep(0.1)


class PageCase(unittest.TestCase):
    """A served tool, started with served_args, and a browser on its page."""

    served_args = ()

    def setUp(self):
        self.web = Served(*self.served_args)
        self.browser = Browser()
        self.d = self.browser.driver
        self.d.get(f"{self.web.url}/#token={self.web.token}")

    def tearDown(self):
        self.browser.quit()
        self.web.stop()

    def text(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css).text

    def wait_text(self, css, predicate, what, timeout=20):
        try:
            WebDriverWait(self.d, timeout, poll_frequency=0.05).until(lambda d: predicate(self.text(css)))
        except Exception:
            self.fail(f"{css} never showed {what}; it shows {self.text(css)!r}")


class PageTest(PageCase):
    def test_clicking_inputs_forces_them_and_the_state_follows_the_tables(self):
        self.wait_text("#mode", lambda t: t == "1", "mode 1")
        self.wait_text("#state-number", lambda t: t == "0", "state 0")
        self.assertEqual(self.text("#state-word"), "16#00000001")
        self.assertEqual(self.browser.errors(), [])
        # Mode 1, IN_04 set from the start: IN_09 moves state 0 to 1 and on to 2.
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_09"]').click()
        self.wait_text("#state-number", lambda t: t == "2", "state 2 after clicking IN_09")
        self.wait_text('[data-input="IN_09"] .v', lambda t: t == "TRUE *", "IN_09 forced TRUE")
        # In state 2 IN_10 switches to mode 2, whose state 1 starts TMR1 and TMR2.
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_10"]').click()
        self.wait_text("#mode", lambda t: t == "2", "mode 2 after clicking IN_10")
        self.wait_text("#state-number", lambda t: t == "1", "mode 2 state 1")
        self.wait_text('[data-timer="TMR1"] .start', lambda t: t == "TRUE", "TMR1 started")
        bar = self.d.find_element(By.CSS_SELECTOR, '[data-timer="TMR1"] .bar div')
        WebDriverWait(self.d, 10).until(lambda d: float(bar.value_of_css_property("width").rstrip("px")) > 0)
        # Clicking a forced input forces the other value; its cross releases it.
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_09"]').click()
        self.wait_text('[data-input="IN_09"] .v', lambda t: t == "FALSE *", "IN_09 forced FALSE")
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_09"] .x').click()
        self.wait_text('[data-input="IN_09"] .v', lambda t: t == "FALSE", "IN_09 released, still FALSE")
        self.wait_text("#log tbody", lambda t: "host: release IN_09" in t, "the release in the log")
        # The log is newest first.
        first = self.d.find_element(By.CSS_SELECTOR, "#log tbody tr td:last-child").text
        self.assertEqual(first, "host: release IN_09")
        self.assertEqual(self.browser.errors(), [])

    def test_watch_table_forces_a_typed_literal_and_charts_it(self):
        self.wait_text("#mode", lambda t: t == "1", "the page running")
        name = self.d.find_element(By.ID, "watch-name")
        name.send_keys("nope", Keys.ENTER)
        self.wait_text("#watch-error", lambda t: "unknown variable 'nope'" in t, "an unknown name refused")
        name.clear()
        name.send_keys("tmr1_preset", Keys.ENTER)
        row = '[data-watch="TMR1_PRESET"]'
        self.wait_text(f"{row} .value", lambda t: t == "T#2s", "the preset's value")
        literal = self.d.find_element(By.CSS_SELECTOR, f"{row} .literal")
        literal.send_keys("abc", Keys.ENTER)
        self.wait_text(f"{row} .error", lambda t: "value 'abc' does not fit TIME" in t, "the server's message")
        literal.clear()
        literal.send_keys("T#1m30s")
        self.d.find_element(By.CSS_SELECTOR, f"{row} .force").click()
        self.wait_text(f"{row} .value", lambda t: t == "T#90s", "the forced value")
        self.wait_text(f"{row} .mark", lambda t: t == "forced", "the forced mark")
        self.wait_text(f"{row} .error", lambda t: t == "", "the earlier message cleared by the accepted force")
        self.assertEqual(self.web.values("TMR1_PRESET")["values"]["TMR1_PRESET"], "T#90s")

        # The tool records the watched variable's changes; the CSV reads like `trace`.
        self.wait_text("#trend-points", lambda t: int(t) >= 2, "both values in the trend")
        self.assertTrue(self.d.find_elements(By.CSS_SELECTOR, '#chart [data-pen="TMR1_PRESET"] canvas'))
        self.d.find_element(By.ID, "trend-csv").click()
        files = self.browser.downloaded("*.csv")
        self.assertTrue(files, "the CSV was not downloaded")
        with open(files[0], newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["tick", "host_time_s", "TMR1_PRESET"])
        ticks = [int(r[0]) for r in rows[1:]]
        self.assertEqual(ticks, sorted(set(ticks)))
        self.assertTrue(all(len(r[1].split(".")[1]) == 3 for r in rows[1:]), "host time in the trace's notation")
        self.assertEqual([r[2] for r in rows[1:]], ["T#2s", "T#90s"])

        self.d.find_element(By.ID, "release-all").click()
        self.wait_text(f"{row} .mark", lambda t: t == "", "the mark gone after release all")
        # The refused literal is the only failed request the page made.
        errors = self.browser.errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("/api/force - Failed to load resource: the server responded with a status of 400",
                      errors[0]["message"])


class InputsByModeTest(PageCase):
    # IN_09 and IN_10 held from the start walk the controller into mode 2.
    served_args = ("--force", "IN_09=TRUE", "--force", "IN_10=TRUE")

    def inputs(self):
        """INPUT_WORD and each input bit's (cell name, value text), from one render."""
        word, cells = self.d.execute_script(
            'return [document.querySelector("#input-word").textContent,'
            ' [...document.querySelectorAll("[data-input]")].map('
            '   c => [c.querySelector(".n").textContent, c.querySelector(".v").textContent])];')
        return int(word[3:], 16), cells

    def wait_inputs(self, predicate, what):
        try:
            WebDriverWait(self.d, 20, poll_frequency=0.05).until(lambda d: predicate(*self.inputs()))
        except Exception:
            self.fail(f"the inputs never showed {what}; they show {self.inputs()!r}")
        return self.inputs()

    def assert_cells_agree_with_the_word(self, word, cells):
        self.assertEqual(len(cells), 29)
        for bit, (_, text) in enumerate(cells):
            self.assertEqual(text.rstrip(" *"), "TRUE" if word >> bit & 1 else "FALSE", f"bit {bit}: {cells}")

    def test_inputs_show_the_cell_the_controller_reads_in_each_mode(self):
        self.wait_text("#mode", lambda t: t == "2", "mode 2")
        word, cells = self.wait_inputs(lambda w, c: c[21][0] == "OUT_07", "the mode 2 sources")
        self.assertEqual([name for name, _ in cells[21:]],
                         ["OUT_07", "TMR1_DONE", "TMR2_DONE", "TMR4_DONE", "TMR3_DONE", "TMR5_DONE", "held", "held"])
        self.assertEqual([name for name, _ in cells[:21]], [f"IN_{bit:02d}" for bit in range(21)])
        self.assert_cells_agree_with_the_word(word, cells)
        # Bit 25 in mode 2 is TMR3's done cell: clicking it forces that cell,
        # and the controller reads it in INPUT_WORD.
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN4_25"]').click()
        word, cells = self.wait_inputs(lambda w, c: w >> 25 & 1 and c[25][1] == "TRUE *", "bit 25 forced")
        self.assertEqual(cells[25][0], "TMR3_DONE")
        self.assertIn("TMR3_DONE", self.web.values("TMR3_DONE")["forced"])
        # IN_13 resets to mode 1, which writes nothing above bit 20: bit 25
        # holds what mode 2 packed there.
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_13"]').click()
        self.wait_text("#mode", lambda t: t == "1", "mode 1 after the reset")
        word, cells = self.wait_inputs(lambda w, c: c[21][0] == "held", "the held bits of mode 1")
        self.assertEqual([name for name, _ in cells[21:]], ["held"] * 8)
        self.assertEqual(cells[25][1], "TRUE")
        self.assert_cells_agree_with_the_word(word, cells)
        self.assertEqual(self.browser.errors(), [])


class ConnectionTest(unittest.TestCase):
    def test_a_stopped_tool_shows_the_lost_banner_and_a_new_one_clears_it(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        first = Served(serve_args=[], listen=f"127.0.0.1:{port}")
        browser = Browser()
        second = None
        try:
            d = browser.driver
            d.get(f"{first.url}/#token={first.token}")
            WebDriverWait(d, 20).until(lambda d: d.find_element(By.ID, "connection").text == "live")
            self.assertFalse(d.find_element(By.ID, "banner").is_displayed())
            # Ctrl-C stops the tool cleanly.
            first.proc.send_signal(signal.SIGINT)
            self.assertEqual(first.wait_exit(), 0)
            WebDriverWait(d, 20).until(lambda d: d.find_element(By.ID, "banner").is_displayed())
            banner = d.find_element(By.ID, "banner")
            self.assertIn("lost", banner.text)
            self.assertEqual(d.find_element(By.ID, "connection").text, "lost")
            # The values still shown are greyed: they are stale.
            self.assertIn("stale", d.find_element(By.TAG_NAME, "body").get_attribute("className"))
            self.assertEqual(d.find_element(By.ID, "mode").value_of_css_property("color"), "rgba(154, 160, 166, 1)")
            second = Served(listen=f"127.0.0.1:{port}")
            # The restored banner goes away after a few seconds; its text stays.
            WebDriverWait(d, 20).until(
                lambda d: "restored" in d.find_element(By.ID, "banner").get_attribute("textContent"))
            WebDriverWait(d, 20).until(lambda d: d.find_element(By.ID, "connection").text == "live")
            self.assertNotIn("lost", d.find_element(By.ID, "banner").get_attribute("className"))
            self.assertNotIn("stale", d.find_element(By.TAG_NAME, "body").get_attribute("className"))
        finally:
            browser.quit()
            first.stop()
            if second:
                second.stop()


def write_file(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class ForceTablePageTest(unittest.TestCase):
    """Forces from four sources beside a device's input, on one page."""

    def setUp(self):
        from modbus_device import Device
        self.dir = tempfile.mkdtemp(prefix="plc_web_forces_")
        self.device = Device().start()
        self.device.set_discrete_input(5, True)
        mapping = write_file(self.dir, "io.json", json.dumps({
            "device": {"host": "127.0.0.1", "port": self.device.port, "unit": 1, "poll_ms": 20, "timeout_ms": 500},
            "inputs": [{"variable": "IN_05", "discrete_input": 5}]}))
        scenario = write_file(self.dir, "s.txt", "at 0.3s force IN_11=TRUE\n")
        self.web = Served("--io", mapping, "--modbus-listen", "127.0.0.1:0", "--modbus-writable",
                          "--force", "TMR1.PT=T#5s", "--scenario", scenario)
        self.browser = Browser()
        self.d = self.browser.driver
        self.d.get(f"{self.web.url}/#token={self.web.token}")

    def tearDown(self):
        self.browser.quit()
        self.web.stop()
        self.device.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def modbus_port(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            for line in self.web.stderr:
                m = re.search(r"Modbus server listening on 127\.0\.0\.1:(\d+)", line)
                if m:
                    return int(m.group(1))
            time.sleep(0.05)
        self.fail("the Modbus server's port was never printed: %r" % self.web.stderr)

    def forces(self):
        # Read in one go: the table is drawn anew every second.
        return self.d.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#forces tbody tr')].map("
            "  (r) => [r.dataset.force, r.querySelector('.source').textContent]));")

    def wait(self, predicate, what, timeout=20):
        try:
            WebDriverWait(self.d, timeout, poll_frequency=0.05).until(lambda d: predicate())
        except Exception:
            self.fail(f"the page never showed {what}; forces {self.forces()}")

    def test_forces_from_four_sources_are_listed_and_released_one_by_one_but_never_a_devices_input(self):
        from pymodbus.client import ModbusTcpClient
        self.wait(lambda: self.text("#mode") == "1", "mode 1")
        client = ModbusTcpClient("127.0.0.1", port=self.modbus_port())
        self.assertTrue(client.connect())
        try:
            self.assertFalse(client.write_coil(9, True).isError())
        finally:
            client.close()
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_12"]').click()
        wanted = {"TMR1.PT": "--force", "IN_11": "scenario", "IN_09": "modbus", "IN_12": "page"}
        self.wait(lambda: self.forces() == wanted, "the four forces with their sources")
        self.wait(lambda: self.text("#forced-count") == "4 forced", "the forced count in the head")
        # The device's input is the device's: outlined as such, never a force.
        self.wait(lambda: "device" in self.cell_class("IN_05"), "IN_05 outlined as a device's input")
        self.assertNotIn("forced", self.cell_class("IN_05"))
        self.assertIn("127.0.0.1:%d unit 1: connected" % self.device.port, self.text("#devices"))
        # Releasing one row releases that one only.
        self.d.find_element(By.CSS_SELECTOR, '#forces [data-force="IN_12"] .release').click()
        del wanted["IN_12"]
        self.wait(lambda: self.forces() == wanted, "the page's force gone, the others kept")
        self.wait(lambda: self.text("#forced-count") == "3 forced", "three forced")
        # Release all leaves the device's input alone.
        self.d.find_element(By.ID, "release-all").click()
        self.wait(lambda: self.forces() == {} and self.d.find_element(By.ID, "forces-empty").is_displayed(),
                  "an empty force table")
        self.wait(lambda: not self.d.find_element(By.ID, "forced-count").is_displayed(), "the count gone")
        status, log = self.web.get("/api/log")
        released = [e["text"] for e in log["entries"] if "release" in e["text"]]
        self.assertTrue(released and all("IN_05" not in t for t in released), released)
        self.assertIn("IN_09", " ".join(released))
        self.assertEqual(self.web.values("IN_05")["values"]["IN_05"], "TRUE")
        self.assertEqual(self.web.get("/api/forces")[1]["count"], 0)
        self.assertEqual(self.browser.errors(), [])

    def text(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css).text

    def cell_class(self, name):
        return self.d.find_element(By.CSS_SELECTOR, f'[data-input="{name}"]').get_attribute("className")


class TrendHistoryPageTest(PageCase):
    def lane(self, name):
        return self.d.execute_script(
            "const p = window.plcTrend.trend.pens.get(arguments[0]);"
            "const l = window.plcTrend.lanes.find((l) => l.name === arguments[0]);"
            "return p && l ? {t: p.t, v: p.v, labels: l.labels, axisSize: l.axisSize, labelWidth: l.labelWidth}"
            " : null;", name)

    def test_a_reload_keeps_the_watch_list_the_pens_and_the_history_and_labels_are_whole(self):
        self.wait_text("#mode", lambda t: t == "1", "the page running")
        self.assertTrue(self.d.find_element(By.ID, "trend-empty").is_displayed(), "an empty trend says what to do")
        self.assertIn("tick \"chart\"", self.text("#trend-empty"))
        self.d.find_element(By.ID, "watch-name").send_keys("TMR1_PRESET", Keys.ENTER)
        row = '[data-watch="TMR1_PRESET"]'
        self.wait_text(f"{row} .value", lambda t: t == "T#2s", "the preset's value")
        literal = self.d.find_element(By.CSS_SELECTOR, f"{row} .literal")
        literal.send_keys("T#10000s", Keys.ENTER)
        self.wait_text(f"{row} .value", lambda t: t == "T#10000s", "the forced preset")
        WebDriverWait(self.d, 20).until(lambda d: (self.lane("TMR1_PRESET") or {}).get("v", [])[-1:] == [10000])
        before = self.lane("TMR1_PRESET")
        # A pen at 10,000 labels its axis 10,000, and the axis is wide enough.
        WebDriverWait(self.d, 20).until(lambda d: "10,000" in self.lane("TMR1_PRESET")["labels"])
        lane = self.lane("TMR1_PRESET")
        # uPlot draws a label after the tick (10 px) and a gap (5 px): the
        # axis must hold those and the label's own width.
        width = self.d.execute_script(
            "const c = document.createElement('canvas').getContext('2d'); c.font = '12px system-ui, sans-serif';"
            "return c.measureText('10,000').width;")
        self.assertGreaterEqual(lane["axisSize"], width + 15, lane)
        self.assertFalse(self.d.find_element(By.ID, "trend-empty").is_displayed())

        self.d.refresh()
        self.wait_text(f"{row} .value", lambda t: t == "T#10000s", "the watch row after the reload")
        self.assertTrue(self.d.find_element(By.CSS_SELECTOR, f"{row} .chart").is_selected(), "the pen kept")
        WebDriverWait(self.d, 20).until(lambda d: self.lane("TMR1_PRESET") is not None)
        after = self.lane("TMR1_PRESET")
        # The points from before the reload are still charted, from the tool's history.
        self.assertEqual(after["t"][:2], before["t"][:2])
        self.assertEqual(after["v"][:2], [2, 10000])
        self.assertTrue(self.d.find_elements(By.CSS_SELECTOR, '#chart [data-pen="TMR1_PRESET"] canvas'))
        self.assertEqual(self.browser.errors(), [])


class NarrowPageTest(PageCase):
    # Mode 2 from the start: the input cells show the timers' long names.
    served_args = ("--force", "IN_09=TRUE", "--force", "IN_10=TRUE")

    def test_at_400_px_every_panel_shows_without_sideways_scrolling_and_errors_sit_by_their_control(self):
        self.d.set_window_size(400, 1600)
        self.wait_text("#mode", lambda t: t == "2", "mode 2")
        self.d.find_element(By.ID, "watch-name").send_keys("TMR1.TIMER_PHASE", Keys.ENTER)
        self.wait_text('[data-watch="TMR1.TIMER_PHASE"] .value', lambda t: t != "-", "a watched long name")
        self.wait_text('[data-input="IN4_22"] .n', lambda t: t == "TMR1_DONE", "TMR1_DONE at bit 22")
        width = self.d.execute_script("return window.innerWidth")
        self.assertLessEqual(width, 420)
        self.assertLessEqual(self.d.execute_script("return document.documentElement.scrollWidth"), width)
        for box in self.d.execute_script(
                "return [...document.querySelectorAll('main > section')].map((s) => {"
                " const r = s.getBoundingClientRect();"
                " return {h: s.querySelector('h2').textContent, left: r.left, right: r.right, w: r.width,"
                " height: r.height, visible: s.checkVisibility()}; });"):
            self.assertTrue(box["visible"] and box["w"] > 0 and box["height"] > 0, box)
            self.assertGreaterEqual(box["left"], 0, box)
            self.assertLessEqual(box["right"], width, box)
        # Long names fit their cells; held cells and every other cell show their bit; timers their preset.
        fits = self.d.execute_script(
            "return [...document.querySelectorAll('[data-input] .n')].every((n) => n.scrollWidth <= n.clientWidth);")
        self.assertTrue(fits)
        self.assertEqual(self.text('[data-input="IN4_27"] .n'), "held")
        self.assertEqual(self.text('[data-input="IN4_27"] .bit'), "bit 27")
        self.wait_text('[data-timer="TMR1"] .preset', lambda t: t == "T#2s", "TMR1's preset")
        # A click refused for its token says so beside the inputs, not in another panel.
        self.d.execute_script("const t = document.querySelector('#token'); t.value = 'wrong';"
                              "t.dispatchEvent(new Event('change'));")
        self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_13"]').click()
        self.wait_text("#inputs-error", lambda t: "wrong session token" in t, "the refusal beside the inputs")
        self.assertEqual(self.text("#watch-error"), "")
        self.assertIn("failed", self.d.find_element(By.CSS_SELECTOR, '[data-input="IN_13"]').get_attribute("className"))


if __name__ == "__main__":
    rest = web_fixture.parse_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
