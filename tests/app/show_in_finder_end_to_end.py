#!/usr/bin/env python3
"""Show in Finder out of process: the real diruzu executable on the default
desktop, whose Finder runs. A scripted user opens the panel, opens the logs
window with the panel's logs button and presses the window's "Show in
Finder"; Finder then comes to the front with a window of the folder that
holds the logs folder, titled with that folder's name, in front of the logs
window. The first argument is the built executable."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess, MENU_BAR_MIDDLE, STATUS_ITEM_INSET, default_display  # noqa: E402

EXECUTABLE = None
# The panel's logs button, second in its footer row (26 points wide from 12
# points in, 2 apart, 29 points above the panel's bottom edge).
LOGS_BUTTON = {"window": "Diruzu", "at": [12 + 13 + 28, -29]}
# The logs window's "Show in Finder", the last of its toolbar's three symbol
# buttons (24 points wide, 10 apart; the count before them keeps the room of
# the longest count, so they stay put), 47 points below the window's top.
SHOW_IN_FINDER = {"window": "Diruzu Logs", "at": [642, 47]}


class ShowInFinderEndToEnd(unittest.TestCase):
    def setUp(self):
        width, _ = default_display(EXECUTABLE)
        changes = {"user": {"events": [
            {"at": 2.0, "click": [width - STATUS_ITEM_INSET, MENU_BAR_MIDDLE]},
            {"at": 2.1, "waitFor": "Step 1 of 3"},
            {"at": 2.2, "click": LOGS_BUTTON},
            {"at": 2.3, "waitFor": "Diruzu Logs"},
            {"at": 2.4, "snapshot": "logs"},
            {"at": 2.5, "click": SHOW_IN_FINDER},
            {"at": 4.0, "snapshot": "revealed"},
        ]}}
        self.diruzu = DiruzuProcess(EXECUTABLE, desktop_changes=changes)

    def tearDown(self):
        self.diruzu.stop()

    def test_show_in_finder_brings_finder_forward_with_the_logs_folder_selected(self):
        windows = self.diruzu.snapshot_windows("logs")
        self.assertEqual((windows[0]["owner"], windows[0]["title"]), ("Diruzu", "Diruzu Logs"), windows)

        windows = self.diruzu.snapshot_windows("revealed")
        logs_folder = os.path.join(self.diruzu.root, "data", "Diruzu", "logs")
        self.assertTrue(os.path.isdir(logs_folder))
        self.assertEqual((windows[0]["owner"], windows[0]["title"]),
                         ("Finder", os.path.basename(os.path.dirname(logs_folder))), windows)
        # The logs window stays open behind it.
        self.assertIn("Diruzu Logs", [window["title"] for window in windows])
        # Every wait and click found what it looked for: none went on timed.
        self.assertNotIn("not on the screen", "\n".join(self.diruzu.output()))


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
