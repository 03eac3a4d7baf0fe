#!/usr/bin/env python3
"""The update component out of process: the real diruzu executable from a
bundle whose Info.json names an update feed, on the default desktop serving
that feed with version 2.0 on offer. The updater starts against it; a
scripted user opens the panel, opens the settings with the gear, presses
"Check Now" and finds the component's "Software Update" window of Diruzu's
in front with the version (read back from its part of the snapshot with the
tesseract program), then presses "Install", after which the window is gone and
the component has recorded the request. The first argument is the built
executable."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess, MENU_BAR_MIDDLE, STATUS_ITEM_INSET, default_display  # noqa: E402

EXECUTABLE = None
FEED = "https://updates.example/diruzu/appcast.xml"
# The component's window: 420 × 150 points, "Install" 100 wide at 300 from
# its left edge and 46 above its bottom edge.
INSTALL = {"window": "Software Update", "at": [350, 118]}


class SoftwareUpdateEndToEnd(unittest.TestCase):
    def setUp(self):
        width, self.scale = default_display(EXECUTABLE)
        changes = {"softwareUpdate": {"feed": FEED, "availableVersion": "2.0"}, "user": {"events": [
            {"at": 2.0, "click": [width - STATUS_ITEM_INSET, MENU_BAR_MIDDLE]},
            {"at": 2.1, "waitFor": "Connect Gemini"},
            {"at": 2.2, "click": {"window": "Diruzu", "at": [25, -29]}},
            {"at": 2.3, "waitFor": "Check Now"},
            {"at": 2.4, "click": "Check Now"},
            {"at": 2.5, "waitFor": "ready to install"},
            {"at": 2.6, "snapshot": "update-window"},
            {"at": 2.7, "click": INSTALL},
            {"at": 20.0, "snapshot": "after-install"},
        ]}}
        self.diruzu = DiruzuProcess(EXECUTABLE, info_entries={"SUFeedURL": FEED, "SUPublicEDKey": "test-signing-key"},
                                    desktop_changes=changes)

    def tearDown(self):
        self.diruzu.stop()

    def test_check_now_shows_the_components_window_and_install_closes_it(self):
        self.assertIn("[Updater] started; checking " + FEED, self.diruzu.output())

        windows, text = self.diruzu.front_window_snapshot("update-window", self.scale)
        self.assertEqual((windows[0]["owner"], windows[0]["title"]), ("Diruzu", "Software Update"), windows)
        self.assertIn("Diruzu 2.0 is ready to install", text)

        windows, _ = self.diruzu.front_window_snapshot("after-install", self.scale)
        self.assertNotIn("Software Update", [window["title"] for window in windows])
        # The desktop's component records the request, and says so: all that
        # comes of Install on this desktop.
        self.assertIn("[SoftwareUpdate] Install 2.0: recorded; nothing is downloaded on this desktop",
                      self.diruzu.output())


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
