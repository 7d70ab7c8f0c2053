"""A tiny WebDriver client over HTTP (standard library only) for driving the
shell's and the application's windows through WebKitWebDriver in automation
mode, with the few helpers the window tests share: scripts in the page,
elements (found by CSS, XPath or what the user reads), real clicks, typing and
keys, screenshots, and a small PNG reader for checking what was painted.

A test script imports it after putting this folder on sys.path from its own
location, e.g. os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
"..", "support")."""
import base64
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


def png_pixels(data):
    """Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what WebKit's screenshots are)
    into (width, height, pixel) where pixel(x, y) answers (r, g, b)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"unsupported PNG (depth {depth}, colour type {colour}, interlace {interlace})")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line

    def pixel(x, y):
        row = rows[y]
        return tuple(row[x * bpp:x * bpp + 3])
    return width, height, pixel


def xpath_literal(text):
    """`text` as an XPath string literal, whatever quotes it holds."""
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


# Key codes of the WebDriver protocol for keys that are not characters.
KEYS = {"Escape": "\ue00c", "Enter": "\ue007", "Tab": "\ue004", "Backspace": "\ue003", "Delete": "\ue017",
        "Shift": "\ue008", "Control": "\ue009", "Alt": "\ue00a", "Space": "\ue00d"}

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Element:
    """An element of the page, as the WebDriver session refers to it."""

    def __init__(self, driver, ref):
        self.driver = driver
        self.ref = ref

    def _cmd(self, method, path="", body=None):
        return self.driver.cmd(method, f"/element/{self.ref}{path}", body)

    def as_arg(self):
        """This element as an argument of a page script."""
        return {ELEMENT_KEY: self.ref}

    def click(self):
        """A real click at the element's centre (scrolled into view first)."""
        self._cmd("POST", "/click", {})
        return self

    def type(self, text):
        """Types `text` into the element (focusing it) as key presses."""
        self._cmd("POST", "/value", {"text": text})
        return self

    def clear(self):
        self._cmd("POST", "/clear", {})
        return self

    @property
    def text(self):
        """The element's rendered text (innerText): the protocol's own text leaves out
        text cut by an ellipsis."""
        return self.driver.execute("return arguments[0].innerText", self.as_arg())

    def rect(self):
        """{x, y, width, height} in CSS pixels of the page."""
        return self._cmd("GET", "/rect")

    def attribute(self, name):
        return self._cmd("GET", f"/attribute/{name}")

    def css(self, name):
        return self._cmd("GET", f"/css/{name}")

    def displayed(self):
        """Whether the element takes space on the page and is not hidden (the protocol's own
        test counts text cut by an ellipsis as not shown)."""
        return self.driver.execute("""
            const e = arguments[0], r = e.getBoundingClientRect(), style = getComputedStyle(e);
            return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
            """, self.as_arg())

    def enabled(self):
        return self._cmd("GET", "/enabled")

    def find(self, css):
        return Element(self.driver, _ref(self._cmd("POST", "/element", {"using": "css selector", "value": css})))

    def find_all(self, css):
        return [Element(self.driver, _ref(v))
                for v in self._cmd("POST", "/elements", {"using": "css selector", "value": css})]

    def screenshot(self):
        return base64.b64decode(self._cmd("GET", "/screenshot"))


def _ref(value):
    return value[ELEMENT_KEY] if ELEMENT_KEY in value else list(value.values())[0]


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

    # Elements

    def find(self, css):
        return Element(self, _ref(self.cmd("POST", "/element", {"using": "css selector", "value": css})))

    def find_all(self, css):
        return [Element(self, _ref(v)) for v in self.cmd("POST", "/elements", {"using": "css selector", "value": css})]

    def find_all_xpath(self, xpath):
        return [Element(self, _ref(v)) for v in self.cmd("POST", "/elements", {"using": "xpath", "value": xpath})]

    def wait_element(self, css=None, xpath=None, timeout=30, displayed=True):
        """The first element matching `css` (or `xpath`) that is shown, once there is one."""
        def look():
            found = self.find_all(css) if css is not None else self.find_all_xpath(xpath)
            for element in found:
                try:
                    if not displayed or element.displayed():
                        return element
                except WebDriverError:
                    pass  # gone meanwhile
            return None
        return wait_until(look, timeout=timeout, what=css or xpath)

    # Input

    def keys(self, *keys):
        """Presses and releases each key in turn (names of KEYS, or single characters)
        on whatever has the focus."""
        actions = []
        for key in keys:
            value = KEYS.get(key, key)
            actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        self.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.cmd("DELETE", "/actions")

    def pointer(self, *steps):
        """Mouse actions: steps of ("move", x, y) in page CSS pixels, ("down",), ("up",),
        ("pause", ms)."""
        actions = []
        for step in steps:
            if step[0] == "move":
                actions.append({"type": "pointerMove", "x": int(step[1]), "y": int(step[2]), "duration": 0,
                                "origin": "viewport"})
            elif step[0] in ("down", "up"):
                actions.append({"type": "pointerDown" if step[0] == "down" else "pointerUp", "button": 0})
            elif step[0] == "pause":
                actions.append({"type": "pause", "duration": step[1]})
        self.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                   "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.cmd("DELETE", "/actions")

    def double_click(self, element):
        rect = element.rect()
        x, y = rect["x"] + rect["width"] / 2, rect["y"] + rect["height"] / 2
        self.pointer(("move", x, y), ("down",), ("up",), ("pause", 30), ("down",), ("up",))

    def screenshot(self):
        """The web view's visible area as PNG bytes."""
        return base64.b64decode(self.cmd("GET", "/screenshot"))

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
