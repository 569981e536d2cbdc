"""Starts `plc_host serve` as a user does and talks to it over real HTTP.

Shared by the API tests and the browser tests. The tool runs natively or,
for the Windows build, under wine through the emulator given with --emulator.
"""
import argparse
import json
import re
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

ARGS = None

BANNER = re.compile(r"web monitor at http://([^/\s]+)/(?:#token=([0-9a-f]+))?")


def parse_args(argv):
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--emulator", action="append", default=[],
                        help="a program that runs the tool (wine for the Windows build)")
    ARGS, rest = parser.parse_known_args(argv)
    return rest


def host_command(*args):
    return ARGS.emulator + [ARGS.host] + [str(a) for a in args]


class Served:
    """One running `plc_host serve` on a free loopback port."""

    def __init__(self, *args, serve_args=(), period=10, duration="120s", listen="127.0.0.1:0", cwd=None):
        command = host_command("--module", ARGS.module, "--period", period, "--for", duration, *args, "serve",
                               "--listen", listen, *serve_args)
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, cwd=cwd)
        # The tool's own messages, the address and the token among them, are
        # on standard error; standard output is left for a command's rows.
        self.lines = []
        self.stderr = []
        self.address = None
        self.token = None
        deadline = time.monotonic() + 60
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))
            m = BANNER.search(line)
            if m:
                self.address, self.token = m.group(1), m.group(2)
                break
            if time.monotonic() > deadline:
                break
        if not self.address:
            self.proc.kill()
            raise AssertionError("plc_host serve did not start:\n" + "\n".join(self.stderr) + self.proc.stdout.read())
        # The rest of both outputs is kept for the checks made at the end.
        self._reader = threading.Thread(target=self._read_rest, daemon=True)
        self._reader.start()
        self._errors = threading.Thread(target=self._read_errors, daemon=True)
        self._errors.start()

    def _read_rest(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def _read_errors(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))

    @property
    def url(self):
        return f"http://{self.address}"

    def request(self, method, path, body=None, headers=None, token=None, raw=None):
        """(status, decoded JSON body) of one request."""
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            text = e.read()
            return e.code, json.loads(text) if text else None

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, body, token=None, **kw):
        return self.request("POST", path, body, token=token, **kw)

    def values(self, *names):
        status, body = self.get("/api/values?names=" + ",".join(names))
        assert status == 200, body
        return body

    def wait_for(self, predicate, what, timeout=20):
        """Polls the newest snapshot until predicate(values) holds."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.values("MODE", "STATE", "IN_09", "IN_13", "OUTPUT_WORD")
            if predicate(last):
                return last
            time.sleep(0.05)
        raise AssertionError(f"never saw {what}; last snapshot {last}")

    def stream(self, query, seconds=None, count=None):
        """Events of /api/stream for a time or up to a count."""
        events = []
        deadline = time.monotonic() + (seconds if seconds is not None else 60)
        with urllib.request.urlopen(self.url + "/api/stream?" + query, timeout=30) as r:
            assert r.headers.get_content_type() == "text/event-stream"
            for raw in r:
                line = raw.decode().rstrip("\n")
                if line.startswith("data: "):
                    events.append(json.loads(line[6:]))
                if (count is not None and len(events) >= count) or time.monotonic() > deadline:
                    break
        return events

    def stop(self):
        """Ends the tool (Ctrl-C natively, so that sanitizers report at the
        exit; wine's process is killed) and fails on any sanitizer report."""
        if self.proc.poll() is None:
            if ARGS.emulator:
                self.proc.kill()
            else:
                self.proc.send_signal(signal.SIGINT)
                try:
                    self.proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
        self.wait_exit()
        self.proc.stdout.close()
        self.proc.stderr.close()
        reports = [l for l in self.stderr if "Sanitizer" in l]
        assert not reports, "\n".join(self.stderr)

    def wait_exit(self, timeout=60):
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=10)
        self._errors.join(timeout=10)
        return code
