#!/usr/bin/env python3
"""Nothing an agent sends reaches Diruzu itself, out of process: the real
diruzu executable on the default desktop with no keys, so the setup panel
opens at launch and holds the keyboard while TextEdit is in front. An
agent's Command-comma for TextEdit goes to TextEdit (Diruzu's own settings
window does not open), and a comma key step puts the comma in TextEdit's
text, where the scripted user reads it. A Command-Q step for Diruzu itself,
and opening Diruzu by name, are refused, and Diruzu keeps running and
answering. The first argument is the built executable."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess, default_desktop  # noqa: E402

EXECUTABLE = None
# A text of the setup panel that shows once the panel is up.
PANEL_TEXT = "Step 1 of 3"
# TextEdit's document, without the comma the agent's key step adds.
DOCUMENT = "Dear Sam"
WITH_COMMA = DOCUMENT + ","
# The scripted user gives up on a text after ten seconds: while the agent's
# steps run (slowly, under the sanitizers on a loaded machine) it looks
# again, up to this often.
LOOKS = 4


def apps_with_document(executable):
    """The default desktop's apps, TextEdit's document holding DOCUMENT."""
    apps = default_desktop(executable)["apps"]
    for app in apps:
        if app.get("name") == "TextEdit":
            for element in app["windows"][0]["elements"]:
                for child in element.get("children", []):
                    if child.get("role") == "AXTextArea":
                        child["value"] = DOCUMENT
    return apps


class OwnKeyboardEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        events = ([{"at": 0.5, "waitFor": PANEL_TEXT}]
                  # Shows once the agent's comma is in TextEdit's text.
                  + [{"at": 0.6, "waitFor": WITH_COMMA}] * LOOKS
                  + [{"at": 0.7, "snapshot": "keys"}])
        cls.diruzu = DiruzuProcess(EXECUTABLE, close_panel=False,
                                   desktop_changes={"apps": apps_with_document(EXECUTABLE),
                                                    "user": {"events": events}})

    @classmethod
    def tearDownClass(cls):
        cls.diruzu.stop()

    def plan(self, app, step):
        status, answer = self.diruzu.request("POST", "/v1/workflow-plan",
                                             {"goal": "agent step", "app": app, "steps": [step]}, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def test_1_keys_for_textedit_reach_textedit_and_not_the_setup_panel(self):
        self.diruzu.wait_for_line("[ScriptedUser]", PANEL_TEXT, "shows")
        answer = self.plan("TextEdit", {"type": "shortcut", "shortcut": "cmd+,"})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        answer = self.plan("TextEdit", {"type": "key", "key": ","})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)
        # A new line takes the caret away from the comma, where it would
        # hide it from the scripted user's reading.
        answer = self.plan("TextEdit", {"type": "key", "key": "return"})
        self.assertEqual(answer["workflowOutcome"]["status"], "completed", answer)

        # Diruzu's settings window did not open; the setup panel is still up.
        windows = self.diruzu.snapshot_windows("keys")
        self.assertNotIn("Diruzu Settings", [window["title"] for window in windows], windows)
        self.assertEqual((windows[0]["owner"], windows[0]["title"]), ("Diruzu", "Diruzu"), windows)
        self.assertIn('waitFor "%s": shows' % WITH_COMMA, "\n".join(self.diruzu.output()))

    def test_2_a_step_for_diruzu_itself_is_refused_and_diruzu_keeps_running(self):
        for app, step in (("Diruzu", {"type": "shortcut", "shortcut": "cmd+q"}),
                          ("TextEdit", {"type": "openApp", "label": "Diruzu"})):
            with self.subTest(app=app, step=step["type"]):
                answer = self.plan(app, step)
                self.assertFalse(answer.get("ok"), answer)
                self.assertEqual(answer["workflowOutcome"]["status"], "action_failed", answer)
                self.assertIn("Diruzu does not operate itself", answer.get("message", ""), answer)
                self.assertEqual(answer.get("activeApp"), "TextEdit", answer)
        status, health = self.diruzu.request("GET", "/v1/health")
        self.assertEqual(status, 200, health)
        self.assertIsNone(self.diruzu.process.poll(), "\n".join(self.diruzu.output()))


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
