#!/usr/bin/env python3
"""The scripted user clicks what the screen shows when its click goes, out
of process: the real diruzu executable on the default desktop, whose user
clicks "Dear Sam" in TextEdit's letter once a round while an agent's plans
bring Chrome's window over the letter and then TextEdit back, at a later
moment of the user's look each round (the user reads the screen on a
thread of its own, and a read takes a while). Chrome's page heading lies
where the letter's first line does, and a click on it renames Chrome's
window. No click lands on Chrome, and the user's clicks are made once
TextEdit is back (a click that found nothing within the user's patience,
as a slow build's may, is not one on Chrome either). The first argument is
the built executable."""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess, default_desktop  # noqa: E402

EXECUTABLE = None
CLICKED_TITLE = "Clicked in Chrome"
# How the user's console announces each click on the letter (followed by
# "at [x,y]", or by ": not on the screen" when it gave up).
CLICK = 'click "Dear Sam"'
# How long after the user's last click each round's Chrome comes: spread
# over the two looks a click takes (a read lasts about half a second in the
# optimised build, more under load), so in some rounds the window comes
# while the look that makes the click go is read.
DELAYS = (0.8, 1.0, 1.2, 1.4, 1.6, 1.9)
# How long Chrome stays over the letter: less than the user's patience.
CHROME_STAYS = 1.0


def apps_with_pressable_heading(executable):
    """The default desktop's apps, the heading of Chrome's page a link that
    renames Chrome's window when pressed."""
    apps = default_desktop(executable)["apps"]
    for app in apps:
        if app.get("name") == "Google Chrome":
            for element in app["browser"]["pages"][0]["elements"]:
                if element.get("role") == "AXHeading":
                    element["role"] = "AXLink"
                    element["onPress"] = [{"setTitle": {"window": "chrome-window", "title": CLICKED_TITLE}}]
    return apps


class LookBeforeClickEndToEnd(unittest.TestCase):
    def test_no_click_lands_on_a_window_that_came_over_the_text_during_the_look(self):
        events = [{"at": 1.0, "click": "Dear Sam"} for _ in DELAYS] + [{"at": 1.0, "snapshot": "end"}]
        diruzu = DiruzuProcess(EXECUTABLE, desktop_changes={"apps": apps_with_pressable_heading(EXECUTABLE),
                                                            "user": {"events": events}})
        try:
            for done, delay in enumerate(DELAYS):
                self.wait_for_clicks(diruzu, done)
                time.sleep(delay)
                self.bring(diruzu, "Google Chrome")
                time.sleep(CHROME_STAYS)
                self.bring(diruzu, "TextEdit")
            windows = diruzu.snapshot_windows("end")
            output = "\n".join(diruzu.output())
            self.assertEqual(output.count(CLICK), len(DELAYS), output)
            self.assertGreater(output.count(CLICK + " at"), 0, output)
            titles = [window["title"] for window in windows]
            self.assertIn("Example Domain", titles, output)
            self.assertNotIn(CLICKED_TITLE, titles, output)
        finally:
            diruzu.stop()

    def wait_for_clicks(self, diruzu, count):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if "\n".join(diruzu.output()).count(CLICK) >= count:
                return
            time.sleep(0.02)
        self.fail("the user made fewer than %d clicks:\n%s" % (count, "\n".join(diruzu.output())))

    def bring(self, diruzu, app):
        status, answer = diruzu.request("POST", "/v1/workflow-plan",
                                        {"goal": "bring %s forward" % app, "app": app,
                                         "steps": [{"type": "openApp", "label": app}]}, timeout=120)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer.get("activeApp"), app, answer)


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
