#!/usr/bin/env python3
"""An agent asks the real diruzu executable to click a text of TextEdit that
lies under Diruzu's own setup panel (open at first launch, no keys): the click
is refused as covered and Diruzu keeps running; with the panel closed, the
same request clicks the text. The first argument is the built executable."""

import copy
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess  # noqa: E402

DEFAULT_DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "desktops",
                               "default.json")

EXECUTABLE = None

# Settings the application finds at launch: grounding on what the screen
# shows, with the permission to read it.
SETTINGS = {"isAccurateGroundingEnabled": True, "hasScreenContentPermission": True}

# A text of the setup panel that shows once the panel is up.
PANEL_TEXT = "Step 1 of 3"

CLICK_TOTALS = {"goal": "press Totals", "type": "click", "target_label": "Totals"}


def desktop_with_totals_under_the_panel(folder):
    """The default desktop with TextEdit widened under the panel's corner and
    a static text "Totals" at global (1290, 373), under the panel's controls;
    Notes without windows."""
    with open(DEFAULT_DESKTOP, encoding="utf-8") as desktop_file:
        desktop = json.load(desktop_file)
    for app in desktop["apps"]:
        if app.get("name") == "TextEdit":
            window = app["windows"][0]
            window["frame"] = [300, 140, 1180, 520]
            window.setdefault("elements", []).append(
                {"role": "AXStaticText", "value": "Totals", "frame": [990, 233, 50, 20]})
        elif app.get("name") == "Notes":
            app["windows"] = []
    path = os.path.join(folder, "totals-desktop.json")
    with open(path, "w", encoding="utf-8") as desktop_file:
        json.dump(desktop, desktop_file)
    return path


class OwnWindowsEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="own-windows-")
        cls.desktop = desktop_with_totals_under_the_panel(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def start(self, close_panel, user_events=()):
        desktop = self.desktop
        if user_events:
            with open(self.desktop, encoding="utf-8") as desktop_file:
                scenario = json.load(desktop_file)
            scenario["user"] = {"events": copy.deepcopy(list(user_events))}
            desktop = os.path.join(self.folder, "with-user.json")
            with open(desktop, "w", encoding="utf-8") as desktop_file:
                json.dump(scenario, desktop_file)
        diruzu = DiruzuProcess(EXECUTABLE, arguments=["--desktop", desktop], settings=SETTINGS,
                               close_panel=close_panel)
        self.addCleanup(diruzu.stop)
        return diruzu

    def wait_for_line(self, diruzu, *parts):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if any(all(part in line for part in parts) for line in diruzu.output()):
                return
            time.sleep(0.05)
        self.fail("no line with %r:\n%s" % (parts, "\n".join(diruzu.output())))

    def act(self, diruzu):
        status, answer = diruzu.request("POST", "/v1/act", CLICK_TOTALS, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def click_events(self, diruzu):
        return [event for event in diruzu.log_events()
                if event.get("category") == "action" and event.get("name") == "click"]

    def test_a_click_under_the_open_panel_is_refused_and_diruzu_keeps_running(self):
        diruzu = self.start(close_panel=False, user_events=[{"at": 0.5, "waitFor": PANEL_TEXT}])
        self.wait_for_line(diruzu, "[ScriptedUser]", PANEL_TEXT, "shows")

        answer = self.act(diruzu)
        self.assertFalse(answer.get("ok"), answer)
        self.assertEqual(answer.get("reason"), "target_covered", answer)
        self.assertEqual(answer.get("message"),
                         "Diruzu's own panel covers \"Totals\"; close the panel and try again.")

        status, health = diruzu.request("GET", "/v1/health")
        self.assertEqual(status, 200, health)
        self.assertIsNone(diruzu.process.poll(), "\n".join(diruzu.output()))
        statuses = [event.get("status") for event in self.click_events(diruzu)]
        self.assertEqual(statuses, ["started", "failed"], statuses)
        output = "\n".join(diruzu.output())
        self.assertNotIn("-clicked", output)
        self.assertIn("nothing sent at", output)

    def test_the_same_click_with_the_panel_closed_clicks_the_text(self):
        diruzu = self.start(close_panel=True)
        answer = self.act(diruzu)
        # A static text shows no change when clicked: the click itself is
        # what counts here.
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        self.assertNotEqual(answer.get("reason"), "target_covered", answer)
        statuses = [event.get("status") for event in self.click_events(diruzu)]
        self.assertEqual(statuses, ["started", "ok"], statuses)
        self.assertIn("-clicked", "\n".join(diruzu.output()))


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main()
