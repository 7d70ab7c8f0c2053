"""The whole studio in its real window, end to end, acting as a user does.

    studio_flows_test.py --app <vantoro-studio> --fake-server <fake_kie_server>
                         --drag-source <shell_drag_source> --artifacts <folder> [TestClass ...]

vantoro-studio (test build) runs under Xvfb with a window manager and a
session bus with gnome-keyring, its service hosts sent to the fake Kie
service; WebKitWebDriver drives its window with real clicks, typing and keys.
Each class is one flow with its own home folders and fake service; the
screenshots of each flow are kept in <artefacts>/<flow>/.
"""
import argparse
import http.server
import os
import subprocess
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio import (DRAWN_WIDTH, KEY, RECORD_INFO, Studio, clean_env, dominant_colour, hex_rgb,  # noqa: E402
                    png_pixels, rgb_png, wait_until, xpath_literal)

ARGS = None

PROJECT = "默认爆款封面画布"
THEME_SWITCH = "切换经典波普纸本（浅色） / 纵横宇宙暗夜波普（深色）"
KEY_DIALOG = "配置 Kie.ai 官方算力 API Key"
CANVAS_BG = {"light": "#fff7df", "dark": "#0d0f1a"}
GENERATOR = "//*[contains(@class, 'react-flow__node-generatorCard')]"


def keyring_secret():
    """The API key as the OS credential store holds it, or None."""
    out = subprocess.run(["secret-tool", "lookup", "service", "com.vantoro.studio", "account", "kie_api_key_v1"],
                         capture_output=True, text=True, timeout=30)
    return out.stdout if out.returncode == 0 and out.stdout else None


def files_holding(folder, needle):
    hits = []
    for base, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(base, n)
            with open(path, "rb") as f:
                if needle in f.read():
                    hits.append(path)
    return hits


def strings_in(value):
    """Every string inside a JSON value."""
    if isinstance(value, str):
        return [value]
    if isinstance(value, dict):
        value = list(value.values())
    if isinstance(value, list):
        return [s for v in value for s in strings_in(v)]
    return []


def ratio_of(task):
    """The aspect ratio a task body asks for (the one of the four ratios it names)."""
    named = {s for s in strings_in(task) if s in ("3:4", "4:3", "16:9", "9:16")}
    assert len(named) == 1, task
    return named.pop()


def close_enough(colour, expected, slack=10):
    return all(abs(a - b) <= slack for a, b in zip(colour, expected))


class FlowTest(unittest.TestCase):
    """One flow: a Studio of its own for the whole class."""

    # Whether the application is started for the whole class.
    start_for_class = False

    @classmethod
    def setUpClass(cls):
        cls.studio = Studio(ARGS, cls.__name__)
        if cls.start_for_class:
            try:
                cls.studio.start()
            except Exception:
                cls.studio.close()
                raise

    @classmethod
    def tearDownClass(cls):
        cls.studio.close()

    def tearDown(self):
        # A failing test leaves a screenshot of what the window showed then.
        result = self._outcome.result
        if any(test is self for test, _ in result.errors + result.failures) and self.studio.driver is not None:
            try:
                self.studio.shot("failed-" + self._testMethodName)
            except Exception:
                pass

    def canvas_colour(self, png):
        """The colour painted on an empty spot of the canvas (right of the cards, above the minimap)."""
        rect = self.studio.driver.find('[aria-label="无限画布工作区"]').rect()
        return dominant_colour(png, int(rect["x"] + rect["width"] * 0.72), int(rect["y"] + rect["height"] * 0.3))

    def dispatch(self, images):
        """Presses the generator card's dispatch button, which names the number of images."""
        self.studio.driver.wait_element(
            xpath=f"{GENERATOR}//button[starts-with(normalize-space(.), '立即生成 · 共 {images} 张')]").click()

    def choose_without_portrait(self, card):
        """Picks the card's workflow that needs no portrait and waits until the card shows it."""
        s = self.studio
        s.click("② 免传人像直接改模板", within=card)
        s.driver.wait_element(xpath=f"{card}//button[normalize-space(.)='② 免传人像直接改模板']"
                                    "[@aria-pressed='true']")

    def start_with_key(self):
        """Starts the studio, saves the key, waits for the balance and shows the one card."""
        s = self.studio
        s.start()
        self.save_key(KEY)
        s.driver.wait_element(css='[data-testid="credits"]')
        s.show_all_cards(1)

    def save_key(self, key):
        s = self.studio
        opener = s.driver.find_all_xpath(
            "//button[normalize-space(.)='配置 Kie 算力 Key' or normalize-space(.)='换Key']")
        opener[0].click()
        dialog = s.dialog(KEY_DIALOG)
        s.field("Kie.ai API Key", within=dialog).type(key)
        s.click("验证并保存 Key", within=dialog)


class FirstStartTest(FlowTest):
    def test_loading_screen_then_the_studio_in_both_themes(self):
        s = self.studio
        # The back end's start-up held as a slow disk would: the page shows its
        # loading screen meanwhile (and the window answers); long enough to be read
        # on a busy machine too.
        s.start("--startup-delay-ms", "8000", wait=False)
        loading = s.driver.wait_element(css='[data-testid="loading-screen"]', timeout=20)
        self.assertIn("⚡ 正在加载 Vantoro 本地画布工作台…", loading.text)
        wait_until(lambda: s.driver.execute(
            "const i = document.querySelector('[data-testid=\"loading-screen\"] img');"
            "return i.complete && i.naturalWidth > 0"), what="the application icon")
        s.shot("01-loading")

        s.wait_studio()
        self.assertEqual(s.driver.find_all('[data-testid="loading-screen"]'), [])
        top = s.driver.find('[data-testid="top-bar"]')
        self.assertIn("POP! AI封面画布", top.text)
        self.assertIn(PROJECT, top.text)
        [card] = s.cards("generatorCard")
        self.assertIn("封面生成器卡", card["text"])
        self.assertIn("如何用数据讲好你的故事", s.driver.execute(
            "return [...document.querySelectorAll('.react-flow__node-generatorCard input')].map((i) => i.value)"))

        # Light at first start; the switch turns the studio dark, and the
        # choice is what the next start shows.
        for step, theme in [("02-studio-light", "light"), ("03-studio-dark", "dark")]:
            with self.subTest(theme=theme):
                if theme == "dark":
                    s.click(THEME_SWITCH)
                wait_until(lambda: s.driver.execute("return document.documentElement.dataset.theme") == theme,
                           what=f"the {theme} theme")
                wait_until(lambda: close_enough(self.canvas_colour(s.driver.screenshot()), hex_rgb(CANVAS_BG[theme])),
                           what=f"the {theme} canvas painted")
                s.shot(step)
        s.restart()
        self.assertEqual(s.driver.execute("return document.documentElement.dataset.theme"), "dark")
        self.assertTrue(close_enough(self.canvas_colour(s.shot("04-restarted-dark")), hex_rgb(CANVAS_BG["dark"])))
        self.assertEqual(len(s.cards("generatorCard")), 1, "the first card is made once, not at every start")


    def test_a_data_folder_that_cannot_be_made_ends_the_start_with_its_reason(self):
        # The back end starts beside the page: its failure must still end the
        # program (exit code 1 and the reason), not leave the loading screen up.
        root = os.path.join(self.studio.root, "blocked")
        os.makedirs(root)
        with open(os.path.join(root, "data"), "w") as f:
            f.write("a file where the data folder should go")
        env = clean_env(root)
        proc = subprocess.run([ARGS.app], capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("failed to open workspace db", proc.stderr)


class KeyTest(FlowTest):
    def test_key_dialog_saves_to_the_keyring_and_shows_the_balance(self):
        s = self.studio
        s.start()
        self.assertIsNone(keyring_secret())
        s.control("配置 Kie 算力 Key")

        # A key the service refuses is not kept; the one it accepts is.
        self.save_key("wrong-key-000000")
        s.wait_toast("Kie API Key 无效或已失效，请核对后重新粘贴", kind="error")
        self.assertTrue(s.dialog_open(KEY_DIALOG), "a refused key leaves the dialog open")
        self.assertIsNone(keyring_secret())
        s.shot("01-key-refused")
        s.click("关闭算力Key配置窗口")

        s.fake.config(credits=1280)
        self.save_key(KEY)
        wait_until(lambda: not s.dialog_open(KEY_DIALOG), what="the dialog to close")
        credits = s.driver.wait_element(css='[data-testid="credits"]')
        wait_until(lambda: s.driver.find('[data-testid="credits-value"]').text == "1280.0", what="the balance")
        self.assertIn("Kie 积分:", credits.text)
        self.assertEqual(s.driver.find_all_xpath("//button[normalize-space(.)='配置 Kie 算力 Key']"), [])
        s.shot("02-balance-in-top-bar")

        self.assertEqual(keyring_secret(), KEY)
        for folder in ("data", "config", "cache"):
            with self.subTest(folder=folder):
                self.assertEqual(files_holding(os.path.join(s.root, folder), KEY.encode()), [])

        # The dialog names the stored key by its mask only.
        s.click("换Key")
        dialog = s.dialog(KEY_DIALOG)
        s.driver.wait_element(xpath=f"{dialog}//*[contains(., '当前已绑 Key：abcd••••efgh')]")
        s.shot("03-dialog-with-stored-key")
        s.driver.keys("Escape")
        wait_until(lambda: not s.dialog_open(KEY_DIALOG), what="Escape to close the dialog")

        # After a restart the key comes from the keyring; the balance is read
        # when asked for.
        s.fake.config(credits=55.5)
        s.restart()
        self.assertEqual(s.driver.wait_element(css='[data-testid="credits-value"]').text, "--")
        s.click("刷新剩余积分")
        wait_until(lambda: s.driver.find('[data-testid="credits-value"]').text == "55.5", what="the refreshed balance")
        s.shot("04-after-restart-refreshed")

        # Clearing it removes it from the keyring.
        s.click("换Key")
        s.click("清除", within=s.dialog(KEY_DIALOG))
        s.control("配置 Kie 算力 Key")
        wait_until(lambda: keyring_secret() is None, what="the key gone from the keyring")


# Collects, from now on, every status each result card shows (in order, without
# repeats) and every look of its batch edge: the cards' data-result-status and
# the edge lines' stroke, dash and animation.
RECORD_CARDS = """
window.__seen = { status: {}, edges: {} };
const note = (map, id, value) => {
  const list = map[id] || (map[id] = []);
  if (list[list.length - 1] !== value) list.push(value);
};
const look = () => {
  for (const box of document.querySelectorAll('.react-flow__node-resultCard [data-result-status]')) {
    note(window.__seen.status, box.closest('.react-flow__node').dataset.id, box.dataset.resultStatus);
  }
  for (const edge of document.querySelectorAll('.react-flow__edge')) {
    const path = edge.querySelector('.react-flow__edge-path');
    if (!path) continue;
    const style = getComputedStyle(path);
    note(window.__seen.edges, edge.dataset.id || edge.getAttribute('data-testid'),
         [style.stroke, style.strokeDasharray, edge.classList.contains('animated')].join(' | '));
  }
};
window.__recorder = new MutationObserver(look);
window.__recorder.observe(document.body, { subtree: true, childList: true, attributes: true,
                                           attributeFilter: ['data-result-status', 'class', 'style'] });
look();
"""

RUNNING = {"queued", "uploading", "generating"}
ORANGE, RED, GREEN = "rgb(255, 153, 0)", "rgb(255, 46, 99)", "rgb(0, 200, 83)"


class BatchTest(FlowTest):
    TEMPLATE = "黄红黑双图标演示流"
    TEMPLATE_FILE = "public/builtin/templates/tpl_cutout_003.webp"

    def test_template_two_ratios_dispatch_to_two_covers_in_the_history(self):
        s = self.studio
        self.start_with_key()
        card = GENERATOR

        self.choose_without_portrait(card)
        s.click("模板库选图", within=card)
        picker = s.dialog("从精选封面模板库选图")
        s.driver.wait_element(xpath=f"{picker}//button[.//canvas[@aria-label={xpath_literal(self.TEMPLATE)}]]").click()
        wait_until(lambda: not s.dialog_open("从精选封面模板库选图"), what="the picker to close")
        s.driver.wait_element(xpath=f"{card}//*[normalize-space(.)={xpath_literal(self.TEMPLATE)}]")
        s.click("输出尺寸 16:9", within=card)
        s.driver.wait_element(xpath=f"{card}//*[normalize-space(.)='已勾选 2 个尺寸']")
        title = s.field("输入主标题", within=card)
        title.clear().type("春季新品发布会")
        s.driver.keys("Tab")  # the field is saved when it loses the focus
        s.shot("01-card-ready")

        # The service holds both tasks "generating" until let go.
        s.fake.config(pendingPolls=1_000_000)
        s.driver.execute(RECORD_CARDS)
        self.dispatch(2)
        wait_until(lambda: len(s.fake.requests(RECORD_INFO)) >= 2, what="both tasks polled")
        s.show_all_cards(3)
        wait_until(lambda: len(s.cards("resultCard")) == 2 and
                   all(c["status"] == "generating" for c in s.cards("resultCard")), what="two running cards")
        for c in s.cards("resultCard"):
            self.assertIn("⚡ ZAP! 渲染中", c["text"])
            self.assertIn("生成中…", c["text"])
        s.shot("02-running")

        s.fake.config(pendingPolls=0)
        wait_until(lambda: all(c["status"] == "succeeded" for c in s.cards("resultCard")), timeout=60,
                   what="two finished covers")
        # Each cover box is drawn from the cover file (64 × 64 from the fake), at the box's size.
        covers = s.driver.execute("""
            return [...document.querySelectorAll('.react-flow__node-resultCard canvas[data-src]')].map(
              (i) => ({ src: i.dataset.src }));""")
        self.assertEqual(len(covers), 2)
        wait_until(lambda: s.result_images() == [64, 64], what="both covers drawn")
        for c in s.cards("resultCard"):
            self.assertIn("BOOM! 成片", c["text"])
            self.assertIn("复制图片", c["text"])
        s.shot("03-finished")

        seen = s.driver.execute("window.__recorder.disconnect(); return window.__seen")
        self.assertEqual(len(seen["status"]), 2)
        for card_id, statuses in seen["status"].items():
            with self.subTest(card=card_id):
                self.assertEqual(statuses[-1], "succeeded")
                self.assertIn("generating", statuses)
                self.assertTrue(set(statuses[:-1]) <= RUNNING, statuses)
        batch_edges = {k: v for k, v in seen["edges"].items() if k and k.startswith("edge_batch_")}
        self.assertEqual(len(batch_edges), 2, seen["edges"])
        for edge, looks in batch_edges.items():
            with self.subTest(edge=edge):
                self.assertTrue(looks[0].startswith(ORANGE) and looks[0].endswith("true"), looks)
                self.assertTrue(looks[-1].startswith(GREEN) and looks[-1].endswith("false"), looks)

        # Two paid tasks, one per ratio, each with the picked template uploaded.
        tasks = s.fake.created_tasks()
        self.assertEqual(len(tasks), 2)
        with open(self.TEMPLATE_FILE, "rb") as f:
            template = f.read()
        for task in tasks:
            refs = [u for u in strings_in(task) if "/kieai/uploads/" in u]
            self.assertTrue(refs, task)
            self.assertEqual(s.fake.fetch(refs[0]), (200, template), "the picked template is the reference")
        self.assertEqual(sorted(ratio_of(t) for t in tasks), ["16:9", "3:4"])
        for task in tasks:
            self.assertTrue(any("春季新品发布会" in text for text in strings_in(task)),
                            "the typed title is what the task asks for")

        # Both covers in the history panel, and their files in the data folder.
        s.click("历史成片")
        wait_until(lambda: len(s.history_images()) == 2 and all(w > 0 for w in s.history_images()),
                   what="two covers in the history panel")
        s.shot("04-history")
        files = s.files_under("covers")
        self.assertEqual(len(files), 2, files)
        for path in files:
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        shown = sorted(urllib.parse.unquote(c["src"].split("vantoro-asset://localhost/", 1)[1]) for c in covers)
        self.assertEqual(shown, files)


class RetryTest(FlowTest):
    def dispatch_one(self, before):
        """Presses the card's dispatch button; answers the id of the new result card."""
        s = self.studio
        self.dispatch(1)
        s.show_all_cards(len(before) + 2)
        [new] = [c["id"] for c in s.cards("resultCard") if c["id"] not in before]
        return new

    def card(self, card_id):
        [c] = [c for c in self.studio.cards("resultCard") if c["id"] == card_id]
        return c

    def test_failed_jobs_show_their_text_and_retry_to_a_cover(self):
        s = self.studio
        self.start_with_key()
        self.choose_without_portrait(GENERATOR)
        # Each case scripts the fake before the dispatch; the task ids count
        # up from task_1 over the whole run.
        cases = [
            ("the cover could not be downloaded (the task exists: polled again, not paid again)",
             lambda: [s.fake.script("/results/task_1.png", {"status": 503, "body": "busy"}) for _ in range(3)],
             "图片已在云端生成完毕，但下载至本机超时", 0),
            ("the service failed the task (a new, paid task)",
             lambda: s.fake.script(RECORD_INFO, {"json": {"code": 200, "msg": "success", "data": {
                 "taskId": "task_2", "state": "fail", "failCode": "501", "failMsg": "画面含有违规内容"}}},
                 task_id="task_2"),
             "画面含有违规内容", 1),
        ]
        seen = []
        for step, (name, script, failure_text, new_tasks_on_retry) in enumerate(cases, start=1):
            with self.subTest(name):
                script()
                created = len(s.fake.created_tasks())
                card_id = self.dispatch_one(seen)
                seen.append(card_id)
                wait_until(lambda: self.card(card_id)["status"] == "failed", timeout=60, what="the card to fail")
                text = self.card(card_id)["text"]
                self.assertIn("OOPS!", text)
                self.assertIn(failure_text, text)
                self.assertIn("重试此尺寸", text)
                self.assertEqual(s.driver.execute(
                    "return getComputedStyle(document.querySelector("
                    "'[data-id$=\"_' + arguments[0] + '\"] .react-flow__edge-path')).stroke", card_id), RED)
                self.assertEqual(len(s.fake.created_tasks()), created + 1)
                s.shot(f"0{step}a-failed")

                s.click("重试此尺寸", within=f"//*[@data-id='{card_id}']")
                wait_until(lambda: self.card(card_id)["status"] == "succeeded", timeout=60,
                           what="the retried card to finish")
                self.assertIn("BOOM! 成片", self.card(card_id)["text"])
                wait_until(lambda: all(w > 0 for w in s.result_images()), what="the retried cover drawn")
                self.assertEqual(len(s.fake.created_tasks()), created + 1 + new_tasks_on_retry)
                s.shot(f"0{step}b-retried")
        self.assertEqual(len(s.files_under("covers")), 2)


class RestartTest(FlowTest):
    def node_ids(self):
        return sorted(self.studio.driver.execute(
            "return [...document.querySelectorAll('.react-flow__node')].map((n) => n.dataset.id)"))

    def test_restart_during_running_jobs_brings_every_card_back_and_finishes_them(self):
        s = self.studio
        self.start_with_key()
        self.choose_without_portrait(GENERATOR)
        s.click("输出尺寸 9:16", within=GENERATOR)
        s.field("输入主标题", within=GENERATOR).clear().type("重启之前的标题")
        s.driver.keys("Tab")
        s.fake.config(pendingPolls=1_000_000)
        self.dispatch(2)
        wait_until(lambda: len(s.fake.requests(RECORD_INFO)) >= 2, what="both tasks polled")
        s.show_all_cards(3)
        wait_until(lambda: [c["status"] for c in s.cards("resultCard")] == ["generating"] * 2, what="two running cards")
        before = self.node_ids()
        s.shot("01-running-before-restart")

        # The program ends while both tasks run; the next start finds them at
        # the service again.
        s.restart()
        s.show_all_cards(3)
        self.assertEqual(self.node_ids(), before)
        self.assertIn("重启之前的标题", s.driver.execute(
            "return [...document.querySelectorAll('.react-flow__node-generatorCard input')].map((i) => i.value)"))
        wait_until(lambda: [c["status"] for c in s.cards("resultCard")] == ["generating"] * 2,
                   what="the two cards running again")
        polls = len(s.fake.requests(RECORD_INFO))
        wait_until(lambda: len(s.fake.requests(RECORD_INFO)) > polls + 2, what="the tasks polled after the restart")
        s.shot("02-running-after-restart")

        s.fake.config(pendingPolls=0)
        wait_until(lambda: [c["status"] for c in s.cards("resultCard")] == ["succeeded"] * 2, timeout=60,
                   what="both covers")
        self.assertEqual(len(s.fake.created_tasks()), 2, "no task was paid for twice")
        self.assertEqual(len(s.files_under("covers")), 2)
        wait_until(lambda: s.result_images() == [64, 64], what="both covers drawn after the restart")
        s.shot("03-finished-after-restart")


class DropTest(FlowTest):
    start_for_class = True

    def window_id(self):
        """The window's X id and the screen position of its page's top left corner."""
        out = subprocess.run(["xwininfo", "-name", "Vantoro"], capture_output=True, text=True, timeout=30).stdout
        wid = out.split("Window id: ", 1)[1].split()[0]
        origin = [int(line.split(":")[1]) for line in out.splitlines()
                  if line.strip().startswith(("Absolute upper-left X", "Absolute upper-left Y"))]
        return wid, origin

    def fullscreen(self):
        wid, _ = self.window_id()
        state = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], capture_output=True, text=True,
                               timeout=30).stdout
        return "_NET_WM_STATE_FULLSCREEN" in state

    def test_dropped_image_becomes_a_card_at_the_drop_point_and_its_actions_work(self):
        s = self.studio
        folder = os.path.join(s.root, "桌面")
        os.makedirs(folder)
        image = os.path.join(folder, "新品 海报.png")
        with open(image, "wb") as f:
            f.write(rgb_png(300, 200, 3))
        s.show_all_cards(1)
        s.js("""
            window.__drops = [];
            await window.__VANTORO__.listen('vantoro://native-file-drop', (e) => window.__drops.push(e.payload));""")

        # A file manager's drag onto an empty spot of the canvas, right of the
        # generator card with room for the new card (the store moves a card
        # that would cover another one down).
        area = s.driver.find('[aria-label="无限画布工作区"]').rect()
        [generator] = s.cards("generatorCard")
        zoom = s.driver.execute("""
            const viewport = document.querySelector('.react-flow__viewport');
            return new DOMMatrixReadOnly(getComputedStyle(viewport).transform).a;""")
        _, (left, top) = self.window_id()
        target = (int(generator["x"] + generator["width"] + 140 * zoom + 40), int(area["y"] + area["height"] * 0.3))
        out = subprocess.run([ARGS.drag_source, str(left + target[0]), str(top + target[1]), "drop", image],
                             capture_output=True, text=True, timeout=60)
        self.assertIn("done", out.stdout, out.stderr)
        wait_until(lambda: len(s.cards("imageCard")) == 1, what="the image card")
        [drop] = [d for d in s.driver.execute("return window.__drops") if d["kind"] == "drop"]
        [card] = s.cards("imageCard")
        at = (drop["clientX"], drop["clientY"])
        self.assertAlmostEqual(card["x"], at[0] - 140 * zoom, delta=3)
        self.assertAlmostEqual(card["y"], at[1] - 140 * zoom, delta=3)
        self.assertIn("新品 海报", card["text"])
        node = f"//*[@data-id='{card['id']}']"
        wait_until(lambda: s.driver.execute(
            "return drawnWidth(document.querySelector('[data-id=\"' + arguments[0] + '\"] canvas[data-src]'))"
            " === 300" + DRAWN_WIDTH, card["id"]), what="the dropped image drawn")
        s.shot("01-dropped")

        # Copy to the clipboard: the image itself, read back from X.
        s.click("复制图片", within=node)
        s.wait_toast("已复制图片到系统剪贴板", kind="success")
        targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], capture_output=True,
                                 text=True, timeout=30).stdout.split()
        self.assertIn("image/png", targets)
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                             timeout=30).stdout
        width, height, pixel = png_pixels(png)
        _, _, original = png_pixels(rgb_png(300, 200, 3))
        self.assertEqual((width, height), (300, 200))
        for x, y in [(0, 0), (299, 0), (150, 100), (299, 199), (7, 123)]:
            self.assertEqual(pixel(x, y), original(x, y))

        # Maximising the canvas makes the window fullscreen; the button brings it back.
        s.click("最大化无限画布")
        wait_until(self.fullscreen, what="the window fullscreen")
        wait_until(lambda: not s.driver.find_all('[data-testid="top-bar"]'), what="the top bar hidden")
        s.shot("02-canvas-maximised")
        s.click("退出全屏无限画布")
        wait_until(lambda: not self.fullscreen(), what="the window back from fullscreen")
        s.driver.wait_element(css='[data-testid="top-bar"]')

        # The full-size view of the dropped image, closed with Escape.
        s.wait_still(f'[data-id="{card["id"]}"] canvas[data-src]')
        s.driver.double_click(s.driver.find(f'[data-id="{card["id"]}"] canvas[data-src]'))
        view = "//*[@role='dialog' and @aria-label='高清封面大图预览']"
        s.driver.wait_element(xpath=view)
        wait_until(lambda: s.driver.execute(
            "const i = document.querySelector('[aria-label=\"高清封面大图预览\"] img');"
            "return i && i.alt === '高清封面大图' && i.complete && i.naturalWidth === 300"),
            what="the full-size image")
        s.shot("03-full-size-view")
        s.driver.keys("Escape")
        wait_until(lambda: not s.driver.find_all('[aria-label="高清封面大图预览"]'), what="the view to close")


class SecurityTest(FlowTest):
    start_for_class = True

    def test_outside_requests_are_refused_by_the_page_policy(self):
        s = self.studio
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", "image/png")
                self.end_headers()
                self.wfile.write(rgb_png(4, 4, 1))

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        outside = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            answer = s.js("""
                const violations = [];
                document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
                const tryFetch = async (url) => {
                  try { await fetch(url, { mode: 'no-cors' }); return 'loaded'; } catch (e) { return 'blocked'; }
                };
                const fetched = await tryFetch(args[0] + '/data.json');
                const file = await tryFetch('file:///etc/passwd');
                const img = await new Promise((resolve) => {
                  const i = new Image();
                  i.onload = () => resolve('loaded');
                  i.onerror = () => resolve('blocked');
                  i.src = args[0] + '/image.png';
                });
                await new Promise((r) => setTimeout(r, 100));
                return { fetched, file, img, violations };
                """, outside)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual((answer["fetched"], answer["file"], answer["img"]), ("blocked", "blocked", "blocked"))
        self.assertIn("connect-src", " ".join(answer["violations"]))
        self.assertIn("img-src", " ".join(answer["violations"]))
        self.assertEqual(hits, [], "no request may leave the page")
        self.assertIn(PROJECT, s.driver.find('[data-testid="top-bar"]').text, "the studio is unharmed")

    def test_asset_addresses_outside_the_data_folder_are_refused(self):
        s = self.studio
        # The same image inside the data folder and beside it.
        image = rgb_png(24, 16, 5)
        inside = os.path.join(s.data_dir, "uploads", "inside.png")
        outside = os.path.join(s.root, "outside.png")
        for path in (inside, outside):
            with open(path, "wb") as f:
                f.write(image)
        uploads = s.data_dir + "/uploads/"
        encoded = lambda p: p.replace("%", "%25").replace("/", "%2F").replace(" ", "%20")  # noqa: E731
        climb = "%2e%2e%2F" * (uploads.count("/") - 1)
        cases = [
            ("a file in the data folder", "path", inside, "loaded"),
            ("/etc/passwd", "path", "/etc/passwd", "blocked"),
            ("an image beside the data folder", "path", outside, "blocked"),
            ("dot-dot segments to it", "path", uploads + "../../../outside.png", "blocked"),
            ('"%2e%2e" to /etc/passwd', "raw", "vantoro-asset://localhost/" + encoded(uploads) + climb + "etc%2Fpasswd",
             "blocked"),
            ('"%2e%2e" to the image beside it', "raw",
             "vantoro-asset://localhost/" + encoded(uploads) + "%2e%2e%2F%2e%2e%2F%2e%2e%2Foutside.png", "blocked"),
        ]
        load = """
            const src = args[0] === 'path' ? window.__VANTORO__.convertFileSrc(args[1]) : args[1];
            return await new Promise((resolve) => {
              const i = new Image();
              i.onload = () => resolve(i.naturalWidth === 24 ? 'loaded' : 'other');
              i.onerror = () => resolve('blocked');
              i.src = src;
            });
            """
        for name, how, target, expected in cases:
            with self.subTest(name):
                self.assertEqual(s.js(load, how, target), expected)
        s.shot("01-after-refusals")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-server", required=True)
    parser.add_argument("--drag-source")
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
