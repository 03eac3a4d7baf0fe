#!/usr/bin/env python3
"""An agent scrolls TextEdit's long letter without a point while the user's
Control+K panel is open over the middle of it, out of process: the real
diruzu executable on the default desktop with the setup done. Before each
scroll the agent hovers where the user opened the panel, so the idle panel
glides back over the letter's centre; the scroll goes to the part the panel
leaves free and moves the pointer there, and the panel glides after it,
across the wheel's location, to rest clear of the pointer. None of five
scrolls is refused, and the letter shows lines further down than it did.
The first argument is the built executable."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess  # noqa: E402
from own_windows_end_to_end import default_desktop_with_textedit, give_a_long_letter  # noqa: E402

EXECUTABLE = None

SETTINGS = {"hasCompletedModeSetup": True, "isAccurateGroundingEnabled": True, "hasScreenContentPermission": True}

# Where the user opens the panel: it rests over the centre of TextEdit's
# document area, (660, 432) on the 1512 x 982 display.
POINTER = [480, 340]
RUNS = 5
LINE = re.compile(r"^Line (\d+) of the letter$")


class OwnPanelScrollEndToEnd(unittest.TestCase):
    def plan(self, diruzu, step):
        status, answer = diruzu.request("POST", "/v1/workflow-plan",
                                        {"goal": "agent step", "app": "TextEdit", "steps": [step]}, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def test_scrolls_beside_the_gliding_text_panel_are_never_refused(self):
        folder = tempfile.mkdtemp(prefix="own-panel-scroll-")
        self.addCleanup(shutil.rmtree, folder, True)
        desktop = default_desktop_with_textedit(folder, "letter-desktop.json", give_a_long_letter)
        events = [{"at": 1.0, "move": POINTER}, {"at": 1.2, "press": "ctrl+k"}, {"at": 1.5, "snapshot": "panel"}]
        diruzu = DiruzuProcess(EXECUTABLE, arguments=["--desktop", desktop], settings=SETTINGS,
                               desktop_changes={"user": {"events": events}})
        self.addCleanup(diruzu.stop)
        windows = diruzu.snapshot_windows("panel")
        panel = [window for window in windows if window["title"] == "Diruzu Text Command"]
        self.assertTrue(panel, windows)
        x, y, width, height = panel[0]["frame"]
        self.assertTrue(x <= 660 < x + width and y <= 432 < y + height, panel)

        # The pointer as a point_2d: [y, x] in thousandths of the display.
        back = [round(POINTER[1] * 1000 / 982), round(POINTER[0] * 1000 / 1512)]
        for run in range(RUNS):
            with self.subTest(run=run):
                answer = self.plan(diruzu, {"type": "hover", "point_2d": back})
                self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
                answer = self.plan(diruzu, {"type": "scroll", "direction": "down", "amount": 3})
                self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
                self.assertNotEqual(answer.get("reason"), "target_covered", answer)

        output = "\n".join(diruzu.output())
        # Every scroll met the panel over the centre and went beside it.
        self.assertEqual(output.count("scrolling at (660.0, 547.886) instead"), RUNS, output)
        self.assertNotIn("nothing sent at", output)
        self.assertEqual(output.count("[ActionExecutor] scrolled down with"), RUNS, output)
        self.assertNotIn("did not move the scroll bar", output)
        statuses = [event.get("status") for event in diruzu.log_events()
                    if event.get("category") == "action" and event.get("name") == "scroll"]
        self.assertEqual(statuses, ["started", "ok"] * RUNS, statuses)

        # What the screen shows of the letter now (Diruzu's own windows are
        # left out of the capture): its first lines are gone.
        status, targets = diruzu.request("GET", "/v1/targets", timeout=240)
        self.assertEqual(status, 200, targets)
        shown = sorted(int(match.group(1)) for match in
                       (LINE.match(target.get("label", "")) for target in targets["targets"]) if match)
        self.assertTrue(shown, targets)
        self.assertNotIn(1, shown, shown)
        self.assertGreater(max(shown), 40, shown)


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
