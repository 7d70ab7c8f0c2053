"""A tiny WebDriver client over HTTP (standard library only) for driving the
shell's and the application's windows through WebKitWebDriver in automation
mode, with the few helpers the window tests share.

A test script imports it after putting this folder on sys.path from its own
location, e.g. os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
"..", "support")."""
import json
import os
import socket
import struct
import subprocess
import time
import urllib.error
import urllib.request
import zlib

# Runs `body` as an async function in the page (its arguments in `args`);
# answers {"ok": value} or {"err": error}.
PROMISE = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
(async () => { %s })().then((v) => done({ok: v === undefined ? null : v}), (e) => done({err: e}));
"""


def rgb_png(width, height, step):
    """An 8-bit RGB PNG of width x height whose byte x of row y is (x * step + y) % 256."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes((x * step + y) % 256 for x in range(width * 3)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def wait_until(predicate, timeout=30, what="condition"):
    """Calls `predicate` every 0.1 s until it answers a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.1)


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, driver_binary="/usr/bin/WebKitWebDriver", env=None):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen(
            [driver_binary, f"--port={self.port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        deadline = time.monotonic() + 30
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError, OSError):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.close()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)
        self.session = None

    def _request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            payload = e.read()
            try:
                value = json.loads(payload).get("value", {})
            except ValueError:
                value = {"message": payload.decode(errors="replace")}
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None

    def start(self, binary, args=("--automation",)):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self._request("POST", "/session", caps)
        self.session = value["sessionId"]
        return value

    def cmd(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` gets its arguments and, last, the callback `done`."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for(self, script, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"condition not met: {script}")
            time.sleep(0.1)

    def close(self):
        if self.session:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=15)
            except Exception:
                pass
            self.session = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
