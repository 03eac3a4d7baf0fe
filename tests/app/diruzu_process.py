"""Starts the built diruzu executable the way ./run does (default virtual
desktop, offscreen), from a temporary bundle with a bundle identifier of its
own and its own HOME and XDG folders, so it never meets a running ./run or
another test's instance; its harness listens on a free loopback port."""

import http.client
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import uuid
import zlib


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# The menu-bar status item's centre: the virtual desktop keeps 320 points at
# the right end of the 24-point menu bar for the system's own items.
STATUS_ITEM_INSET = 320 + 12
MENU_BAR_MIDDLE = 12
CLOSE_CLICK_AT = 0.5


# The scripted user's snapshots are PNG pictures; they are read here with
# zlib alone, as a fresh machine has no image converter.
_MASKS = {}


def _masks(size):
    """Two masks of `size` bytes: every other byte from the last, and the
    rest; adding within each keeps every byte's carry out of its neighbours."""
    if size not in _MASKS:
        low = int.from_bytes((b"\x00\xff" * (size // 2 + 1))[-size:], "big")
        _MASKS[size] = (low, ((1 << (8 * size)) - 1) ^ low)
    return _MASKS[size]


def _add(left, right, size):
    """The byte-wise sum modulo 256 of two rows held as big-endian integers."""
    low, high = _masks(size)
    return ((((left & low) + (right & low)) & low) | (((left & high) + (right & high)) & high))


def read_png(path, bottom, right):
    """The pixels of an 8-bit, non-interlaced PNG picture (as the scripted
    user's snapshots are written) in rows [0, bottom) and columns [0, right):
    (width, height, rows), each row RGB bytes. Only what the rectangle needs
    is decoded: a row's filters reach up and left, never down or right."""
    with open(path, "rb") as png_file:
        data = png_file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG picture" % path)
    offset, compressed, palette, header = 8, [], None, None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        offset += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            compressed.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    if depth != 8 or interlace:
        raise ValueError("%s: only 8-bit, non-interlaced pictures are read" % path)
    bottom, right = min(bottom, height), min(right, width)
    stride = width * channels
    size = right * channels  # the bytes of a row that are decoded
    raw = zlib.decompressobj().decompress(b"".join(compressed), (stride + 1) * bottom)
    prior = bytes(size)
    rows = []
    for row in range(bottom):
        start = row * (stride + 1)
        row_filter, line = raw[start], raw[start + 1:start + 1 + size]
        if row_filter == 0:
            current = line
        elif row_filter in (1, 2):  # left, up: sums, a row at a time
            value = int.from_bytes(line, "big")
            if row_filter == 2:
                value = _add(value, int.from_bytes(prior, "big"), size)
            else:
                shift = channels
                while shift < size:
                    value = _add(value, value >> (8 * shift), size)
                    shift *= 2
            current = value.to_bytes(size, "big")
        elif row_filter in (3, 4):  # average, Paeth: a byte at a time
            out = bytearray(line)
            if row_filter == 3:
                for index in range(size):
                    left = out[index - channels] if index >= channels else 0
                    out[index] = (out[index] + ((left + prior[index]) >> 1)) & 0xFF
            else:
                for index in range(size):
                    if index >= channels:
                        a, c = out[index - channels], prior[index - channels]
                    else:
                        a = c = 0
                    b = prior[index]
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    out[index] = (out[index] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            current = bytes(out)
        else:
            raise ValueError("%s: unknown row filter %d" % (path, row_filter))
        prior = current
        if colour == 3:
            current = b"".join(palette[3 * index:3 * index + 3] for index in current)
        elif colour != 2:
            pixels = bytearray(right * 3)
            for channel in range(3):
                pixels[channel::3] = current[(0 if colour in (0, 4) else channel)::channels]
            current = bytes(pixels)
        rows.append(current)
    return width, height, rows


def crop(png, rect, ppm):
    """Writes the `rect` ([x, y, width, height] pixels) of a PNG picture as a
    binary PPM picture (for tesseract)."""
    x, y, width, height = rect
    x, y = max(0, x), max(0, y)
    image_width, image_height, rows = read_png(png, y + height, x + width)
    width, height = min(width, image_width - x), min(height, image_height - y)
    with open(ppm, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height)
                  + b"".join(row[x * 3:(x + width) * 3] for row in rows[y:y + height]))


def secret_service_answers():
    """Whether a Secret Service answers here (as under
    scripts/with-test-session): a lookup of a missing item says 1, not an
    error."""
    probe = ["secret-tool", "lookup", "service", "diruzu-probe", "account", "probe"]
    return subprocess.run(probe, capture_output=True, timeout=30).returncode in (0, 1)


def default_desktop(executable):
    """The default desktop as the built executable's resources describe it,
    a fresh copy for the caller to change."""
    with open(os.path.join(os.path.dirname(executable), "resources", "desktops", "default.json"),
              encoding="utf-8") as desktop_file:
        return json.load(desktop_file)


def default_display(executable):
    """The width in points and the scale of the default desktop's first
    display."""
    display = default_desktop(executable)["displays"][0]
    return display["frame"][2], display.get("scale", 2)


class DiruzuProcess:
    """`settings`, when given, are the stored settings the application finds
    at launch (e.g. {"isAccurateGroundingEnabled": True}); `info_entries`, entries the
    bundle's Info.json carries besides its own (e.g. an update feed);
    `desktop_changes`, top-level entries that replace the desktop's own (e.g.
    {"user": {"events": [...]}}, a scripted user whose snapshots are written
    to `root`).

    Without keys the menu-bar panel opens at launch with the setup steps, and
    being a key panel it would take the keyboard. With `close_panel` (the
    default) the scripted user clicks the menu-bar icon once the panel is up,
    as a user who closes it, and the process is handed over only then."""

    def __init__(self, executable, arguments=(), settings=None, close_panel=True, info_entries=None,
                 desktop_changes=None):
        self.root = tempfile.mkdtemp(prefix="diruzu-process-")
        bundle = os.path.join(self.root, "bundle")
        os.makedirs(bundle)
        self.executable = os.path.join(bundle, "diruzu")
        shutil.copy2(executable, self.executable)
        shutil.copytree(os.path.join(os.path.dirname(executable), "resources"), os.path.join(bundle, "resources"))
        info_path = os.path.join(bundle, "resources", "Info.json")
        with open(info_path, encoding="utf-8") as info_file:
            info = json.load(info_file)
        bundle_identifier = "ai.test.diruzu." + uuid.uuid4().hex
        self.bundle_identifier = bundle_identifier
        info.update(info_entries or {})
        info["CFBundleIdentifier"] = bundle_identifier
        with open(info_path, "w", encoding="utf-8") as info_file:
            json.dump(info, info_file)

        arguments = self._with_own_desktop(list(arguments), bundle, bundle_identifier, close_panel, desktop_changes)
        self.port = free_port()
        environment = dict(os.environ)
        for key, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config")):
            environment[key] = os.path.join(self.root, folder)
            os.makedirs(environment[key])
        if settings:
            folder = os.path.join(environment["XDG_CONFIG_HOME"], "diruzu-settings")
            os.makedirs(folder)
            with open(os.path.join(folder, bundle_identifier + ".json"), "w", encoding="utf-8") as settings_file:
                json.dump(settings, settings_file)
        environment["QT_QPA_PLATFORM"] = "offscreen"
        self.process = subprocess.Popen([self.executable, "--harness-port", str(self.port), *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env=environment)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._collect, daemon=True).start()
        self._wait_for_health()
        if close_panel:
            self._wait_for_line("[ScriptedUser]", "click")

    @staticmethod
    def give_own_entries(desktop, bundle_identifier):
        """The desktop's own Diruzu entries (the running app marked "self" and
        the installed app of the same identifier) take the bundle's
        identifier, as a Mac reports the running bundle's own: under the
        scenario's identifier Diruzu would take its own windows for another
        app's and show them to the model."""
        own = {app["bundleId"] for app in desktop.get("apps", []) if app.get("self") and "bundleId" in app}
        for key in ("apps", "installedApps"):
            for app in desktop.get(key, []):
                if app.get("bundleId") in own:
                    app["bundleId"] = bundle_identifier

    def _with_own_desktop(self, arguments, bundle, bundle_identifier, close_panel, desktop_changes):
        """The arguments with a copy of the desktop whose own entries carry
        the bundle's identifier and, with `close_panel`, whose scripted user
        closes the panel."""
        if "--desktop" in arguments:
            index = arguments.index("--desktop") + 1
            source = arguments[index]
        else:
            source = os.path.join(bundle, "resources", "desktops", "default.json")
            arguments += ["--desktop", source]
            index = len(arguments) - 1
        with open(source, encoding="utf-8") as desktop_file:
            desktop = json.load(desktop_file)
        desktop.update(json.loads(json.dumps(desktop_changes or {})))  # the caller's stay as they are
        self.give_own_entries(desktop, bundle_identifier)
        if close_panel:
            width = desktop["displays"][0]["frame"][2]
            user = desktop.setdefault("user", {})
            user.setdefault("events", []).append(
                {"at": CLOSE_CLICK_AT, "click": [width - STATUS_ITEM_INSET, MENU_BAR_MIDDLE]})
        # The desktops these tests use name no files beside them.
        copy = os.path.join(self.root, "desktop.json")
        with open(copy, "w", encoding="utf-8") as desktop_file:
            json.dump(desktop, desktop_file)
        arguments[index] = copy
        return arguments

    def _wait_for_line(self, *parts):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if any(all(part in line for part in parts) for line in self.output()):
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("diruzu's scripted user did not close the panel:\n" + "\n".join(self.lines))

    def _collect(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def _wait_for_health(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                status, _ = self.request("GET", "/v1/health", timeout=2)
                if status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("diruzu did not answer /v1/health:\n" + "\n".join(self.lines))

    def stored_key(self, clear=False):
        """The Gemini key this instance keeps in the Secret Service (its
        bundle identifier is the service), or, with `clear`, removes it."""
        command = ["secret-tool", "clear" if clear else "lookup", "service", self.bundle_identifier,
                   "account", "geminiAPIKey"]
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout

    def request(self, method, path, body=None, timeout=60):
        """(status, decoded JSON body) of one request over http.client."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            payload = None if body is None else json.dumps(body).encode()
            headers = {} if payload is None else {"Content-Type": "application/json"}
            connection.request(method, path, body=payload, headers=headers)
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def wait_for_line(self, *parts, limit=90):
        """Waits for an output line holding all `parts`; fails the test when
        none comes within `limit` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if any(all(part in line for part in parts) for line in self.output()):
                return
            time.sleep(0.2)
        raise AssertionError("no line with %s:\n%s" % (parts, "\n".join(self.output())))

    def snapshot_windows(self, name):
        """The window list of the scripted user's snapshot `name`, front to
        back."""
        self.wait_for_line("[ScriptedUser]", 'snapshot "%s"' % name)
        base = os.path.join(self.root, name)
        deadline = time.monotonic() + 10
        while not os.path.exists(base + ".json") and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(base + ".json", encoding="utf-8") as windows_file:
            return json.load(windows_file)

    def front_window_snapshot(self, name, scale):
        """The window list of the scripted user's snapshot `name`, front to
        back, and the text tesseract reads in the frontmost window's part of
        its picture (`scale` pixels a point)."""
        windows = self.snapshot_windows(name)
        base = os.path.join(self.root, name)
        # Only the window is read: the whole display takes tesseract minutes.
        crop(base + ".png", [round(value * scale) for value in windows[0]["frame"]], base + "-front.ppm")
        read = subprocess.run(["tesseract", base + "-front.ppm", "stdout"], capture_output=True, text=True,
                              timeout=120, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        return windows, " ".join(read.stdout.split())

    def log_events(self):
        """The pipeline events of the day files, in file order."""
        folder = os.path.join(self.root, "data", "Diruzu", "logs")
        events = []
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(".jsonl"):
                    with open(os.path.join(folder, name), encoding="utf-8") as day_file:
                        events.extend(json.loads(line) for line in day_file if line.strip())
        return events

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        shutil.rmtree(self.root, ignore_errors=True)
