#!/usr/bin/env python3
"""The keyboard stays where the user put it unless an agent's step types,
out of process: the real diruzu executable on the default desktop with no
keys, so the setup panel opens at launch. The scripted user clicks the
panel's key field and types; an agent's click on Diruzu's menu-bar icon for
TextEdit is refused as covered and its point-less scroll of TextEdit's letter
completes; the user types again and presses Return. Nothing the user typed
shows in TextEdit (read back from a snapshot with the tesseract program), the
key field saved all of it (read back from the Secret Service, run inside
scripts/with-test-session), and a comma key step for TextEdit still types the
comma there. The first argument is the built executable."""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess, crop, default_desktop, default_display, secret_service_answers  # noqa: E402

EXECUTABLE = None
# A text of the setup panel that shows once the panel is up, and its key
# field (its light placeholder reads poorly), from the panel's top-left corner.
PANEL_TEXT = "Step 1 of 3"
KEY_FIELD = {"window": "Diruzu", "at": [171, 198]}
# What the user types into the key field, before and after the agent's steps.
BEFORE = "SECRETAB"
AFTER = "RETKEY42"
# TextEdit's letter, in the middle of its document area, and the line below
# it that the agent's scroll brings into the window.
DOCUMENT = "Dear Sam"
WITH_COMMA = DOCUMENT + ","
BELOW = "Dinner on Friday"
# The scripted user gives up on a text after ten seconds: while the agent's
# steps run (slowly, under the sanitizers) it looks again, up to this often.
LOOKS = 4


def apps_with_a_scrolling_letter(executable):
    """The default desktop's apps, TextEdit's document area scrolling a page
    of 1400 points: the letter in the middle of what shows, and BELOW just
    under the window's bottom edge."""
    apps = default_desktop(executable)["apps"]
    for app in apps:
        if app.get("name") == "TextEdit":
            for element in app["windows"][0]["elements"]:
                if element.get("role") == "AXScrollArea":
                    element["content"] = [720, 1400]
                    for child in element["children"]:
                        if child.get("role") == "AXTextArea":
                            child["value"] = DOCUMENT
                            child["frame"] = [0, 220, 720, 160]
                    element["children"].append(
                        {"role": "AXStaticText", "value": BELOW, "frame": [24, 560, 300, 24]})
    return apps


def user_events():
    at = lambda seconds, kind, what: {"at": seconds, kind: what}  # noqa: E731
    return ([at(0.5, "waitFor", PANEL_TEXT),
             at(0.6, "click", KEY_FIELD),
             at(0.8, "type", BEFORE)]
            # The agent's scroll shows the line below the letter.
            + [at(1.0, "waitFor", BELOW)] * LOOKS
            + [at(1.2, "type", AFTER),
               at(1.3, "press", "return")]
            # The agent's comma shows in the letter.
            + [at(1.5, "waitFor", WITH_COMMA)] * LOOKS
            + [at(1.6, "move", [1450, 940]),
               at(1.8, "snapshot", "keys")])


class OwnKeyboardStaysEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.diruzu = DiruzuProcess(EXECUTABLE, close_panel=False,
                                   desktop_changes={"apps": apps_with_a_scrolling_letter(EXECUTABLE),
                                                    "user": {"events": user_events()}})

    @classmethod
    def tearDownClass(cls):
        cls.diruzu.stop()

    def plan(self, step):
        status, answer = self.diruzu.request("POST", "/v1/workflow-plan",
                                             {"goal": "agent step", "app": "TextEdit", "steps": [step]}, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def test_keyless_and_refused_steps_leave_the_keyboard_in_the_key_field(self):
        diruzu = self.diruzu
        self.addCleanup(self.diruzu.stored_key, True)
        diruzu.wait_for_line("[ScriptedUser]", "0.800 s: type")

        # The click aims at Diruzu's menu-bar icon (1180, 12): nothing is sent.
        answer = self.plan({"type": "click", "point_2d": [12, 780]})
        self.assertEqual(answer.get("reason"), "target_covered", answer)
        answer = self.plan({"type": "scroll", "direction": "down", "amount": 3})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        diruzu.wait_for_line("[ScriptedUser]", "1.300 s: press")

        answer = self.plan({"type": "key", "key": ","})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        # A new line takes the caret away from the comma, where it would
        # hide it from the scripted user's reading.
        answer = self.plan({"type": "key", "key": "return"})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        windows = diruzu.snapshot_windows("keys")
        output = "\n".join(diruzu.output())
        self.assertIn('waitFor "%s": shows' % BELOW, output)
        self.assertIn('waitFor "%s": shows' % WITH_COMMA, output)
        # No key went in as keys: the wheel moved the letter.
        self.assertNotIn("did not move the scroll bar", output)

        # TextEdit's window shows the comma and nothing the user typed.
        textedit = next(window for window in windows if window["owner"] == "TextEdit")
        _, scale = default_display(EXECUTABLE)
        base = os.path.join(diruzu.root, "keys")
        crop(base + ".png", [round(value * scale) for value in textedit["frame"]], base + "-textedit.ppm")
        read = subprocess.run(["tesseract", base + "-textedit.ppm", "stdout"], capture_output=True, text=True,
                              timeout=120, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
        squeezed = "".join(read.split())
        self.assertIn("DearSam,", squeezed, read)
        for typed in (BEFORE, AFTER, "RETKEY", "SECRET"):
            self.assertNotIn(typed, squeezed.upper(), read)

        # Both typings went into the key field, and Return saved them.
        if secret_service_answers():
            self.assertEqual(self.diruzu.stored_key(), BEFORE + AFTER)
        self.assertNotIn(BEFORE, output)
        self.assertNotIn(AFTER, output)


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
