#!/usr/bin/env python3
"""An agent sends one-step plans to the real diruzu executable on a fixture
desktop of forms and toolbars, and judges each answer against a fresh
screenshot, read by the tesseract program: an answer is `ok` exactly when the
asked-for effect shows. The first argument is the built executable."""

import base64
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess  # noqa: E402

DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "desktops",
                       "honest-desktop.json")

EXECUTABLE = None

# (what is asked, the app, the step, the text that shows when it happened)
REQUESTS = [
    ("type a name beside its label", "Form", {"type": "type", "label": "Name", "value": "Ada Lovelace"},
     "Ada Lovelace"),
    ("type into a field that never takes focus", "Form",
     {"type": "type", "label": "Invite code", "value": "QXJZ-8817"}, "QXJZ-8817"),
    ("press Save All among its twins", "Editor", {"type": "click", "label": "Save All"}, "Saved all documents"),
    ("press Export under the document text", "Editor", {"type": "click", "label": "Export"}, "Exported"),
]


def squeezed(text):
    """The text as compared: recognition may change letter case and spacing."""
    return "".join(text.lower().split())


class HonestOutcomesEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.diruzu = DiruzuProcess(EXECUTABLE, arguments=["--desktop", os.path.abspath(DESKTOP)])

    @classmethod
    def tearDownClass(cls):
        cls.diruzu.stop()

    def request(self, method, path, body=None):
        status, answer = self.diruzu.request(method, path, body, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def screen_text(self):
        """The text tesseract reads on a fresh screenshot of the display."""
        answer = self.request("GET", "/v1/screenshots")
        self.assertTrue(answer["ok"], {key: value for key, value in answer.items() if key != "screenshots"})
        texts = []
        for shot in answer["screenshots"]:
            data = base64.b64decode(shot["dataURL"].split(",", 1)[1])
            with tempfile.NamedTemporaryFile(suffix=".jpg") as image:
                image.write(data)
                image.flush()
                read = subprocess.run(["tesseract", image.name, "stdout"], capture_output=True, text=True,
                                      timeout=120, check=True)
                texts.append(read.stdout)
        return "\n".join(texts)

    def test_every_answer_agrees_with_the_screen(self):
        for goal, app, step, shows in REQUESTS:
            with self.subTest(goal):
                answer = self.request("POST", "/v1/workflow-plan", {"goal": goal, "app": app, "steps": [step]})
                on_screen = squeezed(shows) in squeezed(self.screen_text())
                self.assertEqual(answer["ok"], on_screen, answer)
                if not answer["ok"]:
                    self.assertIn("reason", answer["workflowOutcome"], answer)
                    self.assertIn("message", answer["workflowOutcome"], answer)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main(verbosity=2)
