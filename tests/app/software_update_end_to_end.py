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

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from diruzu_process import DiruzuProcess, MENU_BAR_MIDDLE, STATUS_ITEM_INSET  # noqa: E402

EXECUTABLE = None
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FEED = "https://updates.example/diruzu/appcast.xml"
# The component's window: 420 × 150 points, "Install" 100 wide at 300 from
# its left edge and 46 above its bottom edge.
INSTALL = {"window": "Software Update", "at": [350, 118]}


def crop(png, rect, ppm):
    """Writes the `rect` ([x, y, width, height] pixels) of a PNG picture as a
    binary PPM picture (the `convert` program reads the PNG)."""
    data = subprocess.run(["convert", png, "ppm:-"], capture_output=True, check=True, timeout=60).stdout
    fields, offset = [], 0
    while len(fields) < 4:  # magic, width, height, maximum value
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    offset += 1
    image_width, image_height = int(fields[1]), int(fields[2])
    x, y, width, height = rect
    x, y = max(0, x), max(0, y)
    width, height = min(width, image_width - x), min(height, image_height - y)
    rows = [data[offset + ((y + row) * image_width + x) * 3:offset + ((y + row) * image_width + x + width) * 3]
            for row in range(height)]
    with open(ppm, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))


class SoftwareUpdateEndToEnd(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(os.path.dirname(EXECUTABLE), "resources", "desktops", "default.json"),
                  encoding="utf-8") as desktop_file:
            desktop = json.load(desktop_file)
        desktop["softwareUpdate"] = {"feed": FEED, "availableVersion": "2.0"}
        width = desktop["displays"][0]["frame"][2]
        self.scale = desktop["displays"][0].get("scale", 2)
        desktop["user"] = {"events": [
            {"at": 2.0, "click": [width - STATUS_ITEM_INSET, MENU_BAR_MIDDLE]},
            {"at": 2.1, "waitFor": "Connect Gemini"},
            {"at": 2.2, "click": {"window": "Diruzu", "at": [25, -29]}},
            {"at": 2.3, "waitFor": "Check Now"},
            {"at": 2.4, "click": "Check Now"},
            {"at": 2.5, "waitFor": "ready to install"},
            {"at": 2.6, "snapshot": "update-window"},
            {"at": 2.7, "click": INSTALL},
            {"at": 20.0, "snapshot": "after-install"},
        ]}
        self.folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), "diruzu-update-" + str(os.getpid()))
        os.makedirs(self.folder, exist_ok=True)
        path = os.path.join(self.folder, "desktop.json")
        with open(path, "w", encoding="utf-8") as desktop_file:
            json.dump(desktop, desktop_file)
        self.diruzu = DiruzuProcess(EXECUTABLE, ["--desktop", path],
                                    info_entries={"SUFeedURL": FEED, "SUPublicEDKey": "test-signing-key"})

    def tearDown(self):
        self.diruzu.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wait_for_line(self, *parts, limit=90):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if any(all(part in line for part in parts) for line in self.diruzu.output()):
                return
            time.sleep(0.2)
        self.fail("no line with %s:\n%s" % (parts, "\n".join(self.diruzu.output())))

    def snapshot(self, name):
        """The window list of the snapshot, front to back, and the text
        tesseract reads in the frontmost window's part of its picture."""
        self.wait_for_line("[ScriptedUser]", 'snapshot "%s"' % name)
        base = os.path.join(self.diruzu.root, name)
        deadline = time.monotonic() + 10
        while not os.path.exists(base + ".json") and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(base + ".json", encoding="utf-8") as windows_file:
            windows = json.load(windows_file)
        # Only the window is read: the whole display takes tesseract minutes.
        crop(base + ".png", [round(value * self.scale) for value in windows[0]["frame"]], base + "-front.ppm")
        read = subprocess.run(["tesseract", base + "-front.ppm", "stdout"], capture_output=True, text=True,
                              timeout=120, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        return windows, " ".join(read.stdout.split())

    def test_check_now_shows_the_components_window_and_install_closes_it(self):
        self.assertIn("[Updater] started; checking " + FEED, self.diruzu.output())

        windows, text = self.snapshot("update-window")
        self.assertEqual((windows[0]["owner"], windows[0]["title"]), ("Diruzu", "Software Update"), windows)
        self.assertIn("Diruzu 2.0 is ready to install", text)

        windows, _ = self.snapshot("after-install")
        self.assertNotIn("Software Update", [window["title"] for window in windows])
        # The desktop's component records the request, and says so: all that
        # comes of Install on this desktop.
        self.assertIn("[SoftwareUpdate] Install 2.0: recorded; nothing is downloaded on this desktop",
                      self.diruzu.output())


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
