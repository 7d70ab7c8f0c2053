"""What the studio flow tests share: the fake Kie service as a child process
with its control paths, and the application in its window (vantoro-studio in
its test build, driven by WebKitWebDriver) with helpers that act and look as
a user does: buttons by what they read, dialogs by their title, the visible
text, notices, cards on the canvas, screenshots kept as artefacts.

The tests run inside tests/shell/e2e/run_under_xvfb.sh and
tests/vault/keyring/with_keyring.sh (a display with a window manager, and a
session bus with an unlocked gnome-keyring)."""
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver import PROMISE, Driver, png_pixels, rgb_png, wait_until, xpath_literal  # noqa: E402,F401

# The key the fake service accepts.
KEY = "abcd1234efgh"
APP_ID = "com.vantoro.studio"

CREATE_TASK = "/api/v1/jobs/createTask"
RECORD_INFO = "/api/v1/jobs/recordInfo"

# Page scripts answer {"ok": value} or {"err": what was thrown}; Error objects
# do not survive the trip, so their text is sent instead.
PAGE_PROMISE = PROMISE.replace("(e) => done({err: e})",
                               "(e) => done({err: e instanceof Error ? 'Error: ' + e.message : e})")


# The width of the file an image box has drawn, -1 before: the small boxes are canvases drawn
# from a bitmap decoded at their size (data-source-width: the width of the decoded file), the
# others plain images.
DRAWN_WIDTH = """
function drawnWidth(box) {
  if (!box) return -1;
  if (box.tagName === 'CANVAS') return box.dataset.sourceWidth ? Number(box.dataset.sourceWidth) : -1;
  return box.complete ? box.naturalWidth : -1;
}"""


class FakeService:
    """tests/fake_kie's fake_kie_server, accepting KEY, until closed."""

    def __init__(self, binary, folder):
        self.proc = subprocess.Popen([binary, "--dir", folder, "--api-key", KEY, "--until-eof"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.proc.stdout.readline())
        self.port = ready["port"]
        self.ca_file = ready["caFile"]
        self.connect_to = ready["connectTo"]
        self.tls = ssl.create_default_context(cafile=self.ca_file)
        self.tls.check_hostname = False  # reached as 127.0.0.1; its certificate names the service's hosts

    def flags(self):
        out = ["--ca-file", self.ca_file]
        for entry in self.connect_to:
            out += ["--connect-to", entry]
        return out

    def fetch(self, url):
        """The bytes the fake serves at `url` (any host), e.g. an uploaded file."""
        path = "/" + url.split("://", 1)[-1].split("/", 1)[1]
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=30)
        try:
            conn.request("GET", path, headers={"Host": "tempfile.redpandaai.co"})
            answer = conn.getresponse()
            return answer.status, answer.read()
        finally:
            conn.close()

    def _control(self, path, body=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=30)
        try:
            conn.request("POST" if body is not None else "GET", path,
                         body=None if body is None else json.dumps(body),
                         headers={"Host": "api.kie.ai", "Content-Type": "application/json"})
            answer = conn.getresponse()
            data = json.loads(answer.read() or b"null")
            if answer.status != 200:
                raise AssertionError(f"fake service control {path}: {answer.status} {data}")
            return data
        finally:
            conn.close()

    def config(self, **knobs):
        """credits=…, pendingPolls=…"""
        self._control("/__fake/config", knobs)

    def script(self, path, response, task_id=None, fixed=False):
        body = {"path": path, "response": response}
        if task_id:
            body["taskId"] = task_id
        if fixed:
            body["fixed"] = True
        self._control("/__fake/script", body)

    def requests(self, path=None):
        log = self._control("/__fake/requests")
        return [r for r in log if path is None or r["path"] == path]

    def created_tasks(self):
        """The bodies of every task creation (each one a paid task)."""
        return [json.loads(r["body"]) for r in self.requests(CREATE_TASK)]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def clean_env(root):
    env = dict(os.environ)
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                 "NO_PROXY"):
        env.pop(name, None)
    env.update({"XDG_DATA_HOME": os.path.join(root, "data"), "XDG_CONFIG_HOME": os.path.join(root, "config"),
                "XDG_CACHE_HOME": os.path.join(root, "cache")})
    return env


class Studio:
    """The application in its window, with its own home folders (kept across
    restarts) and the fake service."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.root = tempfile.mkdtemp(prefix=f"vantoro-{name}-")
        self.data_dir = os.path.join(self.root, "data", APP_ID)
        self.artifacts = os.path.join(args.artifacts, name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts, exist_ok=True)
        self.fake = FakeService(args.fake_server, os.path.join(self.root, "fake"))
        self.driver = None

    # The application

    def start(self, *extra, wait=True, poll_ms=100):
        """Starts the application (the page's bridge is there when this returns);
        with `wait`, until the studio is shown."""
        flags = ["--automation", "--poll-ms", str(poll_ms)] + self.fake.flags() + list(extra)
        self.driver = Driver(env=clean_env(self.root))
        try:
            self.driver.start(self.args.app, flags)
            self.driver.wait_for("return !!(window.__VANTORO__ && window.__VANTORO__.isShell)")
            if wait:
                self.wait_studio()
        except Exception:
            self.stop()
            raise
        return self

    def wait_studio(self, timeout=60):
        """Until the top bar and at least one card of the canvas are shown."""
        self.driver.wait_for("""
            return !!document.querySelector('[data-testid="top-bar"]') &&
                   [...document.querySelectorAll('.react-flow__node')].some((n) => n.style.visibility !== 'hidden');
            """, timeout=timeout)

    def app_pid(self):
        """The application's process (a child of WebKitWebDriver), or None."""
        if self.driver is None:
            return None
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == self.driver.proc.pid and comm.startswith("vantoro-studio"):
                return int(entry)
        return None

    def stop(self):
        """Ends the application (SIGTERM: ending the WebDriver session leaves the program
        running) and waits until it has gone, then the session."""
        if self.driver is not None:
            pid = self.app_pid()
            if pid is not None:
                os.kill(pid, signal.SIGTERM)
                wait_until(lambda: process_gone(pid), timeout=30, what="the application to end")
            self.driver.close()
            self.driver = None

    def restart(self, *extra, **kw):
        self.stop()
        return self.start(*extra, **kw)

    def close(self):
        self.stop()
        self.fake.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # Scripts and commands

    def js(self, body, *args):
        """Runs `body` as an async function in the page; answers its value, raises on a throw."""
        answer = self.driver.execute_async(PAGE_PROMISE % body, *args)
        if "err" in answer:
            raise AssertionError(f"page script failed: {answer['err']}")
        return answer["ok"]

    def invoke(self, cmd, args=None):
        """A command sent through the bridge as the page sends it: {"ok": …} or {"err": …}."""
        return self.driver.execute_async(
            PAGE_PROMISE % "return await window.__VANTORO__.invoke(args[0], args[1]);", cmd, args or {})

    # What the user sees and does

    def shown_text(self):
        return self.driver.execute("return document.body.innerText")

    def wait_text(self, text, timeout=30):
        wait_until(lambda: text in self.shown_text(), timeout=timeout, what=f"the text {text!r}")

    def control(self, name, within="", timeout=30):
        """The shown button (or other control) that reads `name`, is labelled `name` or has it
        as its tooltip; `within` an XPath prefix that narrows the search."""
        n = xpath_literal(name)
        xpath = (f"{within}//*[(self::button or self::a or self::label or @role='button' or @role='switch' or "
                 f"@role='checkbox' or @role='tab') and (normalize-space(.)={n} or @aria-label={n} or "
                 f"@title={n})]")
        return self.driver.wait_element(xpath=xpath, timeout=timeout)

    def click(self, name, within="", timeout=30):
        return self.control(name, within, timeout).click()

    def field(self, label_or_placeholder, within="", timeout=30):
        n = xpath_literal(label_or_placeholder)
        xpath = (f"{within}//*[(self::input or self::textarea) and (@aria-label={n} or @placeholder={n} or "
                 f"starts-with(@placeholder, {n}))]")
        return self.driver.wait_element(xpath=xpath, timeout=timeout)

    def dialog(self, title, timeout=30):
        """The open dialog labelled `title` (as an XPath prefix for `control` and `field`)."""
        xpath = f"//*[@role='dialog'][.//h2[normalize-space(.)={xpath_literal(title)}]]"
        self.driver.wait_element(xpath=xpath, timeout=timeout)
        return xpath

    def dialog_open(self, title):
        return self.driver.execute("""
            return [...document.querySelectorAll('[role="dialog"]')].some((d) => {
              const label = document.getElementById(d.getAttribute('aria-labelledby'));
              return label && label.textContent.trim() === arguments[0];
            });""", title)

    def toasts(self):
        return self.driver.execute(
            "return [...document.querySelectorAll('[data-testid=\"toast\"]')]"
            ".map((t) => [t.dataset.kind, t.innerText])")

    def wait_toast(self, text, kind=None, timeout=30):
        def seen():
            return any(text in t and (kind is None or k == kind) for k, t in self.toasts())
        wait_until(seen, timeout=timeout, what=f"the notice {text!r}")

    def cards(self, kind):
        """Canvas nodes of a type (generatorCard, resultCard, imageCard) as
        {id, status, text, x, y, width, height} (page pixels), in the canvas's order."""
        return self.driver.execute("""
            return [...document.querySelectorAll('.react-flow__node-' + arguments[0])].map((n) => {
              const r = n.getBoundingClientRect();
              const status = n.querySelector('[data-result-status]');
              return { id: n.dataset.id, status: status ? status.dataset.resultStatus : null,
                       text: n.innerText, x: r.x, y: r.y, width: r.width, height: r.height };
            });""", kind)

    def show_all_cards(self, count, timeout=30):
        """Presses the canvas's fit button until `count` cards are drawn, each wholly inside the
        canvas, and the view has come to rest (new cards are measured once drawn, so a fit may
        need to be repeated; a click while the view still moves could miss its control)."""
        def view():
            return self.driver.execute("""
                const area = document.querySelector('[aria-label="无限画布工作区"]').getBoundingClientRect();
                const nodes = [...document.querySelectorAll('.react-flow__node')];
                const inside = nodes.length === arguments[0] && nodes.every((n) => {
                  const r = n.getBoundingClientRect();
                  return n.style.visibility !== 'hidden' && r.left >= area.left && r.right <= area.right &&
                         r.top >= area.top && r.bottom <= area.bottom;
                });
                const viewport = document.querySelector('.react-flow__viewport');
                return { inside, count: nodes.length, transform: viewport ? viewport.style.transform : '' };
                """, count)
        deadline = time.monotonic() + timeout
        last = None
        while True:
            now = view()
            if now["inside"] and last is not None and last["transform"] == now["transform"]:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"gave up fitting {count} cards into the canvas "
                                     f"(drawn: {now['count']}; notices: {self.toasts()})")
            if not now["inside"]:
                self.click("居中适配查看全部卡片")
            last = now
            time.sleep(0.5)  # the fit moves the view over 220 ms

    def wait_still(self, css, timeout=30):
        """Waits until the element `css` names is drawn at the same place and size on two reads
        0.3 s apart (after the window or the view has moved, before a click on it)."""
        def rect():
            return self.driver.execute(
                "const e = document.querySelector(arguments[0]); if (!e) return null;"
                "const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];", css)
        last = [None]

        def still():
            now = rect()
            same = now is not None and now == last[0]
            last[0] = now
            if not same:
                time.sleep(0.3)
            return same
        wait_until(still, timeout=timeout, what=f"{css} to stay in place")

    def result_images(self):
        """The widths of the cover files the result cards' boxes have drawn (-1: not yet)."""
        return self.driver.execute("""
            return [...document.querySelectorAll('.react-flow__node-resultCard canvas[data-src]')].map(
              (i) => drawnWidth(i));""" + DRAWN_WIDTH)

    def history_images(self):
        """The widths of the cover files the history panel's boxes have drawn (-1: not yet)."""
        return self.driver.execute("""
            return [...document.querySelectorAll('li')]
              .filter((li) => li.querySelector('[aria-label="删除历史记录"]'))
              .map((li) => drawnWidth(li.querySelector('canvas[data-src], img')));
            """ + DRAWN_WIDTH)

    def shot(self, name):
        """Keeps a screenshot of the window's page as <artefacts>/<name>.png; answers its bytes."""
        data = self.driver.screenshot()
        with open(os.path.join(self.artifacts, name + ".png"), "wb") as f:
            f.write(data)
        return data

    # The data folder

    def files_under(self, *parts):
        folder = os.path.join(self.data_dir, *parts)
        out = []
        for base, _, names in os.walk(folder):
            out += [os.path.join(base, n) for n in names]
        return sorted(out)


def dominant_colour(png, x, y, size=9):
    """The most frequent colour of the size × size square at (x, y) of a screenshot."""
    width, height, pixel = png_pixels(png)
    counts = {}
    for dy in range(size):
        for dx in range(size):
            c = pixel(min(width - 1, x + dx), min(height - 1, y + dy))
            counts[c] = counts.get(c, 0) + 1
    return max(counts, key=counts.get)


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))
