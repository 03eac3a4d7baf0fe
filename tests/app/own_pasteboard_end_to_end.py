#!/usr/bin/env python3
"""Diruzu's own windows and the desktop's pasteboard, out of process: the
real diruzu executable on the default desktop with no keys, so the panel's
setup opens at launch. A scripted user types a key in TextEdit and copies it
there, pastes it into the panel's "Paste your API key" field with Command-V
and presses Return: the key is in the Secret Service (run inside
scripts/with-test-session). Then the user opens the logs from the panel,
filters them, presses Copy, closes the window and pastes into TextEdit with
Command-V: TextEdit shows the logs' text (read back from a snapshot with the
tesseract program). The key never reaches the console or the event log. The
first argument is the built executable."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import (DiruzuProcess, MENU_BAR_MIDDLE, STATUS_ITEM_INSET, default_desktop,  # noqa: E402
                            secret_service_answers)

EXECUTABLE = None
KEY = "AIza-pasted-e2e-key"
# TextEdit's document, in the middle of its window.
TEXTEDIT = [600, 500]
# The panel's footer: the logs button, the second of its icon buttons.
LOGS_BUTTON = {"window": "Diruzu", "at": [53, -29]}
# The logs window's Copy, the first of its toolbar's three symbol buttons
# (the count before them keeps the room of the longest count, so they stay
# put), 47 points below the window's top.
LOGS_COPY = {"window": "Diruzu Logs", "at": [574, 47]}


def user_events(status_item):
    at = lambda seconds, kind, what: {"at": seconds, kind: what}  # noqa: E731
    return [
        at(1.0, "waitFor", "Gemini API key"),
        # The key, typed and copied in TextEdit.
        at(2.0, "click", TEXTEDIT),
        at(2.2, "press", "cmd+a"),
        at(2.4, "type", KEY),
        at(2.6, "press", "cmd+a"),
        at(2.8, "press", "cmd+c"),
        # The panel, closed and opened again, takes the keyboard with its
        # key field focused; Command-V, then Return saves.
        at(3.0, "click", status_item),
        at(3.5, "click", status_item),
        at(4.0, "waitFor", "Gemini API key"),
        at(4.2, "press", "cmd+v"),
        at(4.4, "press", "return"),
        at(5.0, "waitFor", "Saved"),
        # The logs, narrowed to the event of their opening, copied.
        at(5.5, "click", LOGS_BUTTON),
        at(6.0, "waitFor", "Diruzu Logs"),
        at(6.5, "click", {"window": "Diruzu Logs", "at": [100, 44]}),
        at(7.0, "type", "open_logs"),
        at(7.5, "click", LOGS_COPY),
        at(8.0, "click", {"window": "Diruzu Logs", "at": [20, 14]}),
        # Pasted over TextEdit's whole text.
        at(8.5, "click", TEXTEDIT),
        at(8.7, "press", "cmd+a"),
        at(8.9, "press", "cmd+v"),
        at(9.5, "move", [1450, 940]),
        at(10.0, "snapshot", "textedit"),
    ]


class OwnPasteboardEndToEnd(unittest.TestCase):
    def setUp(self):
        desktop = default_desktop(EXECUTABLE)
        status_item = [desktop["displays"][0]["frame"][2] - STATUS_ITEM_INSET, MENU_BAR_MIDDLE]
        desktop["user"] = {"events": user_events(status_item)}
        self.folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), "diruzu-own-pasteboard-%d" % os.getpid())
        os.makedirs(self.folder, exist_ok=True)
        self.desktop = os.path.join(self.folder, "desktop.json")
        with open(self.desktop, "w", encoding="utf-8") as desktop_file:
            json.dump(desktop, desktop_file)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stored_key(clear=True)
            self.app.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wait_for_line(self, text, seconds=90):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.app.output()):
                return True
            time.sleep(0.2)
        return False

    def test_a_key_copied_in_textedit_pastes_into_the_panel_and_the_logs_copy_pastes_into_textedit(self):
        if not secret_service_answers():
            self.skipTest("no Secret Service here; run under ./scripts/with-test-session")
        self.app = DiruzuProcess(EXECUTABLE, ["--desktop", self.desktop], close_panel=False)
        self.assertTrue(self.wait_for_line('snapshot "textedit"'), "\n".join(self.app.output()))
        output = "\n".join(self.app.output())
        self.assertNotIn("not on the screen", output)

        # The key pasted from TextEdit's copy was saved, and shown nowhere.
        self.assertEqual(self.app.stored_key(), KEY)
        self.assertNotIn(KEY, output)
        self.assertNotIn(KEY, json.dumps(self.app.log_events()))

        # TextEdit shows the copied logs: the one event the filter left. The
        # picture is whole once the window list written after it is there:
        # the console line comes before either is written.
        self.app.snapshot_windows("textedit")
        picture = os.path.join(self.app.root, "textedit.png")
        read = subprocess.run(["tesseract", picture, "-", "--psm", "11"], capture_output=True, text=True,
                              timeout=120).stdout
        squeezed = read.lower().replace(" ", "")
        self.assertIn("openeddiruzulogswindow", squeezed, read)
        self.assertNotIn("dearsam", squeezed, read)


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
