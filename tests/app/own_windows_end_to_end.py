#!/usr/bin/env python3
"""An agent asks the real diruzu executable to click a text of TextEdit that
lies under Diruzu's own setup panel (open at first launch, no keys): the click
is refused as covered and Diruzu keeps running; with the panel closed, the
same request clicks the text. A click aimed at Diruzu's menu-bar icon is
refused too and leaves the panel closed; a scroll without a point beside the
open panel scrolls the part of TextEdit's document that the panel leaves
free. The first argument is the built executable."""

import copy
import json
import os
import shutil
import sys
import tempfile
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


# Typed into TextEdit after the agent's click on the icon: once it shows, the
# click's effects have shown too.
AFTER_THE_ICON = "Menu bar untouched"

# The scripted user gives up on a text after ten seconds: while the panel
# comes up and the agent's steps run (slowly, under the sanitizers on a
# loaded machine) it looks again, up to this often.
LOOKS = 4


def default_desktop_with_textedit(folder, name, change_window):
    """The default desktop with TextEdit's window changed by `change_window`
    and Notes without windows, written to `name` in `folder`."""
    with open(DEFAULT_DESKTOP, encoding="utf-8") as desktop_file:
        desktop = json.load(desktop_file)
    for app in desktop["apps"]:
        if app.get("name") == "TextEdit":
            change_window(app["windows"][0])
        elif app.get("name") == "Notes":
            app["windows"] = []
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as desktop_file:
        json.dump(desktop, desktop_file)
    return path


def desktop_with_totals_under_the_panel(folder):
    """TextEdit widened under the panel's corner and a static text "Totals"
    at global (1290, 373), under the panel's controls."""
    def change(window):
        window["frame"] = [300, 140, 1180, 520]
        window.setdefault("elements", []).append(
            {"role": "AXStaticText", "value": "Totals", "frame": [990, 233, 50, 20]})
    return default_desktop_with_textedit(folder, "totals-desktop.json", change)


def give_a_long_letter(window):
    """TextEdit's document in `window` eighty lines long ("Line 1 of the
    letter"...), in a scroll area with a scroll bar."""
    for element in window["elements"]:
        if element.get("role") == "AXScrollArea":
            element["content"] = [720, 1400]
            for child in element.get("children", []):
                if child.get("role") == "AXTextArea":
                    child["frame"] = [0, 64, 720, 1400]
                    child["value"] = "\n".join("Line %d of the letter" % line for line in range(1, 81))


def desktop_with_a_long_letter_beside_the_panel(folder):
    """TextEdit's window at [760, 100, 720, 520], its document area's centre
    under the panel, the document eighty lines long."""
    def change(window):
        window["frame"] = [760, 100, 720, 520]
        give_a_long_letter(window)
    return default_desktop_with_textedit(folder, "letter-desktop.json", change)


class OwnWindowsEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="own-windows-")
        cls.desktop = desktop_with_totals_under_the_panel(cls.folder)
        cls.letter_desktop = desktop_with_a_long_letter_beside_the_panel(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def start(self, close_panel, user_events=(), desktop=None):
        desktop = desktop or self.desktop
        if user_events:
            with open(desktop, encoding="utf-8") as desktop_file:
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
        # Beyond the scripted user's last look.
        diruzu.wait_for_line(*parts, limit=10 * LOOKS + 30)

    def act(self, diruzu):
        status, answer = diruzu.request("POST", "/v1/act", CLICK_TOTALS, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def plan(self, diruzu, step):
        status, answer = diruzu.request("POST", "/v1/workflow-plan",
                                        {"goal": "agent step", "app": "TextEdit", "steps": [step]}, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def action_events(self, diruzu, name):
        return [event for event in diruzu.log_events()
                if event.get("category") == "action" and event.get("name") == name]

    def click_events(self, diruzu):
        return self.action_events(diruzu, "click")

    def test_a_click_under_the_open_panel_is_refused_and_diruzu_keeps_running(self):
        diruzu = self.start(close_panel=False, user_events=[{"at": 0.5, "waitFor": PANEL_TEXT}] * LOOKS)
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

    def test_a_click_on_diruzus_menu_bar_icon_is_refused_and_the_panel_stays_closed(self):
        diruzu = self.start(close_panel=True, user_events=[{"at": 0.6, "waitFor": AFTER_THE_ICON}] * LOOKS
                            + [{"at": 0.7, "snapshot": "after-the-icon"}])
        # The icon's centre, (1180, 12) on the 1512 x 982 display.
        answer = self.plan(diruzu, {"type": "click", "point_2d": [12, 780]})
        self.assertFalse(answer.get("ok"), answer)
        self.assertNotEqual(answer["workflowOutcome"]["status"], "completed", answer)
        self.assertEqual(answer.get("reason"), "target_covered", answer)
        # The step is a point: the refusal names where it was refused.
        self.assertRegex(answer.get("message", ""), r"^Diruzu's own menu-bar icon is at \(\d+\.\d+, \d+\.\d+\); ",
                         answer)
        self.assertNotIn("-clicked", "\n".join(diruzu.output()))

        answer = self.plan(diruzu, {"type": "type", "value": " " + AFTER_THE_ICON})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        windows = diruzu.snapshot_windows("after-the-icon")
        self.assertIn('waitFor "%s": shows' % AFTER_THE_ICON, "\n".join(diruzu.output()))
        self.assertNotIn("Diruzu", [window["owner"] for window in windows], windows)

    def test_a_scroll_without_a_point_beside_the_open_panel_scrolls_the_free_part(self):
        diruzu = self.start(close_panel=False, desktop=self.letter_desktop,
                            user_events=[{"at": 0.5, "waitFor": PANEL_TEXT}] * LOOKS)
        self.wait_for_line(diruzu, "[ScriptedUser]", PANEL_TEXT, "shows")

        answer = self.plan(diruzu, {"type": "scroll", "direction": "down", "amount": 3})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        statuses = [event.get("status") for event in self.action_events(diruzu, "scroll")]
        self.assertEqual(statuses, ["started", "ok"], statuses)
        output = "\n".join(diruzu.output())
        self.assertIn("over the centre of the area to scroll", output)
        self.assertIn("[ActionExecutor] scrolled down with", output)
        # The scroll bar moved: no keys were needed.
        self.assertNotIn("did not move the scroll bar", output)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main()
