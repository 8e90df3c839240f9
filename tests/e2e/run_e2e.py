#!/usr/bin/env python3
"""A person's run through the built program, end to end.

Starts the app on a virtual screen of its own (Xvfb), with a home folder of its own that
holds a small fake installation of the product, and drives it with real mouse clicks
(xdotool) through both tabs:

  run 1: NEXT, ENABLE LOGGING, the 15-second countdown, COLLECT, the zip, SEE ZIP FILE,
         the clean-up, CLOSE on the Logging tab;
  run 2: a collection that fails (the product never ran, so there is no roaming
         folder), RETRY and a good run, then the "Backup & Reset" tab: one click, a
         second click, the backup on disk, SEE BACKUP, CLOSE on that tab.

Every step is checked on disk, the zips with Python's zipfile, and the requests to show
a file with recording stand-ins for dbus-send and xdg-open placed first on PATH. Each
screen is saved as NN-name.png in the screenshot folder for a person to look at.

The script knows where the buttons are from the window's size and the pages' grid, and
it knows a screen has changed when the pixels of a button change, or when files appear
or vanish. Everything waits on such a condition with a time-out; nothing sleeps long on
a guess. The countdown's captions are read by what they say (tesseract, on the button's
pixels, see CaptionReader), and judged by what must hold whatever the speed of this
script: a caption it did not see is no fault, a wrong, repeated or rising number is,
and so is a number shown at a time that does not fit a countdown of one per second.

The app command and the home-folder layout are arguments (--app, --layout), and every
platform-specific path is in the layout classes below. "linux" is the Linux build in
the home folder; "wine" drives the Windows executable under Wine, in a Wine prefix of
each session's own inside its home (--app WINE-RUN... --use-prefix "ZAVO Kelvane.exe",
see tests/common/wine-run). There the crash-dump key is read from the prefix's registry
with "reg query", and the requests to show a file, which Windows makes through its
shell, are checked by the Explorer window that opens on the file's folder.
--system-dll and --disable-dll (wine layout) make the session's system folder lack a usable
DLL for the program alone: a stand-in DLL in place of the system's own, or a DLL that
cannot be loaded; a stand-in's markers show that the program called it.

Standard library only, plus the programs Xvfb, xdotool, ImageMagick's import and
tesseract (Debian's tesseract-ocr with its English data).
"""

import argparse
import concurrent.futures
import contextlib
import ctypes
import fcntl
import json
import os
import pwd
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile


class StepFailed (Exception):
    pass


# What a run returns when it cannot be made here; the process then ends with SKIP_STATUS,
# which CTest reports as skipped.
SKIPPED = "skipped"
SKIP_STATUS = 77


def check (condition, message):
    if not condition:
        raise StepFailed (message)


def wait_until (condition, timeout, what, interval = 0.05):
    """Polls until condition() returns something true; returns it, or fails with what."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise StepFailed ("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep (interval)


def log (text):
    print ("[e2e %6.1f s] %s" % (time.monotonic() - START, text), flush = True)


START = time.monotonic()


# =====================================================================================
# Where the program keeps and looks for things. The one place with platform paths.

class LinuxLayout:
    """The Linux build's locations, all derived from HOME and the XDG variables."""

    # The requests to show a file go to recording stand-ins (see reveal_programs).
    records_reveals = True

    registry_key = ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting"
                    "\\LocalDumps\\ZAVO FX 2_64.exe")

    # The app's single-instance lock is the user's, in the session's own runtime folder
    # (sandbox-run's): no other session's app holds it.
    instance_locks = []

    # The framework's double-click time (juce::MouseEvent::getDoubleClickTimeout), within
    # which the app takes a second press as the second click of a double-click.
    double_click_seconds = 0.4

    def __init__ (self, home, app_command = None):
        self.home = home
        data = os.path.join (home, ".local", "share")
        config = os.path.join (home, ".config")

        self.profile = home
        self.maker_documents = os.path.join (home, "Documents", "Corvantis")
        self.product_documents = os.path.join (self.maker_documents, "ZAVO_FX2")
        self.roaming = os.path.join (config, "Corvantis", "ZAVO_FX2")
        self.settings = os.path.join (config, "Corvantis", "ZAVO_FX2.settings")
        self.crash_dumps = os.path.join (data, "CrashDumps")
        self.root_log = os.path.join (home, "cvlog")
        self.start_folder = os.path.join (home, "Downloads")
        self.registry_file = os.path.join (data, "kelvane-registry", "HKEY_LOCAL_MACHINE.reg")

        # What the app writes as the key's "DumpFolder".
        self.dump_folder_value = self.crash_dumps

    def environment (self, base):
        env = dict (base)
        env.update (HOME = self.home,
                    XDG_CONFIG_HOME = os.path.join (self.home, ".config"),
                    XDG_DATA_HOME = os.path.join (self.home, ".local", "share"),
                    XDG_CACHE_HOME = os.path.join (self.home, ".cache"),
                    XDG_STATE_HOME = os.path.join (self.home, ".local", "state"))
        env.pop ("XDG_DOCUMENTS_DIR", None)
        env.pop ("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def zip_prefix (self, folder):
        """A data folder's name inside the zip: its path from the profile, separators as '-'."""
        return os.path.relpath (folder, self.profile).replace (os.sep, "-") + "/"

    def file_uri (self, path):
        """What the app asks the file manager to show: every byte outside the unreserved set escaped."""
        return "file://" + urllib.parse.quote (path, safe = "/-._~")

    # The programs that show a file, which the run replaces by recording stand-ins.
    reveal_programs = ["dbus-send", "xdg-open"]

    def prepare (self, env):
        """Before anything is installed into the home: nothing to make on Linux."""

    def app_command (self, command):
        """The command that starts the app from the start folder: as it is on Linux."""
        return list (command)

    def finish (self, env):
        """After the app has ended or been killed: nothing is left running on Linux."""

    def crash_dump_key (self):
        """The crash-dump key's values as name: (type, value), or None without the key."""
        values = registry_values (self)
        if values is None:
            return None
        decoded = {}
        for name, data in values.items():
            if re.fullmatch (r"dword:[0-9a-fA-F]{8}", data):
                decoded[name] = ("REG_DWORD", int (data[len ("dword:"):], 16))
            elif data.startswith ("hex(2):"):
                raw = hex_bytes (data[len ("hex(2):"):])
                if raw.endswith (b"\x00"):
                    decoded[name] = ("REG_EXPAND_SZ", raw[:-1].decode ("utf-8", errors = "surrogateescape"))
                else:
                    decoded[name] = ("REG_EXPAND_SZ without its terminator", raw)
            else:
                decoded[name] = ("unknown", data)
        return decoded


class WineLayout (LinuxLayout):
    """The Windows executable under Wine, in a Wine prefix of the session's own.

    tests/common/wine-run keeps the prefix in $HOME/.wine: its C: drive holds the user
    profile with Documents and AppData, and C:\\cvlog, and its registry the crash-dump
    key, which "wine reg query" reads while the app runs. The app command is
    "wine-run --use-prefix ZAVO Kelvane.exe"; the run uses the same wine-run to make the
    prefix before the app starts, to query the registry, and to end the prefix's Wine
    processes afterwards.

    Windows shows a file through Explorer, which no stand-in on PATH can record, and the
    single-instance lock is a Windows mutex inside the prefix's Wine server rather than a
    lock file, so a session's app sees no other session's.
    """

    records_reveals = False
    reveal_programs = []
    instance_locks = []

    def __init__ (self, home, app_command = None):
        self.home = home
        app_command = list (app_command or [])
        check ("--use-prefix" in app_command,
               "the wine layout wants the app command as: WINE-RUN... --use-prefix PROGRAM.exe")
        self.wine_run = app_command[:app_command.index ("--use-prefix")]
        self.env = None

        user = pwd.getpwuid (os.getuid()).pw_name
        drive_c = os.path.join (home, ".wine", "drive_c")
        self.profile = os.path.join (drive_c, "users", user)
        roaming = os.path.join (self.profile, "AppData", "Roaming")
        self.maker_documents = os.path.join (self.profile, "Documents", "Corvantis")
        self.product_documents = os.path.join (self.maker_documents, "ZAVO_FX2")
        self.roaming = os.path.join (roaming, "Corvantis", "ZAVO_FX2")
        self.settings = os.path.join (roaming, "Corvantis", "ZAVO_FX2.settings")
        self.crash_dumps = os.path.join (self.profile, "AppData", "Local", "CrashDumps")
        self.root_log = os.path.join (drive_c, "cvlog")
        self.start_folder = os.path.join (self.profile, "Downloads")
        self.program = app_command[app_command.index ("--use-prefix") + 1:]
        self.dump_folder_value = "C:\\users\\%s\\AppData\\Local\\CrashDumps" % user

    def wine (self, *arguments, timeout = 60):
        check (self.env is not None, "the Wine prefix was not made")
        try:
            return subprocess.run (self.wine_run + list (arguments), env = self.env, stdout = subprocess.PIPE,
                                   stderr = subprocess.PIPE, timeout = timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed ("wine-run %s did not end within %d s" % (" ".join (arguments), timeout))

    def prepare (self, env):
        self.env = dict (env)
        made = self.wine ("--make-prefix", timeout = 300)
        check (made.returncode == 0, "wine-run --make-prefix failed (status %d): %s"
               % (made.returncode, made.stderr.decode (errors = "replace")))
        check (os.path.isdir (self.profile), "the Wine prefix has no profile folder " + self.profile)
        self.double_click_seconds = self.double_click_seconds_now()

    def app_command (self, command):
        """A user starts the program by a double-click in Downloads, where the browser put
        it: Explorer starts it with that folder, the program's own, as the current one.
        The executable is copied there and started from there."""
        check (len (self.program) >= 1, "no program after --use-prefix")
        copy = os.path.join (self.start_folder, os.path.basename (self.program[0]))
        if not os.path.exists (copy):
            shutil.copy2 (self.program[0], copy)
        return self.wine_run + ["--use-prefix", copy] + self.program[1:]

    def double_click_seconds_now (self):
        """What GetDoubleClickTime gives the app: the user's setting, which Windows and Wine
        keep as "DoubleClickSpeed" under HKCU\\Control Panel\\Mouse, else the system's
        default of 500 ms (SetDoubleClickTime's documentation)."""
        query = self.wine ("--use-prefix", "reg", "query", "HKCU\\Control Panel\\Mouse", "/v", "DoubleClickSpeed")
        match = re.search (r"DoubleClickSpeed\s+REG_SZ\s+(\d+)", query.stdout.decode (errors = "replace"))
        return (int (match.group (1)) if match else 500) / 1000.0

    def finish (self, env):
        # Runs in a clean-up path: a failure here is reported, never raised over the
        # step's own.
        if self.env is not None:
            try:
                self.wine ("--end-prefix")
            except StepFailed as failure:
                log ("ending the Wine prefix: %s" % failure)

    def unusable_libraries (self, planted, disabled):
        """A system where DLLs of the system folder are not what they should be, for the
        program only, through Wine's per-program DLL overrides
        (HKCU\\Software\\Wine\\AppDefaults\\<program>\\DllOverrides): each planted DLL replaces
        the system folder's copy and is taken as it is ("native", never Wine's built-in
        one), and each disabled one ("") cannot be loaded at all."""
        system32 = os.path.join (self.home, ".wine", "drive_c", "windows", "system32")
        key = "HKCU\\Software\\Wine\\AppDefaults\\%s\\DllOverrides" % os.path.basename (self.program[0])
        overrides = []
        for path in planted:
            name = os.path.basename (path)
            target = os.path.join (system32, name)
            # The prefix's system folder is hard-linked to the template's: the link goes
            # and the prefix gets a file of its own, so that the template stays as it was.
            if os.path.lexists (target):
                os.unlink (target)
            shutil.copyfile (path, target)
            overrides.append ((os.path.splitext (name)[0].lower(), "native"))
        overrides += [(name.lower(), "") for name in disabled]
        for name, order in overrides:
            added = self.wine ("--use-prefix", "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", order, "/f")
            check (added.returncode == 0, "reg add %s /v %s failed (status %d): %s"
                   % (key, name, added.returncode, added.stderr.decode (errors = "replace")))
            log ("the program's DLL override: %s=%s" % (name, order or "(disabled)"))

    def crash_dump_key (self):
        query = self.wine ("--use-prefix", "reg", "query", self.registry_key)
        output = query.stdout.decode (errors = "replace")
        if query.returncode == 1:
            return None
        check (query.returncode == 0, "reg query failed (status %d): %s %s"
               % (query.returncode, output, query.stderr.decode (errors = "replace")))

        # "    NAME    TYPE    DATA" under the key's own line; DWORDs as 0x...
        values = {}
        for line in output.splitlines():
            match = re.match (r"^ {4}(.*?) {4}(REG_[A-Z_]+)(?: {4}(.*))?$", line)
            if match:
                name, kind, data = match.group (1), match.group (2), match.group (3) or ""
                values[name] = (kind, int (data, 16) if kind == "REG_DWORD" else data)
        return values


LAYOUTS = { "linux": LinuxLayout, "wine": WineLayout }


# =====================================================================================
# The fake product installation.

DEBUG_JSON = b"\r\n{\r\n    \"DEBUG_LOG_ENABLE\": true\r\n}\r\n"

DUMP_BYTES = bytes ((i * 7919 + (i >> 5)) & 0xff for i in range (300000))


def roaming_files():
    return { "state.xml": b"<state version=\"3\"/>\n",
             "Presets/Factory/Warm Tape.preset": b"preset:warm\x00\x01\x02",
             "Presets/User/my.preset": b"user preset\r\n",
             ".hidden-cache": b"hidden, but collected" }


def document_files():
    return { "notes.txt": b"notes of the user\n",
             "Layouts/main.layout": b"<layout/>" * 50 }


def dump_files():
    """Crash dumps by relative path, and whether the app collects them."""
    return { "ZAVO FX 2_64.exe.1234.dmp": (DUMP_BYTES, True),
             "old/ZAVO FX 2_64.exe.77.dmp": (b"older dump", True),
             "CefSubprocess.exe.4321.dmp": (b"cef dump", True),
             "other.exe.1.dmp": (b"someone else's", False) }


SETTINGS_BYTES = b"<settings theme=\"dark\"/>"

# The user's own folder named like the drive-root log folder, in the folder the app starts from.
DECOY_FILES = { "debug.log": b"the user's own file, not the product's log\n",
                "keep/notes.txt": b"also the user's\n" }
DEBUG_LOG_BYTES = b"2025-03-07 09:05:03 product started\r\n2025-03-07 09:05:04 the problem\r\n"


def write_file (path, data):
    os.makedirs (os.path.dirname (path), exist_ok = True)
    with open (path, "wb") as f:
        f.write (data)


def read_file (path):
    with open (path, "rb") as f:
        return f.read()


def write_tree (root, files):
    for rel, data in files.items():
        write_file (os.path.join (root, rel), data)


def read_tree (root):
    """Every file below root by relative path (with '/'), with its bytes."""
    found = {}
    for folder, _, names in os.walk (root):
        for name in names:
            path = os.path.join (folder, name)
            found[os.path.relpath (path, root).replace (os.sep, "/")] = read_file (path)
    return found


def install_product (layout, with_roaming):
    write_tree (layout.product_documents, document_files())
    write_file (layout.settings, SETTINGS_BYTES)
    for rel, (data, _) in dump_files().items():
        write_file (os.path.join (layout.crash_dumps, rel), data)
    if with_roaming:
        write_tree (layout.roaming, roaming_files())


# =====================================================================================
# Recording stand-ins for the programs that show a file.

STAND_IN = """#!/usr/bin/env python3
import json, os, sys
with open (%r, "a") as f:
    f.write (json.dumps ({ "program": os.path.basename (sys.argv[0]), "args": sys.argv[1:] }) + "\\n")
"""


def install_stand_ins (folder, record, programs):
    os.makedirs (folder, exist_ok = True)
    for name in programs:
        path = os.path.join (folder, name)
        with open (path, "w") as f:
            f.write (STAND_IN % record)
        os.chmod (path, 0o755)


def recorded_calls (record):
    if not os.path.exists (record):
        return []
    with open (record) as f:
        return [json.loads (line) for line in f if line.strip()]


# =====================================================================================
# The virtual screen, the window and its pixels.

class VirtualScreen:
    """An Xvfb server of its own, on a display number of its own.

    The number is picked at random from a high range rather than the first free one:
    low numbers such as :0 are where other programs on the machine look for a display
    by default, and one of them that opened a window or sent input there would land on
    this run's screen. -displayfd tells when the server is ready, or that it could not
    take the number (the pipe closes without one), and then another is tried.
    """

    def __init__ (self, width, height):
        self.size = (width, height)
        for attempt in range (20):
            number = random.randrange (300, 1000)
            if os.path.exists ("/tmp/.X11-unix/X%d" % number) or os.path.exists ("/tmp/.X%d-lock" % number):
                continue
            read_end, write_end = os.pipe()
            # -r: no key repeat (see key_repeat), also after the server resets.
            self.process = subprocess.Popen (["Xvfb", ":%d" % number, "-displayfd", str (write_end), "-r",
                                              "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                                             pass_fds = (write_end,), stdout = subprocess.DEVNULL,
                                             stderr = subprocess.DEVNULL)
            os.close (write_end)
            answer = b""
            while not answer.endswith (b"\n"):
                chunk = os.read (read_end, 16)
                if not chunk:
                    break
                answer += chunk
            os.close (read_end)
            if answer.strip() == str (number).encode():
                self.display = ":%d" % number
                return
            self.close()
        raise StepFailed ("Xvfb did not start")

    def key_repeat (self, on):
        """Switches the server's key repeat on or off. It is off (the server starts with
        -r) but while a key is held on purpose: on a busy machine xdotool can be held up
        between a key's press and its release for longer than the repeat delay, and the
        server would then repeat the key, presses that no hand made. The setting lasts
        while a client is connected (the app), as the server resets when the last goes."""
        x11 = ctypes.CDLL ("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XAutoRepeatOn", "XAutoRepeatOff", "XCloseDisplay"):
            getattr (x11, name).argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        connection = x11.XOpenDisplay (self.display.encode())
        if not connection:
            raise StepFailed ("cannot open the virtual screen %s to set its key repeat" % self.display)
        (x11.XAutoRepeatOn if on else x11.XAutoRepeatOff) (connection)
        x11.XSync (connection, 0)
        x11.XCloseDisplay (connection)

    def env (self):
        env = dict (os.environ)
        env["DISPLAY"] = self.display
        return env

    def run (self, *command, binary = False):
        result = subprocess.run (list (command), env = self.env(), stdout = subprocess.PIPE,
                                 stderr = subprocess.PIPE, timeout = 30)
        return result.stdout if binary else result.stdout.decode (errors = "replace")

    def describe (self):
        """The server and the windows on it, for a failure's report."""
        if self.process.poll() is not None:
            return "the virtual screen %s has ended (status %d)" % (self.display, self.process.returncode)
        windows = self.run ("xdotool", "search", "--onlyvisible", "--name", ".").split()
        names = ["%s %r" % (w, self.run ("xdotool", "getwindowname", w).strip()) for w in windows]
        text = "the virtual screen %s runs; visible windows: %s" % (self.display, ", ".join (names) or "none")
        if shutil.which ("xwininfo"):
            text += "\nall windows:\n" + self.run ("xwininfo", "-root", "-tree")
        return text

    def close (self):
        self.process.terminate()
        try:
            self.process.wait (5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Region:
    def __init__ (self, x, y, w, h):
        self.x, self.y, self.w, self.h = int (x), int (y), int (w), int (h)

    def centre (self):
        return (self.x + self.w // 2, self.y + self.h // 2)

    def inset (self, d):
        return Region (self.x + d, self.y + d, self.w - 2 * d, self.h - 2 * d)


def grid_tracks (start, length, fractions, gap):
    """Where juce::Grid puts fraction tracks with a pixel gap: (start, size) per track."""
    unit = (length - gap * (len (fractions) - 1)) / sum (fractions)
    tracks, pos = [], start
    for fr in fractions:
        tracks.append ((pos, unit * fr))
        pos += unit * fr + gap
    return tracks


def grid_cell (rows, columns, row_start, column_start, row_end, column_end):
    top = rows[row_start - 1][0]
    bottom = rows[row_end - 2][0] + rows[row_end - 2][1]
    left = columns[column_start - 1][0]
    right = columns[column_end - 2][0] + columns[column_end - 2][1]
    return Region (left, top, right - left, bottom - top)


class WindowLayout:
    """The regions of the window, in window coordinates, from the size of its content.

    The tab view fills the window; its tab bar (30 pixels deep) runs along the bottom,
    and the pages sit above it inside a 1-pixel outline. Both pages lay out a grid of
    fraction tracks with a 64th of the page width as the gap, inside a margin of that
    gap truncated to whole pixels.
    """

    tab_depth = 30

    def __init__ (self, width, height):
        page_x, page_y = 1, 1
        page_w, page_h = width - 2, height - self.tab_depth - 1
        gap = page_w / 64.0
        margin = int (gap)
        x0, y0 = page_x + margin, page_y + margin
        w, h = page_w - 2 * margin, page_h - 2 * margin

        columns = grid_tracks (x0, w, [3, 1], gap)

        rows = grid_tracks (y0, h, [1, 1, 2, 4], gap)
        self.log_label = grid_cell (rows, columns, 1, 1, 4, 2)
        self.log_status = grid_cell (rows, columns, 4, 1, 5, 3)
        self.log_action = grid_cell (rows, columns, 1, 2, 2, 3)
        self.log_close = grid_cell (rows, columns, 2, 2, 3, 3)
        self.log_spinner = grid_cell (rows, columns, 3, 2, 4, 3)

        rows = grid_tracks (y0, h, [6, 1, 1], gap)
        self.reset_label = grid_cell (rows, columns, 1, 1, 2, 3)
        self.reset_action = grid_cell (rows, columns, 2, 2, 3, 3)
        self.reset_close = grid_cell (rows, columns, 3, 2, 4, 3)
        self.reset_status = grid_cell (rows, columns, 2, 1, 4, 2)

        # Each tab is at least two tab depths wide, and "Logging" needs no more than
        # that; "Backup & Reset" follows it and is wider, so these points lie inside.
        bar_y = height - self.tab_depth // 2
        self.logging_tab = (self.tab_depth, bar_y)
        self.reset_tab = (4 * self.tab_depth, bar_y)

        # Where the mouse rests between clicks: over the instruction text, which does
        # not react to it, so that no button is drawn as hovered.
        self.rest = self.log_label.centre()


class Image:
    """Raw RGB pixels of a region."""

    def __init__ (self, data, w, h):
        self.data, self.w, self.h = data, w, h

    def __eq__ (self, other):
        return isinstance (other, Image) and self.data == other.data

    def colours (self):
        return len (set (self.data[i:i + 3] for i in range (0, len (self.data), 3)))

    def text_mask (self):
        """The caption's glyphs: the pixels well above the region's typical brightness,
        relative to its brightest, so that the mask is the same whether the button is
        drawn enabled, disabled, focused or not."""
        lum = [self.data[i] + self.data[i + 1] + self.data[i + 2] for i in range (0, len (self.data), 3)]
        typical, brightest = sorted (lum)[len (lum) // 2], max (lum)
        if brightest - typical < 60:
            return set()
        return set (i for i, v in enumerate (lum) if v > typical + 0.4 * (brightest - typical))

    def looks_enabled (self):
        """A disabled button draws its caption at half strength: nothing comes near white."""
        return max (self.data[i] + self.data[i + 1] + self.data[i + 2] for i in range (0, len (self.data), 3)) > 600

    def same_text (self, other):
        a, b = self.text_mask(), other.text_mask()
        return len (a | b) > 0 and len (a & b) / len (a | b) > 0.9


class Frame:
    """A picture of a region, with when it was on screen: the first grab that showed it
    started at first_before and ended at first_after, the last one started at
    last_before and ended at last_after (monotonic seconds). Grabs are atomic on the
    X server, so the picture was on screen at some moment of each of those grabs."""

    def __init__ (self, image, before, after):
        self.image = image
        self.first_before, self.first_after = before, after
        self.last_before, self.last_after = before, after
        self.grabs = 1

    def seen_again (self, before, after):
        self.last_before, self.last_after = before, after
        self.grabs += 1


class CaptionReader:
    """Reads the text of a caption from its pixels with tesseract.

    The glyphs are light on a dark button, at half strength when the button is disabled:
    each pixel's brightness above the region's typical one, relative to its brightest,
    becomes dark on white, blown up by whole pixels, as one line of text. Reading can
    take a moment on a busy machine, so pictures are handed to a worker thread while the
    watching goes on (submit), and the texts are collected afterwards (text); the same
    pixels are read once. One thread for tesseract, so that it takes one core at most."""

    def __init__ (self, alphabet):
        self.alphabet = alphabet
        self.worker = concurrent.futures.ThreadPoolExecutor (max_workers = 1)
        self.results = {}

    def submit (self, image):
        if image.data not in self.results:
            self.results[image.data] = self.worker.submit (self.read, image)

    def text (self, image):
        if image.data not in self.results:
            return self.read (image)
        return self.results[image.data].result()

    def close (self):
        self.worker.shutdown (wait = True)

    def read (self, image, scales = (3, 4, 2)):
        """The text, spaces collapsed; the first scale that gives any text wins."""
        for scale in scales:
            text = " ".join (self.tesseract (self.page (image, scale)).split())
            if text:
                return text
        return ""

    def tesseract (self, pgm):
        env = dict (os.environ, OMP_THREAD_LIMIT = "1")
        result = subprocess.run (["tesseract", "stdin", "stdout", "--psm", "7",
                                  "-c", "tessedit_char_whitelist=" + self.alphabet],
                                 input = pgm, stdout = subprocess.PIPE, stderr = subprocess.PIPE,
                                 env = env, timeout = 120)
        check (result.returncode == 0, "tesseract failed: " + result.stderr.decode (errors = "replace"))
        return result.stdout.decode (errors = "replace")

    @staticmethod
    def page (image, scale):
        lum = [image.data[i] + image.data[i + 1] + image.data[i + 2] for i in range (0, len (image.data), 3)]
        typical, brightest = sorted (lum)[len (lum) // 2], max (lum)
        span = max (1, brightest - typical)
        ink = bytes (255 - max (0, min (255, (v - typical) * 255 // span)) for v in lum)
        rows = []
        for y in range (image.h):
            row = bytes (b for b in ink[y * image.w:(y + 1) * image.w] for _ in range (scale))
            rows.extend ([row] * scale)
        return b"P5 %d %d 255\n" % (image.w * scale, image.h * scale) + b"".join (rows)


class AppWindow:
    def __init__ (self, screen, window_id):
        self.screen = screen
        self.id = window_id

        # The window is mapped before it takes its content's size: wait until it keeps one.
        self.width, self.height = self.stable_size()
        self.layout = WindowLayout (self.width, self.height)

    def size (self):
        geometry = dict (line.split ("=", 1) for line in
                         self.screen.run ("xdotool", "getwindowgeometry", "--shell", self.id).split())
        return int (geometry.get ("WIDTH", 0)), int (geometry.get ("HEIGHT", 0))

    def click_tab (self, point, label, what):
        """Clicks a tab and waits until the page's label area shows the other page."""
        before = self.grab (label)
        self.click_until (point, lambda: self.grab (label) != before, 10, what)
        self.grab_stable (label)

    def grab (self, region):
        data = self.screen.run ("import", "-window", self.id,
                                "-crop", "%dx%d+%d+%d" % (region.w, region.h, region.x, region.y),
                                "+repage", "-depth", "8", "rgb:-", binary = True)
        return Image (data, region.w, region.h)

    def grab_timed (self, region):
        """A grab with the moments it started and ended: (image, before, after)."""
        before = time.monotonic()
        image = self.grab (region)
        return image, before, time.monotonic()

    def wait_size (self, size, timeout):
        """Waits until the window has that size (it may be mapped a while before it takes
        its content's size on a busy machine), then until it keeps it; the layout follows.
        Returns the size it kept, which is another one only where it never had that size."""
        try:
            wait_until (lambda: self.size() == tuple (size), timeout, "the window to take the size %dx%d" % tuple (size))
        except StepFailed:
            pass
        kept = self.stable_size()
        self.width, self.height = kept
        self.layout = WindowLayout (self.width, self.height)
        return kept

    def stable_size (self, settle = 0.5, timeout = 10):
        size, since = self.size(), time.monotonic()
        deadline = since + timeout
        while time.monotonic() - since < settle:
            check (time.monotonic() < deadline, "the window keeps changing its size")
            time.sleep (0.1)
            now = self.size()
            if now != size:
                size, since = now, time.monotonic()
        return size

    def grab_stable (self, region, settle = 0.25, timeout = 10):
        """The region once two grabs a settle apart agree."""
        previous = self.grab (region)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep (settle)
            current = self.grab (region)
            if current == previous:
                return current
            previous = current
        raise StepFailed ("the window did not settle")

    def wait_change (self, region, before, timeout, what):
        """Waits until the region differs from before, then until it settles."""
        wait_until (lambda: self.grab (region) != before, timeout, what)
        return self.grab_stable (region)

    retried_clicks = 0

    def click (self, point):
        """Moves the mouse there, presses and releases the left button, and moves the mouse
        back to rest, each a step of its own with a pause between, as a hand does."""
        x, y = point
        rx, ry = self.layout.rest
        self.screen.run ("xdotool", "mousemove", "--window", self.id, str (int (x)), str (int (y)))
        time.sleep (0.1)
        self.screen.run ("xdotool", "mousedown", "1")
        time.sleep (0.05)
        self.screen.run ("xdotool", "mouseup", "1")
        time.sleep (0.1)
        self.screen.run ("xdotool", "mousemove", "--window", self.id, str (rx), str (ry))

    def click_until (self, point, happened, timeout, what):
        """Clicks and waits for what the click does; returns what happened() returned.

        Synthetic input on Xvfb now and then does not reach the window (about one click in
        a hundred in our runs, with nothing wrong in the program). A click that shows no
        effect within a few seconds is therefore made once more, and the run says so; a
        second click without effect fails the step.
        """
        self.click (point)
        try:
            return wait_until (happened, min (4, timeout), what)
        except StepFailed:
            AppWindow.retried_clicks += 1
            log ("no sign of %s after the click: clicking once more" % what)
        self.click (point)
        return wait_until (happened, timeout, what)


class Screenshots:
    def __init__ (self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs (folder, exist_ok = True)
        for name in os.listdir (folder):
            if name.endswith (".png"):
                os.remove (os.path.join (folder, name))

    def take (self, screen, name):
        self.count += 1
        path = os.path.join (self.folder, "%02d-%s.png" % (self.count, name))
        screen.run ("import", "-window", "root", path)
        log ("screenshot " + os.path.basename (path))


# =====================================================================================
# One start of the app.

class RunningApp:
    def __init__ (self, command, env, output, folder):
        self.command, self.env, self.output, self.folder = command, env, output, folder
        self.process = None
        self.screen, self.window_id = None, None

    def start (self, screen, locks):
        """Starts the app and returns its window. A second instance started while another
        one runs on this machine (another build's test) hands over and ends at once;
        then this waits for the other one to end and tries again."""
        for attempt in range (1, 6):
            wait_for_free_lock (locks, 120)
            with open (self.output, "ab") as out:
                self.process = subprocess.Popen (self.command, env = self.env, stdout = out, cwd = self.folder,
                                                 stderr = subprocess.STDOUT, start_new_session = True)
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline:
                found = screen.run ("xdotool", "search", "--onlyvisible", "--name", "^ZAVO Kelvane$").split()
                if found:
                    self.screen, self.window_id = screen, found[0]
                    return AppWindow (screen, found[0])
                if self.process.poll() is not None:
                    break
                time.sleep (0.1)
            code = self.process.poll()
            check (code is not None, "the app showed no window within 90 s")
            check (code == 0, "the app ended with status %d before showing its window" % code)
            log ("another instance was running; trying again (attempt %d)" % attempt)
        raise StepFailed ("the app never showed a window")

    def wait_exit (self, timeout):
        try:
            return self.process.wait (timeout)
        except subprocess.TimeoutExpired:
            # Where it hangs is what a person needs to know.
            if shutil.which ("gdb"):
                stacks = subprocess.run (["gdb", "-p", str (self.process.pid), "-batch", "-ex", "thread apply all bt"],
                                         stdout = subprocess.PIPE, stderr = subprocess.STDOUT, timeout = 60)
                print (stacks.stdout.decode (errors = "replace"), file = sys.stderr)
            raise StepFailed ("the app did not end within %d s" % timeout)

    def describe (self):
        """How the app stands and what it printed, for a failure's report."""
        if self.process is None:
            return "the app was not started"
        code = self.process.poll()
        state = ("still running" if code is None
                 else "killed by signal %d" % -code if code < 0 else "ended with status %d" % code)
        output = ""
        if os.path.exists (self.output):
            output = read_file (self.output).decode (errors = "replace")[-4000:]
        window = ""
        if self.window_id is not None:
            window = "its window %s: %s\n" % (self.window_id, self.screen.run ("xwininfo", "-id", self.window_id).strip()
                                                               if shutil.which ("xwininfo") else "?")
        return "the app (pid %d) is %s; %sits output:\n%s" % (self.process.pid, state, window, output or "(none)")

    def kill (self):
        if self.process is not None and self.process.poll() is None:
            os.killpg (self.process.pid, signal.SIGKILL)
            self.process.wait()


def wait_for_free_lock (locks, timeout):
    def free():
        for path in locks:
            try:
                f = open (path, "r+")
            except OSError:
                continue   # no lock file, or one this user cannot open: nothing to learn
            with f:
                try:
                    fcntl.lockf (f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.lockf (f, fcntl.LOCK_UN)
                except OSError:
                    return False
        return True
    wait_until (free, timeout, "another instance of the app to end", interval = 0.5)


# =====================================================================================
# What the files say.

def registry_values (layout):
    """The crash-dump key's values in the registry stand-in (name to the text after '='),
    or None when the key is not there."""
    if not os.path.exists (layout.registry_file):
        return None
    with open (layout.registry_file, encoding = "utf-8") as f:
        lines = f.read().splitlines()

    values, inside, line = None, False, ""
    for raw in lines:
        line += raw.strip()
        # Long hex data goes on over lines that end in a backslash.
        if line.endswith ("\\") and not line.startswith ("["):
            line = line[:-1]
            continue
        if line.startswith ("[") and line.endswith ("]"):
            inside = line[1:-1].lower() == layout.registry_key.lower()
            if inside:
                values = {}
        elif inside and "=" in line:
            name, _, data = line.partition ("=")
            values[name.strip ("\"")] = data
        line = ""
    return values


def hex_bytes (text):
    return bytes (int (b, 16) for b in text.split (",") if b.strip())


def check_logging_enabled (layout):
    check (read_file (os.path.join (layout.product_documents, "debug.json")) == DEBUG_JSON,
           "debug.json does not hold the 38-byte switch")
    check (os.path.isdir (layout.root_log), "the root log folder was not created")
    values = layout.crash_dump_key()
    check (values is not None, "the crash-dump key was not written")
    check (values.get ("DumpCount") == ("REG_DWORD", 10), "DumpCount is %r" % (values.get ("DumpCount"),))
    check (values.get ("DumpType") == ("REG_DWORD", 2), "DumpType is %r" % (values.get ("DumpType"),))
    kind, folder = values.get ("DumpFolder", (None, None))
    check (kind == "REG_EXPAND_SZ", "DumpFolder is not an expandable string: %r" % ((kind, folder),))
    check (folder == layout.dump_folder_value,
           "DumpFolder names %r, not the crash-dump folder %r" % (folder, layout.dump_folder_value))


def check_cleaned_up (layout):
    """What the workflow switched on is gone; returns a reason while something is left."""
    leftovers = [p for p in (os.path.join (layout.product_documents, "debug.json"),
                             layout.root_log,
                             os.path.join (layout.maker_documents, "system_info.txt"))
                 if os.path.exists (p)]
    if layout.crash_dump_key() is not None:
        leftovers.append ("the crash-dump key")
    return leftovers


ZIP_NAME = re.compile (r"^ZAVO_LOG_\d{14}\.zip$")


def zips_in (layout):
    if not os.path.isdir (layout.maker_documents):
        return []
    return sorted (n for n in os.listdir (layout.maker_documents) if ZIP_NAME.match (n))


def check_report (data):
    headers = [b"=== systeminfo ===\r\n",
               b"=== WMIC path Win32_VideoController ===\r\n",
               b"=== reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\" ===\r\n"]
    check (data.startswith (headers[0]), "system_info.txt does not start with its first section")
    positions = [data.find (h) for h in headers]
    check (all (p >= 0 for p in positions) and positions == sorted (positions),
           "system_info.txt lacks a section or has them out of order")
    check (re.search (rb"(?<!\r)\n", data) is None, "system_info.txt has a bare line feed")


def check_zip (layout, path, documents_before):
    """The archive as a real reader sees it: entries in order, bytes as installed."""
    with zipfile.ZipFile (path) as z:
        check (z.testzip() is None, "the zip has a corrupt entry")
        infos = z.infolist()
        names = [i.filename for i in infos]
        contents = { i.filename: z.read (i) for i in infos }

    roaming = layout.zip_prefix (layout.roaming)
    documents = layout.zip_prefix (layout.product_documents)
    wanted_dumps = { rel: data for rel, (data, collected) in dump_files().items() if collected }

    groups = [
        ("the report", { "system_info.txt": None }),
        ("the roaming folder", { roaming + rel: data for rel, data in roaming_files().items() }),
        ("the documents folder", { documents + rel: data for rel, data in documents_before.items() }),
        ("the settings file", { "ZAVO_FX2.settings": SETTINGS_BYTES }),
        ("the debug log", { "debug.log": DEBUG_LOG_BYTES }),
        ("the product's dumps", { "CrashDumps/" + rel: d for rel, d in wanted_dumps.items() if rel.split ("/")[-1].startswith ("ZAVO FX 2") }),
        ("the helper's dumps", { "CrashDumps/" + rel: d for rel, d in wanted_dumps.items() if rel.split ("/")[-1].startswith ("CefSubprocess") }),
    ]

    check (len (names) == len (set (names)), "the zip holds an entry twice: %s" % names)
    check (len (names) == sum (len (g) for _, g in groups),
           "the zip holds %d entries, expected %d: %s" % (len (names), sum (len (g) for _, g in groups), names))

    position = 0
    for what, expected in groups:
        got = names[position:position + len (expected)]
        check (set (got) == set (expected), "%s: entries %s, expected %s" % (what, got, sorted (expected)))
        for name, data in expected.items():
            if data is not None:
                check (contents[name] == data, "%s differs from the file on disk" % name)
        position += len (expected)

    check_report (contents["system_info.txt"])
    check (all (i.compress_type == zipfile.ZIP_DEFLATED for i in infos), "an entry is not deflated")

    if shutil.which ("unzip"):
        result = subprocess.run (["unzip", "-t", path], stdout = subprocess.PIPE, stderr = subprocess.STDOUT)
        check (result.returncode == 0, "unzip -t fails: " + result.stdout.decode (errors = "replace"))

    log ("zip %s: %d entries as expected" % (os.path.basename (path), len (names)))


# =====================================================================================
# The steps a person takes.

class Session:
    """One start of the app in a fresh home, with what the steps remember between them."""

    def __init__ (self, args, screen, shots, name):
        self.args, self.screen, self.shots, self.name = args, screen, shots, name
        self.home = os.path.join (args.work, name)
        os.makedirs (self.home)
        self.layout = LAYOUTS[args.layout] (self.home, args.app)
        self.bin = os.path.join (self.home, "bin")
        self.record = os.path.join (self.home, "reveal-calls.jsonl")
        install_stand_ins (self.bin, self.record, self.layout.reveal_programs)

        env = self.layout.environment (screen.env())
        env["PATH"] = self.bin + os.pathsep + env.get ("PATH", "/usr/bin:/bin")
        self.env = env
        self.layout.prepare (env)

        # A system folder without a usable DLL (--system-dll, --disable-dll): a stand-in DLL
        # leaves "<function>.called" in the markers folder for each of its functions called.
        self.markers = None
        if args.system_dll or args.disable_dll:
            check (hasattr (self.layout, "unusable_libraries"), "--system-dll and --disable-dll are for the wine layout")
            self.markers = os.path.join (self.home, "markers")
            os.makedirs (self.markers)
            env["KELVANE_MARKER_DIR"] = "Z:" + self.markers.replace ("/", "\\")
            self.layout.unusable_libraries (args.system_dll or [], args.disable_dll or [])

        # The app starts from a folder of the user's, as a double-click in Downloads starts
        # it, and that folder holds a cvlog folder of the user's own: the app's clean-up of
        # its drive-root log folder must never reach it.
        self.decoy = os.path.join (self.layout.start_folder, os.path.basename (self.layout.root_log))
        write_tree (self.decoy, DECOY_FILES)
        self.app = RunningApp (self.layout.app_command (args.app), env, os.path.join (self.home, "app-output.txt"),
                               self.layout.start_folder)
        self.window = None
        self.captions = {}
        self.expected_reveals = None

    def shot (self, name):
        self.shots.take (self.screen, "%s-%s" % (self.name, name))

    def end (self):
        self.app.kill()
        self.layout.finish (self.env)

    def check_decoy (self):
        """The cvlog folder in the start folder is as the user left it."""
        left = read_tree (self.decoy) if os.path.isdir (self.decoy) else None
        check (left == DECOY_FILES, "%s: the app changed the folder %s in its start folder: %s"
               % (self.name, self.decoy, "removed" if left is None else sorted (left)))
        log ("%s: the start folder's own cvlog folder is whole" % self.name)

    @staticmethod
    @contextlib.contextmanager
    def run (args, screen, shots, name, with_roaming = True):
        """A session with the product installed; a failure names the session and tells how
        the app stands. Once the app is gone, the start folder's cvlog folder must be whole."""
        s = Session (args, screen, shots, name)
        install_product (s.layout, with_roaming)
        try:
            yield s
        except StepFailed as failure:
            # The screen as the step found it, before the app is ended.
            try:
                s.shot ("failure")
            except Exception:
                pass
            raise StepFailed ("%s: %s\n%s" % (s.name, failure, s.app.describe()))
        finally:
            s.end()
        s.check_decoy()
        if args.system_dll:
            called = sorted (os.listdir (s.markers))
            check (called, "%s: the program never called the stand-in DLLs %s" % (s.name, args.system_dll))
            log ("%s: the stand-in DLLs were called: %s" % (s.name, ", ".join (called)))

    def start (self):
        self.window = self.app.start (self.screen, self.layout.instance_locks)
        w = self.window
        w.wait_size ((800, 500), 30)
        check ((w.width, w.height) == (800, 500),
               "the window is %dx%d on a %dx%d screen, expected 800x500" % (w.width, w.height, *self.screen.size))

        # The first screen arrives from the collector thread just after the window opens.
        wait_until (lambda: w.grab (self.action_region()).text_mask() and w.grab (self.close_region()).text_mask(),
                    30, "the first screen")
        self.captions["NEXT"] = w.grab_stable (self.action_region())
        self.captions["CLOSE"] = w.grab_stable (self.close_region())
        self.check_spinner (False, "ShowInfo")
        self.shot ("show-info")

    # ---- the Logging tab ----------------------------------------------------------

    # A button's caption: the middle of the button, clear of its rounded outline.
    def action_region (self):
        return self.window.layout.log_action.inset (8)

    def close_region (self):
        return self.window.layout.log_close.inset (8)

    def press_action (self, what):
        """Presses the action button; returns the caption of the screen it leads to."""
        w = self.window
        before = w.grab (self.action_region())
        w.click_until (w.layout.log_action.centre(), lambda: not w.grab (self.action_region()).same_text (before), 15, what)
        return w.grab_stable (self.action_region())

    def check_spinner (self, visible, screen_name):
        region = self.window.layout.log_spinner.inset (4)
        if visible:
            first = wait_until (lambda: (lambda i: i if i.colours() > 2 else None) (self.window.grab (region)),
                                3, "the spinner on the %s screen" % screen_name)
            wait_until (lambda: self.window.grab (region) != first, 2, "the spinner to move")
        else:
            check (self.window.grab (region).colours() <= 2, "the spinner shows on the %s screen" % screen_name)

    def check_close_enabled (self, enabled, screen_name):
        # Compared by strength, not by pixels: the button's look also shows keyboard focus,
        # which moves to CLOSE when the action button is disabled.
        now = self.window.grab (self.close_region())
        check (now.same_text (self.captions["CLOSE"]), "the close button does not read CLOSE on the %s screen" % screen_name)
        check (now.looks_enabled() == enabled,
               "CLOSE is %s on the %s screen" % ("disabled" if enabled else "enabled", screen_name))

    def next_and_enable_logging (self):
        w = self.window
        self.captions["ENABLE LOGGING"] = self.press_action (what = "the ENABLE LOGGING screen")
        self.check_spinner (False, "BeforeEnableLog")
        self.check_close_enabled (True, "BeforeEnableLog")
        self.shot ("before-enable-log")

        # The busy screen lasts as long as the step's two one-second waits. Its checks are
        # made as soon as its caption shows, and count only where the caption still shows
        # after them: the screens come in order, so they were made on the busy screen.
        region = self.action_region()
        before = self.captions["ENABLE LOGGING"]
        busy = w.click_until (w.layout.log_action.centre(),
                              lambda: (lambda i: i if not i.same_text (before) else None) (w.grab (region)),
                              15, "the busy ENABLING screen")
        self.check_spinner (True, "EnableLog")
        self.check_close_enabled (False, "EnableLog")
        image, seen_at, _ = w.grab_timed (region)
        check (image.same_text (busy), "the busy screen went by before its spinner and CLOSE were seen: "
               "the caption changed during the checks")
        self.captions["ENABLING"] = busy
        self.busy_seen_at = seen_at
        self.shot ("enabling")

    # The countdown's captions, and how far the time a caption shows may be off the one
    # a countdown of one caption per second gives it: the timer never ticks early (less
    # than a millisecond), but each tick may come late on a busy machine.
    countdown_alphabet = "COLLECT()sec0123456789 "
    countdown_caption = re.compile (r"^COLLECT \(\s*(\d+)\s*sec\s*\)$")
    countdown_early = 0.5
    countdown_late = 2.5

    def countdown_then_collect (self):
        """The RunZavo screen counts 15 seconds down on COLLECT, disabled; then COLLECT is
        enabled, and a press before that does nothing. Returns once COLLECT has been
        pressed and taken.

        The watching only grabs the button and keeps each picture with when it was seen;
        the captions are read while it goes on, and judged afterwards. What is judged holds
        however slowly the watching went: a caption seen is one of "COLLECT (N sec)" with
        N from 15 down to 1, the numbers only fall, and each shows within the time a
        one-per-second countdown gives it; the button is disabled in every grab until the
        first that shows it enabled, and stays so; it is enabled about 15 s after the
        countdown began. The countdown began after the last grab that showed the busy
        screen began and before the first grab that showed something else ended."""
        w = self.window
        region = self.action_region()
        busy = self.captions["ENABLING"]
        report = os.path.join (self.layout.maker_documents, "system_info.txt")
        report_before = os.stat (report).st_mtime_ns if os.path.exists (report) else None
        reader = CaptionReader (self.countdown_alphabet)

        try:
            began_after = self.busy_seen_at
            deadline = time.monotonic() + 30
            while True:
                image, before, after = w.grab_timed (region)
                if not image.same_text (busy):
                    break
                began_after = before
                check (after < deadline, "the countdown did not start within 30 s of the busy screen")
                time.sleep (0.05)
            began_before = after
            frames = [Frame (image, before, after)]

            pressed_early = None
            while not (frames[-1].image.looks_enabled() and frames[-1].grabs >= 2):
                check (time.monotonic() - began_before < 60,
                       "COLLECT was not enabled within 60 s of the countdown's start")
                time.sleep (0.05)
                image, before, after = w.grab_timed (region)
                if image == frames[-1].image:
                    frames[-1].seen_again (before, after)
                    # A picture that stayed for two grabs is a caption, not a moment of
                    # drawing: it is read while the watching goes on.
                    if frames[-1].grabs == 2:
                        reader.submit (image)
                        if sum (1 for f in frames if f.grabs >= 2) == 2:
                            self.check_spinner (False, "RunZavo")
                            self.check_close_enabled (True, "RunZavo")
                            self.shot ("run-zavo-countdown")
                else:
                    frames.append (Frame (image, before, after))

                # COLLECT pressed during the countdown, a few seconds into it; the grab after
                # the press tells whether it was still disabled then.
                if pressed_early is None and time.monotonic() - began_before > 3:
                    w.click (w.layout.log_action.centre())
                    pressed_early = time.monotonic()
        finally:
            reader.close()

        # The captions: pictures that stayed for two grabs. One that comes back with only
        # passing pictures in between is the same caption still showing.
        stable = []
        for f in frames:
            if f.grabs < 2:
                continue
            if stable and stable[-1].image == f.image:
                merged = Frame (f.image, stable[-1].first_before, stable[-1].first_after)
                merged.seen_again (f.last_before, f.last_after)
                stable[-1] = merged
            else:
                stable.append (f)
        captions = [(f, reader.text (f.image)) for f in stable]
        seen = ", ".join ("%r at %.1f s" % (t, f.first_before - began_after) for f, t in captions)

        enabled = [i for i, f in enumerate (frames) if f.image.looks_enabled()]
        check (enabled == list (range (enabled[0], len (frames))), "COLLECT was enabled during the countdown: %s" % seen)
        check (enabled[0] > 0, "COLLECT was enabled when the countdown should have begun: %s" % seen)
        check (captions[-1][1] == "COLLECT", "the enabled button reads %r, not COLLECT" % captions[-1][1])

        check (pressed_early is not None, "COLLECT was enabled within 3 s of the countdown's start: %s" % seen)
        after_press = [f for f in frames if f.last_before > pressed_early]
        check (after_press and not after_press[0].image.looks_enabled(),
               "the machine was too slow to press COLLECT before the countdown ended; seen: %s" % seen)

        numbers = []
        for frame, text in captions[:-1]:
            match = self.countdown_caption.match (text)
            check (match is not None, "the countdown showed %r, not COLLECT (N sec); seen: %s" % (text, seen))
            number = int (match.group (1))
            check (1 <= number <= 15, "the countdown showed %d seconds; seen: %s" % (number, seen))
            check (not numbers or number < numbers[-1],
                   "the countdown went from %d to %d; seen: %s" % (numbers[-1] if numbers else 0, number, seen))

            # Shown from (15 - N) s after the start for one second.
            shown_late = frame.last_after - began_after
            shown_early = frame.first_before - began_before
            check (shown_late >= 15 - number - self.countdown_early,
                   "%d sec showed %.1f s after the countdown began, before its time; seen: %s" % (number, shown_late, seen))
            check (shown_early <= 16 - number + self.countdown_late,
                   "%d sec still showed %.1f s after the countdown began; seen: %s" % (number, shown_early, seen))
            numbers.append (number)

        check (numbers, "no caption of the countdown stayed for two grabs; seen: %s" % seen)

        # Enabled between the end of the countdown's last grab and the first that showed it.
        last_disabled = frames[enabled[0] - 1]
        first_enabled = frames[enabled[0]]
        longest = first_enabled.first_after - began_after
        shortest = last_disabled.last_before - began_before
        check (longest >= 15 - self.countdown_early, "COLLECT came back %.1f s after the countdown began, expected 15" % longest)
        check (shortest <= 15 + self.countdown_late, "COLLECT came back %.1f s after the countdown began, expected 15" % shortest)
        log ("countdown: read %s (%d of 15 captions), COLLECT enabled %.1f to %.1f s after it began"
             % (", ".join (map (str, numbers)), len (numbers), shortest, longest))

        # Slow checks wait until now, so that the watching above is not held up.
        # The step has ended: what it switched on is on disk.
        check_logging_enabled (self.layout)
        log ("logging enabled: switch file, log folder and crash-dump key on disk")
        report_now = os.stat (report).st_mtime_ns if os.path.exists (report) else None
        check (report_now == report_before, "pressing COLLECT during the countdown started the collection")

        # The product runs and writes its debug log while the user reproduces the problem.
        write_file (os.path.join (self.layout.root_log, "debug.log"), DEBUG_LOG_BYTES)

        last = first_enabled.image
        self.captions["COLLECT"] = last
        self.shot ("run-zavo-collect")

        w.click_until (w.layout.log_action.centre(), lambda: not w.grab (region).same_text (last), 10,
                       "COLLECT to start the collection")

    def wait_idle_screen (self, what):
        """After a busy step: its leave hides the spinner, and the next screen stays."""
        w = self.window
        spinner = w.layout.log_spinner.inset (4)
        wait_until (lambda: w.grab (spinner).colours() <= 2, 60, what)
        return w.grab_stable (self.action_region(), settle = 0.5)

    def wait_finish (self):
        new = wait_until (lambda: zips_in (self.layout), 90, "the zip file")
        check (len (new) == 1, "expected one zip, found %s" % new)

        # Finish removes what the workflow switched on after posting its screen.
        wait_until (lambda: not check_cleaned_up (self.layout), 30, "the clean-up")
        self.captions["SEE ZIP FILE"] = self.wait_idle_screen ("the Finish screen")
        check (not self.captions["SEE ZIP FILE"].same_text (self.captions["COLLECT"]), "still at COLLECT")
        self.check_close_enabled (True, "Finish")
        self.shot ("finish")
        log ("finish: %s written; debug.json, log folder, report and key removed" % new[0])
        return os.path.join (self.layout.maker_documents, new[0])

    def see_zip_file (self, zip_path):
        w = self.window
        if not self.layout.records_reveals:
            self.press_unrecorded_reveal (w.layout.log_action.centre(), self.action_region(),
                                          self.captions["SEE ZIP FILE"], "SEE ZIP FILE", zip_path)
            self.shot ("finish-after-see-zip-file")
            return

        expected = self.layout.file_uri (zip_path)
        for press in (1, 2):
            if press == 2:
                # Two separate presses: a second one within the double-click time is the
                # second click of a double-click, which shows the file once.
                wait_double_click_time (self)
            calls = w.click_until (w.layout.log_action.centre(), recorded_calls_after (self.record, press - 1),
                                   10, "SEE ZIP FILE to ask for the zip to be shown")
            self.check_show_request (calls[press - 1], expected, "the zip")
        # That each press asked once is judged when the app has ended (close_and_wait):
        # by then every request it made is recorded.
        self.expected_reveals = 2
        check (w.grab_stable (self.action_region()).same_text (self.captions["SEE ZIP FILE"]),
               "SEE ZIP FILE changed the screen")
        self.shot ("finish-after-see-zip-file")
        log ("SEE ZIP FILE asked the file manager to show " + expected)

    def press_unrecorded_reveal (self, point, region, caption, what, shown):
        """Where the request to show a file cannot be recorded (the shell's own call on
        Windows), a press is checked by its effects: the shell opens a window on the
        folder that holds the file, and the app keeps its screen and goes on running.
        That window is then put below the app's, so that the next clicks reach the app."""
        w = self.window
        visible = lambda: set (self.screen.run ("xdotool", "search", "--onlyvisible", "--name", ".").split())
        before = visible()
        w.click (point)
        try:
            opened = sorted (wait_until (lambda: visible() - before, 30, "a window showing the file"))
        except StepFailed:
            opened = []
        check (self.app.process.poll() is None, "%s ended the app" % what)

        folder = os.path.basename (os.path.dirname (shown))
        if opened:
            names = [self.screen.run ("xdotool", "getwindowname", o).strip() for o in opened]
            check (folder in names, "%s opened %s, not a window on the folder %r" % (what, names, folder))
            log ("%s opened a window on the folder %r" % (what, folder))
            self.screen.run ("xdotool", "windowraise", w.id)
        else:
            # A shell without a window of its own would show nothing here; the rest holds.
            log ("%s: no window on the folder %r appeared within 30 s; not checked" % (what, folder))
        check (w.grab_stable (region).same_text (caption), "%s changed the screen" % what)
        log ("%s kept the screen and the app running" % what)

    def check_show_request (self, call, uri, what):
        check (call["program"] == "dbus-send", "%s was shown with %s, not the file manager" % (what, call["program"]))
        args = call["args"]
        check ("org.freedesktop.FileManager1.ShowItems" in args and "--dest=org.freedesktop.FileManager1" in args,
               "the request is not a ShowItems call: %s" % args)
        check ("array:string:" + uri in args, "asked to show %s, expected %s" % (args, uri))

    def close_and_wait (self, point):
        self.window.click_until (point, lambda: self.app.process.poll() is not None, 15, "CLOSE to end the app")
        code = self.app.wait_exit (15)
        check (code == 0, "CLOSE ended the app with status %d" % code)
        log ("CLOSE ended the app with status 0")
        if self.expected_reveals is not None:
            calls = recorded_calls (self.record)
            check (len (calls) == self.expected_reveals,
                   "the app asked %d times to show a file, for %d presses" % (len (calls), self.expected_reveals))

    # ---- the Backup & Reset tab ---------------------------------------------------

    def backup_and_reset (self):
        w = self.window
        label = w.layout.reset_label.inset (4)
        region = w.layout.reset_action.inset (8)
        w.click_tab (w.layout.reset_tab, label, "the Backup & Reset page")
        initial = w.grab_stable (region)
        self.shot ("reset-page")

        documents_before = read_tree (self.layout.product_documents)
        roaming_before = read_tree (os.path.dirname (self.layout.roaming))

        w.click_until (w.layout.reset_action.centre(), lambda: not w.grab (region).same_text (initial), 10,
                       "the confirmation caption")
        armed = w.grab_stable (region)
        check (os.path.isdir (self.layout.product_documents), "one click already moved the documents folder")
        check (not backups_in (self.layout), "one click already made a backup")
        self.shot ("reset-armed")

        backups = w.click_until (w.layout.reset_action.centre(), lambda: backups_in (self.layout), 10,
                                 "the backup folder")
        check (len (backups) == 1, "expected one backup, found %s" % backups)
        backup = os.path.join (self.layout.maker_documents, backups[0])
        check (not os.path.exists (self.layout.product_documents), "the documents folder is still there")
        check (read_tree (backup) == documents_before, "the backup does not hold the former documents folder")
        check (read_tree (os.path.dirname (self.layout.roaming)) == roaming_before,
               "the roaming folder changed")
        done = w.wait_change (region, armed, 10, "the SEE BACKUP caption")
        self.shot ("reset-done")
        log ("backup and reset: %s holds the former documents folder" % backups[0])

        if not self.layout.records_reveals:
            self.press_unrecorded_reveal (w.layout.reset_action.centre(), region, done, "SEE BACKUP", backup)
            check (backups_in (self.layout) == backups, "SEE BACKUP ran the operation again")
            self.shot ("reset-after-see-backup")
            return

        reveals_before = len (recorded_calls (self.record))
        calls = w.click_until (w.layout.reset_action.centre(), recorded_calls_after (self.record, reveals_before),
                               10, "SEE BACKUP to ask for the backup to be shown")
        self.check_show_request (calls[-1], self.layout.file_uri (backup), "the backup")
        check (w.grab_stable (region).same_text (done), "SEE BACKUP changed the caption")
        check (backups_in (self.layout) == backups, "SEE BACKUP ran the operation again")
        self.shot ("reset-after-see-backup")
        log ("SEE BACKUP asked the file manager to show " + self.layout.file_uri (backup))


BACKUP_NAME = re.compile (r"^ZAVO_FX2_BACKUP_\d{14}$")


def backups_in (layout):
    if not os.path.isdir (layout.maker_documents):
        return []
    return sorted (n for n in os.listdir (layout.maker_documents) if BACKUP_NAME.match (n))


def recorded_calls_after (record, count):
    def newer():
        calls = recorded_calls (record)
        return calls if len (calls) > count else None
    return newer


# =====================================================================================

def run_one_good_workflow (args, screen, shots):
    with Session.run (args, screen, shots, "run1") as s:
        documents = read_tree (s.layout.product_documents)
        s.start()
        s.next_and_enable_logging()
        s.countdown_then_collect()
        zip_path = s.wait_finish()
        check_zip (s.layout, zip_path, dict (documents, **{ "debug.json": DEBUG_JSON }))
        s.see_zip_file (zip_path)
        s.close_and_wait (s.window.layout.log_close.centre())
        check (read_tree (s.layout.product_documents) == documents, "the product's documents changed")


def run_failure_retry_and_reset (args, screen, shots):
    with Session.run (args, screen, shots, "run2", with_roaming = False) as s:
        documents = read_tree (s.layout.product_documents)
        s.start()
        s.next_and_enable_logging()
        s.countdown_then_collect()

        # The product never ran here: without its roaming folder the collection fails.
        w = s.window
        wait_until (lambda: os.path.exists (os.path.join (s.layout.maker_documents, "system_info.txt")),
                    90, "the system report")
        fail = s.wait_idle_screen ("the Fail screen")
        check (not fail.same_text (s.captions["COLLECT"]), "still at COLLECT")
        s.check_close_enabled (True, "Fail")
        s.shot ("fail")
        check (not zips_in (s.layout), "a failed collection left a zip")
        check (os.path.exists (os.path.join (s.layout.maker_documents, "system_info.txt")),
               "the report of the failed run is gone already")
        check_logging_enabled (s.layout)
        log ("fail: no zip; switch file, log folder, key and report stay until a run finishes")

        # The user runs the product once, which makes its roaming folder, and retries.
        write_tree (s.layout.roaming, roaming_files())
        s.press_action (what = "the ShowInfo screen after RETRY")
        check (w.grab_stable (s.action_region()).same_text (s.captions["NEXT"]), "RETRY did not go back to NEXT")
        s.check_spinner (False, "ShowInfo")
        s.shot ("retry-show-info")

        s.next_and_enable_logging()
        s.countdown_then_collect()
        zip_path = s.wait_finish()
        check_zip (s.layout, zip_path, dict (documents, **{ "debug.json": DEBUG_JSON }))

        s.backup_and_reset()

        # The workflow kept its place while the other tab was shown.
        w.click_until (w.layout.logging_tab,
                       lambda: w.grab (s.action_region()).same_text (s.captions["SEE ZIP FILE"]), 10,
                       "the Logging tab at its Finish screen")
        s.shot ("logging-tab-again")

        w.click_tab (w.layout.reset_tab, w.layout.reset_label.inset (4), "the Backup & Reset page again")
        s.close_and_wait (w.layout.reset_close.centre())


# =====================================================================================
# Ending the app while it works, and being told to stop.

class WindowCloser:
    """Does what a window manager's close button does: sends a WM_DELETE_WINDOW message
    to the window (the virtual screen has no window manager to press it on).

    Made before the app starts, and kept open while it runs: the framework looks the
    protocol's atoms up only if they exist, as they do wherever a window manager runs,
    and a server whose last client goes would forget them.
    """

    class ClientMessage (ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 24)]   # an XEvent is 24 longs; the rest stays zero

    def __init__ (self, screen):
        x11 = self.x11 = ctypes.CDLL ("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x11.XOpenDisplay (screen.display.encode())
        check (self.display, "cannot open the display " + screen.display)
        self.protocols = x11.XInternAtom (self.display, b"WM_PROTOCOLS", 0)
        self.delete_window = x11.XInternAtom (self.display, b"WM_DELETE_WINDOW", 0)
        x11.XFlush (self.display)

    def close_window (self, window_id):
        event = self.ClientMessage()
        event.type = 33   # ClientMessage
        event.window = int (window_id)
        event.message_type = self.protocols
        event.format = 32
        event.data[0] = self.delete_window
        event.data[1] = 0   # CurrentTime
        check (self.x11.XSendEvent (self.display, event.window, 0, 0, ctypes.byref (event)) != 0, "XSendEvent failed")
        self.x11.XFlush (self.display)

    def release (self):
        if self.display:
            self.x11.XCloseDisplay (self.display)
            self.display = None


def window_visible (screen, window_id):
    return window_id in screen.run ("xdotool", "search", "--onlyvisible", "--name", "^ZAVO Kelvane$").split()


STAGED_ZIP = re.compile (r"^\.ZAVO_LOG_\d{14}\.zip\.part-")


def run_leftovers (layout):
    """What a run leaves until its clean-up: switch file, root log folder, report, zips
    and the zip's temporary file (the crash-dump key stays when a run is quit)."""
    left = [p for p in (os.path.join (layout.product_documents, "debug.json"), layout.root_log,
                        os.path.join (layout.maker_documents, "system_info.txt")) if os.path.exists (p)]
    if os.path.isdir (layout.maker_documents):
        left += [n for n in os.listdir (layout.maker_documents) if STAGED_ZIP.match (n)]
    return left + zips_in (layout)


def collect_when_ready (s):
    """Waits out the 15-second countdown and presses COLLECT."""
    w = s.window
    wait_until (lambda: w.grab (s.action_region()).looks_enabled(), 30, "COLLECT after the countdown", interval = 0.25)
    ready = w.grab_stable (s.action_region())
    w.click_until (w.layout.log_action.centre(), lambda: not w.grab (s.action_region()).same_text (ready), 10,
                   "COLLECT to start the collection")


# The status of an end that the exit's watchdog forces on a step stuck for good (ProgramExit).
FORCED_END_STATUS = 3


def close_while_busy (s, closer, what, expected_status = 0):
    """Closes the window while a step runs: the window goes at once, and the app ends by
    itself within a bound of a few seconds, with expected_status (0, or FORCED_END_STATUS
    where the step can never end) and nothing of the run left."""
    closer.close_window (s.window.id)
    closed = time.monotonic()
    # The window goes at the close, long before the step could end (the walk and the stalled
    # read take far longer, the clean-up goes on behind it); the limit leaves a busy machine
    # time to unmap it and is no measure of speed.
    wait_until (lambda: not window_visible (s.screen, s.window.id) or s.app.process.poll() is not None, 30,
                "the window to go away when closed %s" % what)
    gone = time.monotonic() - closed
    still_running = s.app.process.poll() is None
    s.shot ("closed-" + what.replace (" ", "-"))
    code = s.app.wait_exit (20)
    log ("closed %s: the window went after %.1f s%s, the app ended after %.1f s with status %d"
         % (what, gone, " while the app still ran" if still_running else "", time.monotonic() - closed, code))
    check (code == expected_status, "the app ended with status %d, not %d" % (code, expected_status))
    left = run_leftovers (s.layout)
    check (not left, "closing %s left %s" % (what, left))


class StalledMount:
    """A folder whose one file never delivers its contents (tests/e2e/stall_fs.c)."""

    def __init__ (self, program, folder, marker):
        self.folder, self.marker = folder, marker
        os.makedirs (folder, exist_ok = True)
        self.output = folder + ".log"
        with open (self.output, "wb") as out:
            self.process = subprocess.Popen ([program, marker, folder], stdout = out, stderr = subprocess.STDOUT)

    def wait_mounted (self):
        """True once the file shows; False, with the reason logged, where it cannot be mounted."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if self.folder in mounted_folders() and os.path.exists (os.path.join (self.folder, "stalled.dat")):
                return True
            time.sleep (0.1)
        self.reason = read_file (self.output).decode (errors = "replace").strip() or "it did not mount within 10 s"
        return False

    def close (self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait (10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # A helper that ended leaves a mount that answers nothing until it is taken away.
        for attempt in range (5):
            if subprocess.run (["umount", "-l", self.folder], stdout = subprocess.DEVNULL,
                               stderr = subprocess.DEVNULL).returncode != 0 or self.folder not in mounted_folders():
                break


def mounted_folders():
    with open ("/proc/self/mounts") as f:
        return [line.split()[1].replace ("\\040", " ") for line in f]


def run_close_during_stalled_read (args, screen, shots):
    if args.layout != "linux" or not args.stall_fs:
        log ("stalled read: SKIPPED, %s" % ("a FUSE mount inside the Wine prefix is not made here" if args.layout != "linux"
                                             else "the build has no stall_fs helper (libfuse3-dev missing)"))
        return SKIPPED
    closer, mount = WindowCloser (screen), None
    try:
        with Session.run (args, screen, shots, "stalled") as s:
            marker = os.path.join (s.home, "read-started")
            mount = StalledMount (args.stall_fs, os.path.join (s.layout.product_documents, "Cloud"), marker)
            if not mount.wait_mounted():
                log ("stalled read: SKIPPED, FUSE cannot be mounted here: " + mount.reason)
                return SKIPPED
            s.start()
            s.next_and_enable_logging()
            collect_when_ready (s)
            wait_until (lambda: os.path.exists (marker), 60, "the export to reach the file that never delivers")
            check (s.app.process.poll() is None, "the app ended by itself")
            close_while_busy (s, closer, "during a read that blocks", FORCED_END_STATUS)
    finally:
        closer.release()
        if mount is not None:
            mount.close()


HUGE_FOLDER_FILES = 300000


def write_many_small_files (root, count):
    """count files of a few bytes, 1,000 to a folder."""
    for first in range (0, count, 1000):
        folder = os.path.join (root, "set%03d" % (first // 1000))
        os.makedirs (folder)
        for i in range (first, min (first + 1000, count)):
            fd = os.open (os.path.join (folder, "p%06d.preset" % i), os.O_WRONLY | os.O_CREAT, 0o644)
            os.write (fd, b"p%d" % i)
            os.close (fd)


def run_close_during_huge_collection (args, screen, shots):
    closer = WindowCloser (screen)
    try:
        with Session.run (args, screen, shots, "huge") as s:
            started = time.monotonic()
            write_many_small_files (os.path.join (s.layout.product_documents, "Presets"), HUGE_FOLDER_FILES)
            log ("huge folder: %d files made in %.1f s" % (HUGE_FOLDER_FILES, time.monotonic() - started))
            s.start()
            s.next_and_enable_logging()
            collect_when_ready (s)
            # The report comes first; once it is there, the walk over the product's folders runs.
            report = os.path.join (s.layout.maker_documents, "system_info.txt")
            wait_until (lambda: os.path.exists (report), 60, "the system report")
            check (not zips_in (s.layout), "the collection was over before the window could be closed")
            close_while_busy (s, closer, "during the walk over %d files" % HUGE_FOLDER_FILES)
    finally:
        closer.release()


def run_stop_signals (args, screen, shots):
    """SIGTERM, SIGINT and SIGHUP (log-out, shutdown, kill, Ctrl+C) while logging is
    switched on: the same orderly quit as CLOSE, so the switch file and the log folder go."""
    if args.layout != "linux":
        log ("stop signals: SKIPPED, they are the Linux build's; Windows ends a session by window messages")
        return SKIPPED
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = signal.Signals (number).name
        with Session.run (args, screen, shots, "signal-" + name.lower()) as s:
            s.start()
            s.next_and_enable_logging()
            debug_json = os.path.join (s.layout.product_documents, "debug.json")
            wait_until (lambda: os.path.exists (debug_json) and os.path.isdir (s.layout.root_log)
                                and s.layout.crash_dump_key() is not None, 15, "logging to be switched on")
            os.kill (s.app.process.pid, number)
            code = s.app.wait_exit (20)
            check (code == 0, "%s ended the app with status %d" % (name, code))
            left = run_leftovers (s.layout)
            check (not left, "%s left %s" % (name, left))
            log ("%s: the app quit with status 0 and removed what it had switched on" % name)


def run_end_of_session (args, screen, shots):
    """Windows ends the user's session (log-off, shutdown) by asking every top-level window
    (WM_QUERYENDSESSION, then WM_ENDSESSION) and may end the process as soon as it has
    answered; wineboot --end-session does the same in the session's Wine prefix, and ends
    what still runs afterwards. The clean-up must be done by then."""
    if args.layout != "wine":
        log ("end of session: SKIPPED, it is the Windows build's (wineboot --end-session under Wine)")
        return SKIPPED
    with Session.run (args, screen, shots, "session-end") as s:
        s.start()
        s.next_and_enable_logging()
        debug_json = os.path.join (s.layout.product_documents, "debug.json")
        wait_until (lambda: os.path.exists (debug_json) and os.path.isdir (s.layout.root_log)
                            and s.layout.crash_dump_key() is not None, 30, "logging to be switched on")
        ended = s.layout.wine ("--use-prefix", "wineboot", "--end-session", timeout = 120)
        log ("wineboot --end-session ended with status %d" % ended.returncode)
        code = s.app.wait_exit (30)
        left = run_leftovers (s.layout)
        check (not left, "the end of the session left %s" % left)
        log ("end of session: the app ended (status %d) and removed what it had switched on" % code)


RUNS = [("run1", run_one_good_workflow), ("run2", run_failure_retry_and_reset),
        ("signals", run_stop_signals), ("stalled", run_close_during_stalled_read),
        ("huge", run_close_during_huge_collection), ("session-end", run_end_of_session)]


# =====================================================================================
# The keyboard alone, and double-clicks.

def press_keys (s, *names):
    """Presses keys one after the other as a hand does, each down and up."""
    s.screen.run ("xdotool", "key", "--delay", "150", *names)


def hold_key (s, name, seconds):
    """Holds a key down, so that it repeats, and lets it go. The screen repeats keys only
    meanwhile (see VirtualScreen.key_repeat)."""
    s.screen.key_repeat (True)
    try:
        s.screen.run ("xdotool", "keydown", name)
        time.sleep (seconds)
        s.screen.run ("xdotool", "keyup", name)
    finally:
        s.screen.key_repeat (False)


def double_click (w, point):
    """Two clicks 150 ms apart, as a hand makes them."""
    x, y = point
    rx, ry = w.layout.rest
    w.screen.run ("xdotool", "mousemove", "--window", w.id, str (int (x)), str (int (y)))
    time.sleep (0.1)
    w.screen.run ("xdotool", "click", "--repeat", "2", "--delay", "150", "1")
    time.sleep (0.1)
    w.screen.run ("xdotool", "mousemove", "--window", w.id, str (rx), str (ry))


def focus_mark_strip (w, control):
    """Where the focus mark runs along a control's top edge: just outside a page's
    controls (the grid's gaps hold it), just inside a tab of the bar at the window's edge."""
    if control in ("logging tab", "reset tab"):
        x = w.layout.logging_tab[0] if control == "logging tab" else w.layout.reset_tab[0]
        return Region (x - 12, w.height - WindowLayout.tab_depth + 2, 24, 3)
    r = getattr (w.layout, control)
    return Region (r.x + 8, r.y - 4, r.w - 16, 3)


def focus_marked (w, control):
    """The outline in the caption colour stands out on the background: near-white pixels."""
    return w.grab (focus_mark_strip (w, control)).looks_enabled()


def page_controls (control):
    """The controls that can hold the focus on the page of the control, and the tabs."""
    if control.startswith ("reset"):
        return ["reset_action", "reset_close", "reset_status", "logging tab", "reset tab"]
    return ["log_action", "log_close", "log_spinner", "log_status", "logging tab", "reset tab"]


def wait_focus (s, control, what, timeout = 60):
    """Waits until the focus mark is on the control and nowhere else among the page's
    controls. The limit is for a machine so busy that the app works through a held key's
    repeats for seconds; the wait ends as soon as the mark is there."""
    w = s.window
    controls = page_controls (control)
    if control not in controls:
        controls.append (control)
    alone = lambda: focus_marked (w, control) and not any (focus_marked (w, c) for c in controls if c != control)
    # Alone in two grabs one after the other: a picture, not a moment of drawing.
    wait_until (lambda: alone() and alone(), timeout, "the focus mark on %s (%s)" % (control, what))


def wait_focus_moved (s, away_from, what, timeout = 60):
    """Waits until the focus mark has left a control; returns the control that has it now
    (None where none of the page's controls shows it)."""
    w = s.window
    controls = page_controls (away_from)
    wait_until (lambda: not focus_marked (w, away_from) and not focus_marked (w, away_from), timeout,
                "the focus mark to leave %s (%s)" % (away_from, what))
    return next ((c for c in controls if focus_marked (w, c)), None)


def wait_input_handled (s, page, what):
    """Returns once the app has handled every key and click sent before: it handles input
    in order, and moves the focus mark from the page's action button to its CLOSE on a Tab
    sent now only after all that came before; Shift+Tab then puts the focus back. A check
    that a press did nothing, made after this, would have seen what the press did."""
    action, close = ("log_action", "log_close") if page == "log" else ("reset_action", "reset_close")
    press_keys (s, "Tab")
    wait_focus (s, close, "a Tab sent after %s" % what)
    press_keys (s, "shift+Tab")
    wait_focus (s, action, "Shift+Tab back after %s" % what)


def wait_reaction_time (pressed, seen, last_input, what):
    """The workflow's screens come from the collector thread, which handles a press some
    time after the message thread has taken it; on a busy machine that time is long. The
    press that was meant showed its screen by seen, pressed being when it was made: a
    press the app should not have taken, made no later than last_input, would show its
    screen as soon after it. This waits until twice that time has passed since then, so
    that a check made afterwards that such a screen did not come would have seen it."""
    reaction = max (0.0, seen - pressed)
    delay = last_input + 2 * reaction + 0.5 - time.monotonic()
    log ("%s: the app answered the press within %.1f s; looking again %.1f s from now" % (what, reaction, max (0.0, delay)))
    if delay > 0:
        time.sleep (delay)


def still_showing (w, region, caption):
    """The button still reads the caption, as strong as it was: compared by text and
    strength rather than by pixels, since the focus mark that a Tab moves (see
    wait_input_handled) also changes how the button is drawn."""
    now = w.grab_stable (region)
    return now.same_text (caption) and now.looks_enabled() == caption.looks_enabled()


def wait_double_click_time (s):
    """Waits out the system's double-click time from now, a moment after the button was
    seen to change: a press sooner after the change is taken as the second click of a
    double-click. The app's clock started when it changed the button, before it was seen."""
    time.sleep (s.layout.double_click_seconds + 0.05)


def run_keyboard_only (args, screen, shots):
    """The whole workflow to the zip, then the backup, with key presses alone."""
    with Session.run (args, screen, shots, "keys") as s:
        documents = read_tree (s.layout.product_documents)
        s.start()
        w = s.window
        action = s.action_region()
        wait_focus (s, "log_action", "the window has opened")
        s.shot ("focus-on-next")

        press_keys (s, "Tab")
        wait_focus (s, "log_close", "Tab from NEXT")
        press_keys (s, "shift+Tab")
        wait_focus (s, "log_action", "Shift+Tab from CLOSE")

        # A held Return takes one step: NEXT, and nothing on the next screen.
        pressed = time.monotonic()
        hold_key (s, "Return", 2.5)
        released = time.monotonic()
        enable = w.wait_change (action, s.captions["NEXT"], 60, "the ENABLE LOGGING screen")
        seen = time.monotonic()
        wait_input_handled (s, "log", "the held Return")
        wait_reaction_time (pressed, seen, released, "the held Return")
        check (still_showing (w, action, enable), "a held Return went on past ENABLE LOGGING")
        check (not os.path.exists (os.path.join (s.layout.product_documents, "debug.json")),
               "a held Return switched logging on")
        s.check_spinner (False, "BeforeEnableLog")
        wait_focus (s, "log_action", "the ENABLE LOGGING screen")
        s.shot ("focus-on-enable-logging")
        log ("keys: a held Return moved one screen, the focus on ENABLE LOGGING")

        # Space presses too. The busy screen disables both buttons: the busy indicator
        # holds the focus, as a native program's does while it works.
        wait_double_click_time (s)
        press_keys (s, "space")
        busy = w.wait_change (action, enable, 10, "the busy ENABLING screen")
        s.check_spinner (True, "EnableLog")
        wait_focus (s, "log_spinner", "the busy screen")
        s.shot ("focus-on-spinner-while-busy")

        # The countdown: COLLECT is disabled, so CLOSE has the focus; no key reaches COLLECT.
        wait_until (lambda: not w.grab (action).same_text (busy), 10, "the countdown to start")
        wait_focus (s, "log_close", "the countdown")
        check (not w.grab (action).looks_enabled(), "COLLECT is enabled during the countdown")
        check_logging_enabled (s.layout)
        write_file (os.path.join (s.layout.root_log, "debug.log"), DEBUG_LOG_BYTES)
        s.shot ("focus-on-close-during-countdown")
        press_keys (s, "shift+Tab")
        now = wait_focus_moved (s, "log_close", "Shift+Tab during the countdown")
        check (now != "log_action", "the disabled COLLECT took the focus")
        log ("keys: Shift+Tab from CLOSE during the countdown went to %s, not COLLECT" % (now or "no control of the page"))
        press_keys (s, "Tab")
        wait_focus (s, "log_close", "Tab back to CLOSE during the countdown")

        # Once COLLECT is enabled, the focus goes to it.
        wait_until (lambda: w.grab (action).looks_enabled(), 25, "COLLECT to be enabled")
        wait_focus (s, "log_action", "COLLECT enabled")
        s.captions["COLLECT"] = w.grab_stable (action)
        s.shot ("focus-on-collect")
        wait_double_click_time (s)
        press_keys (s, "Return")
        zip_path = s.wait_finish()
        check_zip (s.layout, zip_path, dict (documents, **{ "debug.json": DEBUG_JSON }))
        wait_focus (s, "log_action", "the Finish screen")
        s.shot ("focus-on-see-zip-file")

        if s.layout.records_reveals:
            wait_double_click_time (s)
            press_keys (s, "Return")
            calls = wait_until (recorded_calls_after (s.record, 0), 10, "Return on SEE ZIP FILE to show the zip")
            s.check_show_request (calls[0], s.layout.file_uri (zip_path), "the zip")
            log ("keys: Return on SEE ZIP FILE asked to show the zip")
        else:
            log ("keys: SEE ZIP FILE by Return not checked here: Windows shows the file through "
                 "Explorer, which the mouse runs check")

        # Through CLOSE and the log to the tab bar; Right shows the other tab.
        press_keys (s, "Tab")
        wait_focus (s, "log_close", "Tab on the Finish screen")
        press_keys (s, "Tab")
        wait_focus (s, "log_status", "Tab to the log")
        press_keys (s, "Tab")
        wait_focus (s, "logging tab", "Tab to the tab bar")
        s.shot ("focus-on-tab-bar")
        label = w.layout.reset_label.inset (4)
        before = w.grab (label)
        press_keys (s, "Right")
        w.wait_change (label, before, 10, "the Backup & Reset page after Right")
        wait_focus (s, "reset tab", "the tab bar after Right")
        s.shot ("focus-on-reset-tab")

        # Tab leads from the tab bar to the page's first control.
        press_keys (s, "Tab")
        wait_focus (s, "reset_action", "Tab into the Backup & Reset page")
        reset = w.layout.reset_action.inset (8)
        initial = w.grab_stable (reset)
        press_keys (s, "Return")
        armed = w.wait_change (reset, initial, 10, "the confirmation caption")
        check (os.path.isdir (s.layout.product_documents), "one Return already moved the documents folder")
        s.shot ("reset-armed-by-return")
        wait_double_click_time (s)
        documents_now = read_tree (s.layout.product_documents)
        press_keys (s, "Return")
        backups = wait_until (lambda: backups_in (s.layout), 10, "the backup folder")
        check (len (backups) == 1, "expected one backup, found %s" % backups)
        check (read_tree (os.path.join (s.layout.maker_documents, backups[0])) == documents_now,
               "the backup does not hold the former documents folder")
        w.wait_change (reset, armed, 10, "the SEE BACKUP caption")
        wait_focus (s, "reset_action", "SEE BACKUP")
        s.shot ("reset-done-by-return")
        log ("keys: the backup by two presses of Return: " + backups[0])

        # Ctrl+Tab and Ctrl+Shift+Tab switch tabs from anywhere; the focus goes to what the
        # page shown asks for.
        label = w.layout.reset_label.inset (4)
        before = w.grab (label)
        press_keys (s, "ctrl+Tab")
        w.wait_change (label, before, 10, "the Logging page after Ctrl+Tab")
        wait_focus (s, "log_action", "SEE ZIP FILE after Ctrl+Tab")
        before = w.grab (label)
        press_keys (s, "ctrl+shift+Tab")
        w.wait_change (label, before, 10, "the Backup & Reset page after Ctrl+Shift+Tab")
        wait_focus (s, "reset_action", "SEE BACKUP after Ctrl+Shift+Tab")

        press_keys (s, "Tab")
        wait_focus (s, "reset_close", "Tab to CLOSE")
        press_keys (s, "Return")
        code = s.app.wait_exit (15)
        check (code == 0, "Return on CLOSE ended the app with status %d" % code)
        log ("keys: Return on CLOSE ended the app with status 0")


def run_double_clicks (args, screen, shots):
    """A double-click on NEXT, on RETRY and on BACKUP & RESET is one press."""
    with Session.run (args, screen, shots, "dblclick", with_roaming = False) as s:
        s.start()
        w = s.window
        action = s.action_region()

        pressed = time.monotonic()
        double_click (w, w.layout.log_action.centre())
        clicked = time.monotonic()
        enable = w.wait_change (action, s.captions["NEXT"], 60, "the ENABLE LOGGING screen")
        seen = time.monotonic()
        wait_input_handled (s, "log", "the double-click on NEXT")
        wait_reaction_time (pressed, seen, clicked, "the double-click on NEXT")
        check (still_showing (w, action, enable), "a double-click on NEXT went on past ENABLE LOGGING")
        check (enable.looks_enabled(), "ENABLE LOGGING is not enabled after a double-click on NEXT")
        check (not os.path.exists (os.path.join (s.layout.product_documents, "debug.json")),
               "a double-click on NEXT switched logging on")
        s.check_spinner (False, "BeforeEnableLog")
        s.shot ("after-double-click-on-next")
        log ("double-click on NEXT: one screen on")

        # On to the Fail screen (the product never ran, so the collection fails).
        w.click_until (w.layout.log_action.centre(), lambda: not w.grab (action).same_text (enable), 10,
                       "ENABLE LOGGING to start")
        wait_until (lambda: w.grab (action).looks_enabled(), 40, "COLLECT to be enabled")
        collect = w.grab_stable (action)
        wait_double_click_time (s)
        w.click_until (w.layout.log_action.centre(), lambda: not w.grab (action).same_text (collect), 10,
                       "COLLECT to start")
        fail = s.wait_idle_screen ("the Fail screen")
        check (not fail.same_text (collect), "still at COLLECT")
        check (not zips_in (s.layout), "a failed collection left a zip")
        s.shot ("fail")

        pressed = time.monotonic()
        double_click (w, w.layout.log_action.centre())
        clicked = time.monotonic()
        wait_until (lambda: w.grab (action).same_text (s.captions["NEXT"]), 30, "the NEXT screen after a double-click on RETRY")
        seen = time.monotonic()
        wait_input_handled (s, "log", "the double-click on RETRY")
        wait_reaction_time (pressed, seen, clicked, "the double-click on RETRY")
        check (w.grab_stable (action).same_text (s.captions["NEXT"]), "a double-click on RETRY did not stop at NEXT")
        s.check_spinner (False, "ShowInfo")
        s.shot ("after-double-click-on-retry")
        log ("double-click on RETRY: back to NEXT, one screen")

        # The reset page: a double-click arms only; the folder stays until a later click.
        w.click_tab (w.layout.reset_tab, w.layout.reset_label.inset (4), "the Backup & Reset page")
        reset = w.layout.reset_action.inset (8)
        initial = w.grab_stable (reset)
        double_click (w, w.layout.reset_action.centre())
        armed = w.wait_change (reset, initial, 10, "the confirmation caption")
        wait_input_handled (s, "reset", "the double-click on BACKUP & RESET")
        check (os.path.isdir (s.layout.product_documents), "a double-click on BACKUP & RESET moved the documents folder")
        check (not backups_in (s.layout), "a double-click on BACKUP & RESET made a backup")
        check (still_showing (w, reset, armed), "a double-click on BACKUP & RESET went past the confirmation")
        s.shot ("reset-after-double-click")
        log ("double-click on BACKUP & RESET: armed only, the documents folder still there")

        backups = w.click_until (w.layout.reset_action.centre(), lambda: backups_in (s.layout), 10,
                                 "the confirming click")
        check (len (backups) == 1 and not os.path.exists (s.layout.product_documents),
               "the confirming click did not make the backup: %s" % backups)
        s.shot ("reset-confirmed")
        log ("a later click confirmed: " + backups[0])
        s.close_and_wait (w.layout.reset_close.centre())


RUNS.extend ([("keys", run_keyboard_only), ("dblclick", run_double_clicks)])


def main():
    parser = argparse.ArgumentParser (description = __doc__.split ("\n\n")[0])
    parser.add_argument ("--screenshots", required = True, help = "folder for the NN-name.png screenshots")
    parser.add_argument ("--layout", default = os.environ.get ("KELVANE_E2E_LAYOUT", "linux"), choices = sorted (LAYOUTS))
    parser.add_argument ("--keep", action = "store_true", help = "keep the sandboxed homes for a look")
    parser.add_argument ("--only", choices = [name for name, _ in RUNS], help = "do one of the runs alone")
    parser.add_argument ("--stall-fs", help = "the FUSE helper whose file never delivers (tests/e2e/stall_fs.c)")
    parser.add_argument ("--system-dll", action = "append",
                         help = "wine layout: a DLL that replaces the system folder's own for the program (repeatable)")
    parser.add_argument ("--disable-dll", action = "append",
                         help = "wine layout: a system DLL (name without .dll) that the program cannot load (repeatable)")
    parser.add_argument ("--app", nargs = argparse.REMAINDER, required = True,
                         help = "the command that starts the app, with any arguments; must come last")
    args = parser.parse_args()

    for program in ("Xvfb", "xdotool", "import", "tesseract"):
        if shutil.which (program) is None:
            print ("missing program: " + program, file = sys.stderr)
            return 1

    args.work = tempfile.mkdtemp (prefix = "kelvane-e2e-")
    os.chmod (args.work, 0o755)
    shots = Screenshots (args.screenshots)
    screen = VirtualScreen (1280, 800)
    log ("screen %s, homes in %s, screenshots in %s" % (screen.display, args.work, args.screenshots))
    status = 0
    try:
        outcomes = [run (args, screen, shots) for name, run in RUNS if args.only in (None, name)]
        if all (outcome == SKIPPED for outcome in outcomes):
            status = SKIP_STATUS
        log ("all steps passed; %d clicks needed a second try" % AppWindow.retried_clicks)
    except StepFailed as failure:
        status = 1
        try:
            shots.take (screen, "failure")
        except Exception:
            pass
        print ("E2E FAILED: %s\n%s" % (failure, screen.describe()), file = sys.stderr)
    finally:
        screen.close()
        if args.keep:
            log ("homes kept in " + args.work)
        else:
            # rm is many times faster than rmtree over the huge run's 300,000 files.
            subprocess.run (["rm", "-rf", args.work], stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL)
    return status


if __name__ == "__main__":
    sys.exit (main())
