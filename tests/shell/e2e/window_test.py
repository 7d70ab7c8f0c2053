"""The shell's window end to end: vantoro-shell-check under Xvfb, driven by
WebKitWebDriver in automation mode.

    window_test.py --app <vantoro-shell-check> --builtin <public/builtin>
"""
import argparse
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver import Driver, WebDriverError, wait_until  # noqa: E402

ARGS = None


def png_bytes(width=4, height=3):
    raw = b"".join(b"\x00" + b"\xff\x00\x00\xff" * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# Runs `body` (the inside of an async function) in the page and answers
# {"ok": value} or {"err": the rejection}.
PROMISE = """
const done = arguments[arguments.length - 1];
const args = Array.from(arguments).slice(0, -1);
(async (...args) => { %s })(...args).then(
  (v) => done({ ok: v === undefined ? null : v }),
  (e) => done({ err: e instanceof Error ? 'Error: ' + e.message : e }));
"""


class Fixture:
    """One temporary home (data, config) with a fake system browser, one
    WebKitWebDriver and one session with the window."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vantoro-window-")
        self.data_home = os.path.join(self.root, "data")
        self.config_home = os.path.join(self.root, "config")
        self.app_data = os.path.join(self.data_home, "com.vantoro.studio")
        self.opened = os.path.join(self.root, "opened.txt")
        self.start_log = os.path.join(self.root, "starts.txt")
        os.makedirs(os.path.join(self.data_home, "applications"))
        os.makedirs(self.config_home)
        # The system's handler for web addresses: writes what it was given.
        browser = os.path.join(self.root, "fake-browser")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" >> "' + self.opened + '"\n')
        os.chmod(browser, 0o755)
        with open(os.path.join(self.data_home, "applications", "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + browser +
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                    "x-scheme-handler/https=fake-browser.desktop\n")
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": self.data_home, "XDG_CONFIG_HOME": self.config_home,
                    "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
                    "VANTORO_CHECK_START_LOG": self.start_log})
        self.driver = Driver(env=env)
        try:
            self.driver.start(ARGS.app)
            self.driver.wait_for("return window.__checkReady === true")
        except Exception:
            self.close()
            raise

    def js(self, body, *args):
        return self.driver.execute_async(PROMISE % body, *args)

    def invoke(self, cmd, args=None):
        return self.js("return await window.__VANTORO__.invoke(args[0], args[1]);", cmd, args)

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def close(self):
        self.driver.close()
        shutil.rmtree(self.root, ignore_errors=True)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()
        cls.info = cls.fx.invoke("check_info")["ok"]

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def inner_size(self):
        size = self.fx.invoke("window.inner_size")["ok"]
        return (size["width"], size["height"])

    def test_window_size_title_and_minimum(self):
        fx = self.fx
        self.assertEqual(fx.driver.execute("return [innerWidth, innerHeight]"), [1440, 900])
        for cmd, expected in [("window.title", "Vantoro"), ("window.is_resizable", True),
                              ("window.is_decorated", True), ("window.is_fullscreen", False),
                              ("window.inner_size", {"width": 1440, "height": 900})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(fx.invoke(cmd), {"ok": expected})
        try:
            # Smaller than the minimum is refused by the window's geometry hints;
            # larger is fine (no maximum).
            for asked, expected in [((800, 600), (1120, 720)), ((1000, 800), (1120, 800)),
                                    ((1600, 1000), (1600, 1000))]:
                with self.subTest(asked=asked):
                    fx.driver.cmd("POST", "/window/rect", {"width": asked[0], "height": asked[1]})
                    wait_until(lambda: self.inner_size() == expected,
                               what=f"inner size {expected}")
        finally:
            fx.driver.cmd("POST", "/window/rect", {"width": 1440, "height": 900})
            wait_until(lambda: fx.driver.execute("return [innerWidth, innerHeight]") == [1440, 900],
                       what="the initial size back")

    def test_page_comes_from_the_app_scheme(self):
        d = self.fx.driver
        self.assertEqual(d.execute("return location.href"), "vantoro://app/index.html")
        self.assertEqual(d.execute("return document.title"), "Vantoro")
        self.assertIs(d.execute("return window.__VANTORO__.isShell"), True)

    def test_own_origin_fetches(self):
        with open(os.path.join(ARGS.builtin, "workflows.json"), encoding="utf-8", newline="") as f:
            workflows = f.read()
        body = """
        const r = await fetch(args[0]);
        return { status: r.status, type: r.headers.get('content-type'),
                 csp: r.headers.get('content-security-policy'), text: await r.text() };
        """
        answer = self.fx.js(body, "/builtin/workflows.json")["ok"]
        self.assertEqual(answer["status"], 200)
        self.assertEqual(answer["type"], "application/json")
        self.assertEqual(answer["text"], workflows)
        self.assertIn("connect-src 'self'", answer["csp"])
        for path, status in [("/index.html", 200), ("/assets/shell-check.js", 200),
                             ("/builtin/nope.json", 404), ("/builtin", 404)]:
            with self.subTest(path=path):
                self.assertEqual(self.fx.js(body, path)["ok"]["status"], status)

    def test_policy_blocks_outside_requests(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"{}")

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        outside = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            body = """
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
            let fetched;
            try { await fetch(args[0] + '/fetch', { mode: 'no-cors' }); fetched = 'loaded'; }
            catch (e) { fetched = 'blocked'; }
            const img = await new Promise((resolve) => {
              const i = new Image();
              i.onload = () => resolve('loaded');
              i.onerror = () => resolve('blocked');
              i.src = args[0] + '/image.png';
            });
            await new Promise((r) => setTimeout(r, 50));
            return { fetched, img, violations };
            """
            answer = self.fx.js(body, outside)["ok"]
            self.assertEqual(answer["fetched"], "blocked")
            self.assertEqual(answer["img"], "blocked")
            self.assertIn("connect-src", " ".join(answer["violations"]))
            self.assertIn("img-src", " ".join(answer["violations"]))
            self.assertEqual(hits, [], "no request may leave the page")
        finally:
            server.shutdown()
            server.server_close()

    def test_asset_scheme_serves_only_files_in_scope(self):
        covers = os.path.join(self.fx.app_data, "covers")
        os.makedirs(covers, exist_ok=True)
        outside_dir = os.path.join(self.fx.root, "elsewhere")
        os.makedirs(outside_dir, exist_ok=True)
        for folder in (covers, outside_dir):
            with open(os.path.join(folder, "封面 1.png"), "wb") as f:
                f.write(png_bytes())
        os.symlink(os.path.join(outside_dir, "封面 1.png"), os.path.join(covers, "link.png"))
        # The resource folder is the executable's folder, so "elsewhere" must not lie in it.
        inside = os.path.join(covers, "封面 1.png")
        rel_escape = os.path.join(covers, "..", "..", "..", "elsewhere", "封面 1.png")
        cases = [
            ("file in the data folder", "convert", inside, "loaded"),
            ("file outside both folders", "convert", os.path.join(outside_dir, "封面 1.png"), "blocked"),
            ("dot-dot segments", "convert", rel_escape, "blocked"),
            ("encoded dot-dot", "raw", "vantoro-asset://localhost/" +
             inside.replace("/covers/", "/covers/%2e%2e/%2e%2e/%2e%2e/elsewhere/").replace(" ", "%20"), "blocked"),
            ("link leading out", "convert", os.path.join(covers, "link.png"), "blocked"),
            ("missing file", "convert", os.path.join(covers, "none.png"), "blocked"),
            ("another host", "raw", "vantoro-asset://evil/" + inside.replace(" ", "%20"), "blocked"),
        ]
        body = """
        const src = args[0] === 'convert' ? window.__VANTORO__.convertFileSrc(args[1]) : args[1];
        return await new Promise((resolve) => {
          const i = new Image();
          i.onload = () => resolve(i.naturalWidth > 0 ? 'loaded' : 'empty');
          i.onerror = () => resolve('blocked');
          i.src = src;
        });
        """
        for name, how, path, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.fx.js(body, how, path)["ok"], expected)

    def test_commands_round_trip(self):
        value = {"a": [1, "二", None, True], "s": "</script>'\"\\\u2028", "n": -0.5}
        cases = [
            ("check_echo", {"value": value}, None),
            ("check_task", {"value": value}, {"ok": {"value": value}}),
            ("check_fail", None, {"err": {"code": "VALIDATION_ERROR", "message": "检查用的失败"}}),
            ("no_such_command", {}, {"err": "unknown command `no_such_command`"}),
            ("check_throw", None, {"err": "command `check_throw` failed: thrown on purpose"}),
            ("check_info", None, None),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd):
                answer = self.fx.invoke(cmd, args)
                if expected is None:
                    self.assertIn("ok", answer)
                else:
                    self.assertEqual(answer, expected)
        self.assertIs(self.info["onUiThread"], True, "plain commands run on the UI thread")
        # The argument text reaches the dispatcher exactly as the page wrote it.
        echo = self.fx.js("""
            const r = await window.__VANTORO__.invoke('check_echo', args[0]);
            return { value: r.value, same: r.argsText === JSON.stringify(args[0]) };""", {"value": value, "bytes": [0, 255]})
        self.assertEqual(echo, {"ok": {"value": value, "same": True}})

    def test_events_reach_the_page(self):
        payload = {"id": "res_1", "text": "</script><b>'\"\\", "list": [1, 2.5, None]}
        body = """
        const got = [];
        const api = window.__VANTORO__;
        const stopA = await api.listen('check://a', (e) => got.push(['a', e.payload]));
        await api.listen('check://b', (e) => got.push(['b', e.payload]));
        await api.invoke('check_emit', { event: 'check://a', payload: args[0] });
        while (got.length < 1) await new Promise((r) => setTimeout(r, 20));
        await stopA();
        await api.invoke('check_emit', { event: 'check://a', payload: 'after unlisten' });
        await api.invoke('check_emit', { event: 'check://b', payload: 'last' });
        while (got.length < 2) await new Promise((r) => setTimeout(r, 20));
        await api.invoke('event.emit', { event: 'check://b', payload: { from: 'page' } });
        while (got.length < 3) await new Promise((r) => setTimeout(r, 20));
        return got;
        """
        got = self.fx.js(body, payload)["ok"]
        # Events from one thread arrive in order, so "b" coming second shows the
        # unlistened "a" was not delivered.
        self.assertEqual(got, [["a", payload], ["b", "last"], ["b", {"from": "page"}]])

    def test_shell_commands_behind_the_grant(self):
        cases = [
            ("app.version", None, {"ok": "0.1.2"}),
            ("app.name", None, {"ok": "Vantoro"}),
            ("app.identifier", None, {"ok": "com.vantoro.studio"}),
            ("updater.download_and_install", None,
             {"err": "invalid args `rid` for command `updater.download_and_install`: "
                     "command updater.download_and_install missing required key rid"}),
            ("updater.download_and_install", {"rid": "x"},
             {"err": "invalid args `rid` for command `updater.download_and_install`: "
                     "invalid type: string \"x\", expected i64"}),
            ("updater.download_and_install", {"rid": 99}, {"err": "当前没有可安装的新版本"}),
            ("resources.close", {"rid": 99}, {"ok": None}),
            ("window.set_size", {"width": 10, "height": 10},
             {"err": "command `window.set_size` is not allowed for window `main`"}),
            ("window.set_fullscreen", {"fullscreen": True},
             {"err": "command `window.set_fullscreen` is not allowed for window `main`"}),
            ("window.close", None, {"err": "command `window.close` is not allowed for window `main`"}),
            ("process.exit", None, {"err": "command `process.exit` is not allowed for window `main`"}),
            ("opener.open_url", {"url": "file:///etc/passwd"}, {"err": "only http and https addresses can be opened"}),
            ("opener.open_url", {"url": "javascript:alert(1)"}, {"err": "only http and https addresses can be opened"}),
            ("opener.open_url", {}, {"err": "invalid args `url` for command `opener.open_url`: "
                                            "command opener.open_url missing required key url"}),
            # The shell's operations refuse an argument of another type as the
            # commands do.
            ("opener.open_url", {"url": 5}, {"err": "invalid args `url` for command `opener.open_url`: "
                                                   "invalid type: integer `5`, expected a string"}),
            ("event.unlisten", {"event": "check://a", "eventId": "x"},
             {"err": "invalid args `eventId` for command `event.unlisten`: "
                     "invalid type: string \"x\", expected i64"}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.fx.invoke(cmd, args), expected)
        # An unreleased build's endpoint lies under ".invalid": the check fails
        # naming it (the page shows its development-build note then).
        checked = self.fx.invoke("updater.check", None)
        self.assertIn("err", checked)
        self.assertTrue(checked["err"].startswith("获取更新清单失败（https://updates.vantoro.invalid/latest.json）："),
                        checked)
        self.assertEqual(self.fx.driver.execute("return document.readyState"), "complete", "window still open")

    def test_opener_hands_the_address_to_the_system_as_one_argument(self):
        url = "https://example.invalid/a?b=1&c=$(touch x);d='e' f"
        self.assertEqual(self.fx.invoke("opener.open_url", {"url": url}), {"ok": None})
        wait_until(lambda: url in self.fx.opened_urls(), what="the system browser to get the address")
        self.assertFalse(os.path.exists("x"))

    def test_bridge_answers_only_its_own_script_in_the_top_frame(self):
        body = """
        const frame = document.createElement('iframe');
        frame.src = '/index.html';
        await new Promise((r) => { frame.onload = r; document.body.appendChild(frame); });
        const inner = frame.contentWindow;
        const raw = async (channel, text) => {
          try { await channel.postMessage(text); return 'answered'; } catch (e) { return 'refused'; }
        };
        const result = {
          frameHasBridge: typeof inner.__VANTORO__,
          frameRaw: await raw(inner.webkit.messageHandlers.vantoro, JSON.stringify({ c: 'check_echo', a: {} })),
          topRawNoToken: await raw(window.webkit.messageHandlers.vantoro, JSON.stringify({ c: 'check_echo', a: {} })),
          topRawBadToken: await raw(window.webkit.messageHandlers.vantoro,
                                    JSON.stringify({ t: '00', c: 'check_echo', a: {} })),
          notText: await raw(window.webkit.messageHandlers.vantoro, { c: 'check_echo' }),
        };
        frame.remove();
        return result;
        """
        self.assertEqual(self.fx.js(body)["ok"], {"frameHasBridge": "undefined", "frameRaw": "refused",
                                                  "topRawNoToken": "refused", "topRawBadToken": "refused",
                                                  "notText": "refused"})

    def test_page_scripts_cannot_read_the_token(self):
        # A getter for `toJSON` on Object.prototype runs for every object that
        # JSON.stringify meets; the bridge's header must not be one of them.
        body = """
        const seen = [];
        Object.defineProperty(Object.prototype, 'toJSON', {
          configurable: true,
          get() { if (typeof this.t === 'string') seen.push(this.t); return undefined; },
        });
        let answer;
        try {
          answer = await window.__VANTORO__.invoke('check_echo', { value: 7 });
        } finally {
          delete Object.prototype.toJSON;
        }
        const forged = [];
        for (const t of seen) {
          try {
            await window.webkit.messageHandlers.vantoro.postMessage(
              JSON.stringify({ t, c: 'check_echo' }) + '\\n{}');
            forged.push('answered');
          } catch (e) {
            forged.push('refused');
          }
        }
        return { seen: seen.length, forged, value: answer.value };
        """
        self.assertEqual(self.fx.js(body)["ok"], {"seen": 0, "forged": [], "value": 7})

    def test_navigation_away_is_refused(self):
        d = self.fx.driver
        before = len(self.fx.opened_urls())
        for target in ["https://example.invalid/nav", "vantoro-asset://localhost/%2Fetc%2Fhostname",
                       "file:///etc/hostname", "about:blank"]:
            with self.subTest(target=target):
                d.execute("location.href = arguments[0]", target)
                # A round trip through the bridge: the page is still ours.
                self.assertEqual(self.fx.invoke("app.version"), {"ok": "0.1.2"})
                self.assertEqual(d.execute("return location.href"), "vantoro://app/index.html")
        self.assertIsNone(d.execute("return window.open('https://example.invalid/popup')"), "no new windows")
        self.assertEqual(len(self.fx.opened_urls()), before, "script navigations open nothing")

        # A web link the user follows opens in the system's browser instead.
        d.execute("""
            const a = document.createElement('a');
            a.id = 'outlink'; a.href = 'https://example.invalid/link'; a.textContent = '链接';
            document.body.prepend(a);""")
        element = d.cmd("POST", "/element", {"using": "css selector", "value": "#outlink"})
        d.cmd("POST", f"/element/{list(element.values())[0]}/click", {})
        wait_until(lambda: "https://example.invalid/link" in self.fx.opened_urls(), what="the link to open")
        self.assertEqual(d.execute("return location.href"), "vantoro://app/index.html")
        d.execute("document.getElementById('outlink').remove()")


def d_html_drags(driver):
    return driver.execute("return window.__htmlDrags")


class DragTest(unittest.TestCase):
    """Native file drags from another program reach the window's handler."""

    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def drag(self, mode, files):
        d = self.fx.driver
        d.execute("window.__checkEvents.length = 0")
        # The page's own drag handling: a native drag from outside must reach
        # the page only as the shell's event, never also as an HTML drag.
        d.execute("""
            window.__htmlDrags = [];
            if (!window.__htmlDragWatch) {
              window.__htmlDragWatch = true;
              for (const type of ['dragenter', 'dragover', 'drop']) {
                document.addEventListener(type, (e) => { e.preventDefault(); window.__htmlDrags.push(type); }, true);
              }
            }
        """)
        rect = d.cmd("GET", "/window/rect")
        x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        out = subprocess.run([ARGS.drag_source, str(x), str(y), mode] + files,
                             capture_output=True, text=True, timeout=60)
        self.assertIn("done", out.stdout, out.stderr)
        last = "drop" if mode == "drop" else "leave"
        wait_until(lambda: d.execute(
            "return window.__checkEvents.some((e) => e.payload.kind === arguments[0])", last),
            what=f"a {last} event")
        return [e["payload"] for e in d.execute("return window.__checkEvents")]

    def test_drop_and_leave(self):
        folder = os.path.join(self.fx.root, "dragged")
        os.makedirs(folder, exist_ok=True)
        files = [os.path.join(folder, "封面 A.PNG"), os.path.join(folder, "notes.txt")]
        for f in files:
            with open(f, "wb") as out:
                out.write(png_bytes())
        for mode in ("drop", "leave"):
            with self.subTest(mode=mode):
                events = self.drag(mode, files)
                kinds = [e["kind"] for e in events]
                self.assertEqual(kinds[0], "enter", kinds)
                self.assertEqual(events[0]["paths"], files)
                self.assertIn("over", kinds)
                self.assertEqual(kinds[-1], mode, kinds)
                self.assertEqual(kinds.count("enter"), 1, kinds)
                self.assertNotIn("leave" if mode == "drop" else "drop", kinds)
                for e in events:
                    if e["kind"] == "over":
                        self.assertEqual(e["paths"], [])
                    if e["kind"] == "leave":
                        self.assertEqual((e["physicalX"], e["physicalY"]), (-1, -1))
                    else:
                        self.assertTrue(0 <= e["physicalX"] < 1440 * e["scale"] and
                                        0 <= e["physicalY"] < 900 * e["scale"], e)
                if mode == "drop":
                    self.assertEqual(events[-1]["paths"], files)
                    overs = [e for e in events if e["kind"] == "over"]
                    self.assertEqual((events[-1]["physicalX"], events[-1]["physicalY"]),
                                     (overs[-1]["physicalX"], overs[-1]["physicalY"]), "dropped where it was last")
                self.assertEqual(d_html_drags(self.fx.driver), [], "the page saw an HTML drag as well")
                # Dropping a file never navigates the web view to it.
                self.assertEqual(self.fx.driver.execute("return location.href"), "vantoro://app/index.html")


class RestartTest(unittest.TestCase):
    def test_restart_starts_the_program_again(self):
        fx = Fixture()
        pid = None
        try:
            pid = fx.invoke("check_info")["ok"]["pid"]
            # The old program ends before its answer can travel back: only start it.
            fx.driver.execute("setTimeout(() => window.__VANTORO__.invoke('process.restart'), 200); return true")
            wait_until(lambda: os.path.exists(fx.start_log) and len(open(fx.start_log).read().split()) == 2,
                       what="a second start")
            starts = open(fx.start_log).read().split()
            self.assertNotEqual(starts[0], starts[1])
        finally:
            fx.driver.session = None  # the session died with the old program
            if pid:
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
            fx.close()


class StartupFailureTest(unittest.TestCase):
    def test_configuration_failure_exits_with_101(self):
        proc = subprocess.run([ARGS.app, "--check-fail-context"], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 101)
        self.assertIn("failed during its creation", proc.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--builtin", required=True)
    parser.add_argument("--drag-source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
