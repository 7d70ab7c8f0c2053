"""The desktop actions in the application's own window.

    desktop_app_test.py --app <vantoro-studio> --drag-source <shell_drag_source>

Files dropped from another program reach the page as
"vantoro://native-file-drop" (and never also as an HTML drag); only the
dropped images can then be imported by path. Fullscreen follows the command;
a cover copied to the clipboard is there as image/png of its size.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver import PROMISE, Driver, rgb_png, wait_until  # noqa: E402

ARGS = None

class DesktopAppTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vantoro-desktop-app-")
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(cls.root, "data"),
                    "XDG_CONFIG_HOME": os.path.join(cls.root, "config"),
                    "XDG_CACHE_HOME": os.path.join(cls.root, "cache")})
        cls.driver = Driver(env=env)
        try:
            cls.driver.start(ARGS.app)
            cls.driver.wait_for("return !!(window.__VANTORO__ && window.__VANTORO__.isShell)")
            cls.project = cls.invoke_cls("bootstrap_studio")["ok"]["activeProject"]["project"]["id"]
        except Exception:
            cls.driver.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def invoke_cls(cls, cmd, args=None):
        return cls.driver.execute_async(
            PROMISE % "return await window.__VANTORO__.invoke(args[0], args[1]);", cmd, args or {})

    def invoke(self, cmd, args=None):
        return self.invoke_cls(cmd, args)

    def test_dropped_files_reach_the_page_and_only_dropped_images_import(self):
        folder = os.path.join(self.root, "dropped")
        os.makedirs(os.path.join(folder, "folder.png"), exist_ok=True)
        image = os.path.join(folder, "拖入 封面.PNG")
        text = os.path.join(folder, "notes.txt")
        never = os.path.join(folder, "never.png")
        for path in (image, never):
            with open(path, "wb") as f:
                f.write(rgb_png(40, 30, 5))
        with open(text, "w") as f:
            f.write("not an image")
        files = [image, text, os.path.join(folder, "folder.png")]

        d = self.driver
        self.assertEqual(d.execute_async(PROMISE % """
            window.__drops = [];
            window.__htmlDrags = [];
            for (const type of ['dragenter', 'dragover', 'drop']) {
              document.addEventListener(type, (e) => { e.preventDefault(); window.__htmlDrags.push(type); }, true);
            }
            await window.__VANTORO__.listen('vantoro://native-file-drop', (e) => window.__drops.push(e.payload));
            return true;
        """), {"ok": True})
        rect = d.cmd("GET", "/window/rect")
        x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        out = subprocess.run([ARGS.drag_source, str(x), str(y), "drop"] + files,
                             capture_output=True, text=True, timeout=60)
        self.assertIn("done", out.stdout, out.stderr)
        events = wait_until(lambda: (lambda e: e if any(p["kind"] == "drop" for p in e) else None)(
            d.execute("return window.__drops")), what="the drop event")

        kinds = [e["kind"] for e in events]
        self.assertEqual(kinds[0], "enter", kinds)
        self.assertEqual(kinds[-1], "drop", kinds)
        self.assertEqual(events[0]["paths"], files)
        self.assertEqual(events[0]["imagePaths"], [image, files[2]])  # extension only
        self.assertEqual(events[-1]["paths"], files)
        self.assertEqual(events[-1]["imagePaths"], [image])           # regular image files only
        for e in events:
            self.assertTrue(0 <= e["clientX"] < 1440 and 0 <= e["clientY"] < 900, e)
        self.assertEqual(d.execute("return window.__htmlDrags"), [], "the page saw an HTML drag as well")

        imported = self.invoke("import_dropped_ad_hoc_image_from_path", {"path": " " + image + " "})["ok"]
        self.assertEqual(imported["title"], "拖入 封面")
        self.assertEqual(os.path.dirname(imported["localFilePath"]),
                         os.path.join(self.root, "data", "com.vantoro.studio", "uploads"))
        cards = self.invoke("create_canvas_image_cards_from_paths",
                            {"projectId": self.project, "paths": [image, image], "startX": 100, "startY": 40})["ok"]
        # x steps by 312; the store pushes y clear of the cards already there.
        self.assertEqual([c["posX"] for c in cards], [100, 412])
        self.assertTrue(all(c["posY"] >= 40 for c in cards), cards)

        refused = {"code": "VALIDATION_ERROR", "message": "安全校验未通过：仅允许导入由系统直接拖入的图片文件"}
        for path in (never, files[2]):
            self.assertEqual(self.invoke("import_dropped_ad_hoc_image_from_path", {"path": path})["err"], refused)
        self.assertEqual(self.invoke("import_dropped_ad_hoc_image_from_path", {"path": text})["err"],
                         {"code": "VALIDATION_ERROR", "message": "仅支持 PNG / JPG / WebP 格式的图片文件"})

    def test_fullscreen_follows_the_command(self):
        for state in (True, False):
            self.assertEqual(self.invoke("set_window_fullscreen", {"fullscreen": state}), {"ok": None})
            wait_until(lambda: self.invoke("window.is_fullscreen") == {"ok": state},
                       what=f"fullscreen {state}")

    def test_a_copied_cover_is_on_the_clipboard(self):
        card = self.invoke("create_canvas_image_card_from_bytes",
                           {"projectId": self.project, "title": "封面", "posX": None, "posY": None,
                            "bytes": list(rgb_png(57, 31, 5))})["ok"]
        self.assertEqual(self.invoke("copy_cover_to_clipboard", {"filePath": card["localFilePath"]}), {"ok": None})
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                             capture_output=True, timeout=30).stdout
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (57, 31))
        self.assertEqual(self.invoke("copy_cover_to_clipboard", {"filePath": "/etc/hostname"})["err"]["code"],
                         "VALIDATION_ERROR")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--drag-source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
