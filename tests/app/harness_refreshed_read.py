#!/usr/bin/env python3
"""An agent presses a key through the real diruzu executable's harness the
moment it is up, then lists the targets: a list that says it is refreshed
must show the status text the key produced, never the picture of the screen
from before. The first argument is the built executable."""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess  # noqa: E402

DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "desktops",
                       "refresh-status-key.json")
# The harness lists the on-device detector's targets only while accurate
# grounding is on.
ACCURATE_GROUNDING = {"isAccurateGroundingEnabled": True}
STATUS = "saved to disk"

EXECUTABLE = None


def folded(text):
    return " ".join(text.lower().split())


class RefreshedRead(unittest.TestCase):
    def setUp(self):
        self.diruzu = DiruzuProcess(EXECUTABLE, arguments=("--desktop", DESKTOP), settings=ACCURATE_GROUNDING)
        self.addCleanup(self.diruzu.stop)

    def request(self, method, path, body=None):
        status, answer = self.diruzu.request(method, path, body, timeout=120)
        self.assertEqual(status, 200, answer)
        return answer

    def test_a_refreshed_list_right_after_a_key_shows_what_the_key_wrote(self):
        planned = self.request("POST", "/v1/workflow-plan", {
            "goal": "save the ledger", "app": "Ledger", "trace_id": "trace_refreshed_read",
            "steps": [{"type": "key", "key": "cmd+s"}]})
        self.assertEqual(planned.get("acceptedSteps"), 1, planned)

        # A read whose wait for a pass ran out says so; the next one waits
        # again. Generous: recognition under the sanitizers is slow.
        answers = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            answer = self.request("GET", "/v1/targets")
            self.assertTrue(answer["ok"], answer)
            answers.append(answer)
            if answer["refreshed"]:
                break
        self.assertTrue(answers[-1]["refreshed"], answers)
        labels = [folded(target["label"]) for target in answers[-1]["targets"]]
        self.assertTrue(any(STATUS in label for label in labels),
                        "a refreshed list without the status line: %s\n%s"
                        % (labels, "\n".join(self.diruzu.output()[-40:])))
        self.assertEqual(answers[-1]["targetCount"], len(answers[-1]["targets"]))
        # A read that was not fresh said so, and the console says why.
        stale = [answer for answer in answers if not answer["refreshed"]]
        if stale:
            self.assertTrue(any("no pass of the current screen" in line for line in self.diruzu.output()))


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main(verbosity=2)
