#!/usr/bin/env python3
"""An agent clicks a button whose only effect is a status line, through the
real diruzu executable's harness, on a machine under load: the process and a
busy loop share one core, as `taskset -c N` would pin them, and another agent
lists the targets all the while, so a detection pass is usually running when
the click's own read of the screen is asked for. The answer must say ok with
the change, judged from a pass of the screen after the click; clicking again
changes nothing, and the answer says so. The first argument is the built
executable."""

import os
import subprocess
import sys
import threading
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess  # noqa: E402

DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "desktops",
                       "honest-desktop.json")
# The harness acts on the on-device detector's targets only while accurate
# grounding is on; with the screen-content step done, detection also runs
# when the screen is watched, as after the setup.
SETTINGS = {"isAccurateGroundingEnabled": True, "hasScreenContentPermission": True}
STATUS = "saved all documents"

EXECUTABLE = None


def folded(text):
    return " ".join(text.lower().split())


class ActVerdictUnderLoad(unittest.TestCase):
    def setUp(self):
        # One core for this process and everything it starts from here on.
        core = min(os.sched_getaffinity(0))
        previous = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {core})
        self.addCleanup(os.sched_setaffinity, 0, previous)
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        self.addCleanup(busy.wait)
        self.addCleanup(busy.kill)
        self.diruzu = DiruzuProcess(EXECUTABLE, arguments=("--desktop", DESKTOP), settings=SETTINGS)
        self.addCleanup(self.diruzu.stop)
        # The agents look before they act.
        self.assertTrue(self.request("GET", "/v1/targets")["targets"])
        self.listing = threading.Event()
        self.listing.set()
        lister = threading.Thread(target=self.list_targets_while_listing)
        lister.start()
        self.addCleanup(lister.join)
        self.addCleanup(self.listing.clear)

    def list_targets_while_listing(self):
        while self.listing.is_set():
            self.diruzu.request("GET", "/v1/targets", timeout=300)

    def request(self, method, path, body=None):
        status, answer = self.diruzu.request(method, path, body, timeout=300)
        self.assertEqual(status, 200, answer)
        return answer

    def act(self):
        return self.request("POST", "/v1/act", {"goal": "save every document", "app": "Editor", "type": "click",
                                                "target_label": "Save All", "validate_state_change": True,
                                                "include_targets": True})

    def test_a_click_that_writes_a_status_line_is_confirmed_then_found_unchanged(self):
        acted = self.act()
        console = "\n".join(self.diruzu.output()[-40:])
        self.assertTrue(acted["ok"], "%s\n%s" % (acted, console))
        self.assertEqual(acted["workflowOutcome"]["status"], "completed", acted)
        self.assertTrue(acted["validation"]["stateChanged"], acted)
        # The targets it was judged on show the status line.
        labels = [folded(target["label"]) for target in acted["targets"]]
        self.assertTrue(any(STATUS in label for label in labels), labels)

        again = self.act()
        self.assertFalse(again["ok"], again)
        self.assertEqual(again["reason"], "state_unchanged", "%s\n%s" % (again, "\n".join(self.diruzu.output()[-40:])))
        self.assertFalse(again["validation"]["stateChanged"], again)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main(verbosity=2)
