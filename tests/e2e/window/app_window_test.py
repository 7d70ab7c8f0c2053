"""The application in its window: vantoro-studio under Xvfb, driven by
WebKitWebDriver in automation mode, its commands sent through the page's
bridge exactly as the page sends them.

    app_window_test.py --app <vantoro-studio> --fake-server <fake_kie_server>

The service's hosts are sent to the fake Kie service (a child process) by
the application's test-build flags.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver import PROMISE, Driver, rgb_png  # noqa: E402

ARGS = None
KEY = "abcd1234efgh"

class AppWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vantoro-app-window-")
        cls.fake = subprocess.Popen([ARGS.fake_server, "--dir", os.path.join(cls.root, "fake"), "--api-key", KEY,
                                     "--until-eof"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(cls.fake.stdout.readline())
        flags = ["--automation", "--ca-file", ready["caFile"], "--poll-ms", "20"]
        for entry in ready["connectTo"]:
            flags += ["--connect-to", entry]
        env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env.pop(name, None)
        env.update({"XDG_DATA_HOME": os.path.join(cls.root, "data"),
                    "XDG_CONFIG_HOME": os.path.join(cls.root, "config"),
                    "XDG_CACHE_HOME": os.path.join(cls.root, "cache")})
        cls.driver = Driver(env=env)
        try:
            cls.driver.start(ARGS.app, flags)
            cls.driver.wait_for("return !!(window.__VANTORO__ && window.__VANTORO__.isShell)")
        except Exception:
            cls.driver.close()
            cls.fake.kill()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.fake.stdin.close()
        cls.fake.wait(timeout=30)
        shutil.rmtree(cls.root, ignore_errors=True)

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(
            PROMISE % "return await window.__VANTORO__.invoke(args[0], args[1]);", cmd, args or {})

    def test_bootstrap_answers_the_whole_start_state(self):
        first = self.invoke("bootstrap_studio")["ok"]
        self.assertIn(first["apiKey"]["configured"], (False, True))
        self.assertEqual(len(first["activeProject"]["generatorCards"]), 1)
        self.assertGreaterEqual(len(first["templateLibrary"]["templates"]), 6)
        self.assertGreaterEqual(len(first["productLogos"]), 65)
        again = self.invoke("bootstrap_studio")["ok"]
        self.assertEqual(again["activeProject"]["generatorCards"], first["activeProject"]["generatorCards"])

    def test_failures_reach_the_page_as_sent(self):
        self.assertEqual(self.invoke("load_project")["err"],
                         "invalid args `projectId` for command `load_project`: "
                         "command load_project missing required key projectId")
        self.assertEqual(self.invoke("load_project", {"projectId": "proj_x"})["err"],
                         {"code": "NOT_FOUND", "message": "画布工程不存在"})
        self.assertEqual(self.invoke("import_ad_hoc_image_bytes", {"bytes": [1, 256]})["err"],
                         "invalid args `bytes` for command `import_ad_hoc_image_bytes`: "
                         "invalid value: integer `256`, expected u8")

    def test_image_bytes_from_the_page_become_a_card(self):
        project = self.invoke("create_project", {"name": "窗口"})["ok"]["project"]["id"]
        data = list(rgb_png(40, 30, 7))
        card = self.invoke("create_canvas_image_card_from_bytes",
                           {"projectId": project, "title": " 截图 ", "posX": None, "posY": None, "bytes": data})["ok"]
        self.assertEqual((card["title"], card["naturalWidth"], card["naturalHeight"], card["aspectRatio"]),
                         ("截图", 40, 30, "4:3"))
        with open(card["localFilePath"], "rb") as f:
            self.assertEqual(list(f.read()), data)

    def test_task_commands_answer_from_the_runtime(self):
        answer = self.invoke("test_network_connectivity",
                             {"network": {"proxyMode": "manual", "manualProxyUrl": " "}})
        self.assertEqual(answer["err"]["code"], "VALIDATION_ERROR")
        self.assertEqual(self.invoke("fetch_kie_credits")["err"]["code"], "API_KEY_MISSING")

    def test_generation_events_reach_the_page(self):
        self.driver.execute_async(PROMISE % """
            window.__events = [];
            for (const name of ['generation://card-updated', 'generation://history-cover-added']) {
              await window.__VANTORO__.listen(name, (e) => window.__events.push({event: name, payload: e.payload}));
            }""")
        self.assertEqual(self.invoke("save_kie_api_key", {"apiKey": KEY})["ok"], {"credits": 100.0})
        boot = self.invoke("bootstrap_studio")["ok"]
        self.assertEqual(boot["apiKey"], {"configured": True, "maskedKey": "abcd••••efgh"})
        card = boot["activeProject"]["generatorCards"][0]
        dispatched = self.invoke("dispatch_generation_batch", {
            "generatorCardId": card["id"], "workflowId": "cover_retitle_rebg_v1", "params": card["params"]})
        self.assertIn("ok", dispatched, dispatched)
        [result] = dispatched["ok"]["resultCards"]
        self.driver.wait_for(
            "return (window.__events || []).some((e) => e.event === 'generation://history-cover-added')")
        events = self.driver.execute("return window.__events")
        statuses = [e["payload"]["status"] for e in events
                    if e["event"] == "generation://card-updated" and e["payload"]["id"] == result["id"]]
        self.assertEqual(statuses[-1], "succeeded")
        self.assertIn("generating", statuses)
        [added] = [e["payload"] for e in events if e["event"] == "generation://history-cover-added"]
        self.assertTrue(added["resultCardPresent"])
        self.assertTrue(os.path.exists(added["cover"]["localFilePath"]))
        self.assertEqual(self.invoke("clear_kie_api_key")["ok"], {"configured": False, "maskedKey": None})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-server", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
