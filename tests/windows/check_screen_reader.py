#!/usr/bin/env python3
"""What a screen reader gets from the Windows program, read under Wine.

Starts "ZAVO Kelvane.exe" in a Wine prefix of its own on an X screen of its own, loads
the UI Automation probe into it (uiaclient.exe inject: the probe calls the program's own
provider objects on its window thread, as the UI Automation core does; see the probe's
README) and goes through every screen of both tabs by the probe's Invoke and Select, as
a screen-reader user does, and by the keyboard (xdotool) where the tab bar is tried. On
each screen it reads the provider tree. What a reader is told it records as a reader gets
it: a stand-in for uiautomationcore.dll in the prefix's system folder, loaded by the
program alone (a DLL override of its own), forwards every call to Wine's own DLL (a copy
under another name) and writes every notification, UI Automation event and focus change
with its sender, a sequence number and a time stamp, from the program's first use of UI
Automation on (ReaderStandIn.cpp).

It checks, screen by screen: the tabs are selectable, the current one selected; no
element is unnamed; the status log's value is the whole log, read-only; each screen's
instruction arrives once, as a notification; status lines and the countdown arrive as
queued notifications (kind Other, processing All), in order; the tab bar is a list whose
current item holds the focus and the selection, and Left and Right move both without the
focus leaving the bar; every notification of a screen comes after that screen's focus
change; what a hidden page posts is heard on return, in order, after its instruction, and
the instruction heard is the one for the screen that shows; the countdown's end moves no
focus from where the user put it.

    check_screen_reader.py SOURCE_DIR PROGRAM.exe UIACLIENT.exe READER_STANDIN.dll

Runs under sandbox-run (a fresh HOME); KELVANE_WINE_TEMPLATE names the template prefix.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

source_dir, program, client, reader_standin = sys.argv[1:5]
wine_run = [os.path.join (source_dir, "tests", "common", "wine-run")]

sys.path.insert (0, os.path.join (source_dir, "tests", "e2e"))
from run_e2e import VirtualScreen

failures = []


def check (condition, what):
    print (("ok   " if condition else "FAIL ") + what, flush = True)

    if not condition:
        failures.append (what)

    return condition


def instruction (text):
    return text.strip()


def heard (text):
    """An instruction as it is told: without the backticks that the label shows."""
    return text.replace ("`", "").strip()


SHOW_INFO = instruction ("Please CLOSE all ZAVO applications & plugins\n\n"
                         "Make sure all ZAVO applications & plugins are CLOSED, and press `NEXT` to continue\n\n")
BEFORE_ENABLE = instruction ("Make sure all ZAVO applications & plugins are CLOSED\n\n"
                             "Press `ENABLE LOGGING` to allow ZAVO to record logs\n\n")
RUN_ZAVO = instruction ("Run the ZAVO app / plugins\n\nReproduce the steps that cause the issue\n\n"
                        "After the issue occurs, press `COLLECT` to start gathering logs\n\n")
FINISH = "Please send the zip file to Corvantis"
EXPLANATION = "Press `BACKUP & RESET` to back up the ZAVO FX 2 configurations before it is reset."
DONE = "BACKUP & RESET done\n\nPress SEE BACKUP to show the backup"
FOCUS = 20005        # UIA_AutomationFocusChangedEventId
SELECTED = 20012     # UIA_SelectionItem_ElementSelectedEventId

OTHER, ALL = 4, 2   # NotificationKind_Other, NotificationProcessing_All


#==============================================================================
def unquote (text):
    if not text.startswith ('"'):
        return text

    out, i = [], 1

    while i < len (text) - 1:
        c = text[i]

        if c == "\\" and i + 1 < len (text) - 1:
            nxt = text[i + 1]
            out.append ({ "n": "\n", "r": "\r", "t": "\t" }.get (nxt, nxt))
            i += 2
        else:
            out.append (c)
            i += 1

    return "".join (out)


PROPERTY = re.compile (r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


class Element:
    def __init__ (self, depth, line):
        self.depth = depth
        self.props = { k: unquote (v) for k, v in PROPERTY.findall (line) }
        self.patterns = ""

    @property
    def name (self):
        return self.props.get ("Name", "")

    def __repr__ (self):
        return "%s %r" % (self.props.get ("ControlType"), self.name)


def parse_tree (lines):
    elements = []

    for line in lines:
        stripped = line.lstrip (" ")

        if stripped.startswith ("- "):
            elements.append (Element ((len (line) - len (stripped)) // 2, stripped[2:]))
        elif stripped.startswith ("patterns:") and elements:
            elements[-1].patterns = stripped[len ("patterns:"):].strip()

    return elements


#==============================================================================
class Record:
    """One line of the reader's stand-in: READER seq ms KIND detail from ControlType "Name"."""

    LINE = re.compile (r'READER (\d+) ([\d.]+) (EVENT|PROPERTY|STRUCTURE|NOTIFY) (.*) from (\S+) ("(?:[^"\\]|\\.)*")$')

    def __init__ (self, seq, ms, kind, detail, sender_type, sender_name):
        self.seq, self.ms, self.kind, self.detail = seq, ms, kind, detail
        self.sender_type, self.sender_name = sender_type, sender_name

    @staticmethod
    def parse (line):
        m = Record.LINE.match (line)
        if m is None:
            return None
        return Record (int (m.group (1)), float (m.group (2)), m.group (3), m.group (4), m.group (5), unquote (m.group (6)))

    def is_event (self, event_id):
        return self.kind == "EVENT" and self.detail.split (" ", 1)[0] == str (event_id)

    def __repr__ (self):
        return "#%d %.1fms %s %s from %s %r" % (self.seq, self.ms, self.kind, self.detail[:60], self.sender_type, self.sender_name)


#==============================================================================
class Session:
    def __init__ (self):
        self.screen = None
        self.app = None
        self.env = dict (os.environ)
        self.out_offset = 0
        self.notifications = []   # (kind, processing, text, activity)
        self.sources = []         # the name of the element each was raised on
        self.spoken = []
        self.reader_offset = 0
        self.records = []         # what the reader's stand-in recorded, in order: Record

    def start (self):
        # An X screen of its own, so that nothing else shares the focus, on a display number
        # picked as the end-to-end run picks its own (see VirtualScreen). The first free
        # number, which Xvfb takes by itself, is :0 or :1, where every other X server and
        # client of the machine looks first: there a run's display has been seen to stop
        # taking connections while the program waited for its window.
        self.screen = VirtualScreen (1280, 1024)
        self.env["DISPLAY"] = self.screen.display

        made = subprocess.run (wine_run + ["--make-prefix"], env = self.env, stdout = subprocess.PIPE, timeout = 300)
        if not check (made.returncode == 0, "a Wine prefix of its own"):
            return False

        self.prefix = made.stdout.decode().strip().splitlines()[-1]

        # The product's folders, so that COLLECT succeeds.
        user = os.environ.get ("USER") or subprocess.run (["id", "-un"], stdout = subprocess.PIPE).stdout.decode().strip()
        profile = os.path.join (self.prefix, "drive_c", "users", user)

        for folder, name, text in (("Documents/Corvantis/ZAVO_FX2", "preset.txt", "preset"),
                                   ("AppData/Roaming/Corvantis/ZAVO_FX2", "prefs.txt", "prefs")):
            os.makedirs (os.path.join (profile, folder), exist_ok = True)
            with open (os.path.join (profile, folder, name), "w") as f:
                f.write (text + "\n")

        # And a large text-like file, so that COLLECT takes long enough (seconds, as the
        # crash dumps make it on a user's machine) for the user to look at the other tab
        # meanwhile: a megabyte of random words, again and again (deflate sees only 32 KiB
        # back, so each copy costs as much as text does).
        rng = random.Random (31)
        words = [ "".join (rng.choice ("abcdefghijklmnopqrstuvwxyz") for _ in range (rng.randint (2, 9))) for _ in range (5000) ]
        chunk = " ".join (rng.choice (words) for _ in range (180000)).encode()[:1 << 20]

        with open (os.path.join (profile, "AppData/Roaming/Corvantis/ZAVO_FX2", "session.log"), "wb") as f:
            for _ in range (192):
                f.write (chunk)

        # The reader's stand-in in the system folder, Wine's own DLL beside it under another
        # name, and a DLL override for the program alone (its AppDefaults key), so that
        # the probe's client keeps Wine's. The system folder's files are hard links into
        # the template prefix: a name is replaced, no file is written through.
        system32 = os.path.join (self.prefix, "drive_c", "windows", "system32")
        core = os.path.join (system32, "uiautomationcore.dll")
        shutil.copyfile (core, os.path.join (system32, "uiacore_wine.dll"))
        os.remove (core)
        shutil.copyfile (reader_standin, core)

        with open (os.path.join (self.prefix, "user.reg"), "a") as f:
            f.write ('\n[Software\\\\Wine\\\\AppDefaults\\\\%s\\\\DllOverrides] 1700000000\n"uiautomationcore"="native"\n'
                     % os.path.basename (program))

        # The prefix's Wine server is started on its own and stays until the end: the
        # program and the first probe call, started together on a fresh prefix, would each
        # start one, and the one that loses takes the server's socket folder with it.
        server = "/usr/lib/wine/wineserver" if os.access ("/usr/lib/wine/wineserver", os.X_OK) else shutil.which ("wineserver")
        subprocess.run ([server, "-p"], env = dict (self.env, WINEPREFIX = self.prefix), timeout = 60)

        self.app_log = tempfile.TemporaryFile()
        self.app = subprocess.Popen (wine_run + ["--use-prefix", program], env = self.env, cwd = os.path.dirname (program),
                                     stdout = self.app_log, stderr = subprocess.STDOUT)

        # The window must come while the program runs, however busy the machine: the waits
        # below end when it has come, when the program has ended, or shortly before wine-run
        # ends the program (KELVANE_WINE_TIMEOUT), so that what the prefix's processes were
        # doing can still be shown.
        app_limit = float (os.environ.get ("KELVANE_WINE_TIMEOUT", "280"))
        deadline = time.monotonic() + app_limit - 30
        running = lambda: time.monotonic() < deadline and self.app.poll() is None

        # The first Wine program of a fresh prefix takes a while to come up, and the
        # window is made more than once on the way: the same window, with its size, twice
        # in a row is the one that stays.
        previous = None
        appeared = False

        while running():
            wait_ms = int (max (1.0, min (60.0, deadline - time.monotonic())) * 1000)
            found = re.search (r"find: hwnd (\S+) .* rect (\S+) ", self.client ("find", str (wait_ms), timeout = 120))
            now = found.groups() if found is not None else None

            if now is not None and now[1] != "0,0-0,0" and now == previous:
                appeared = True
                break

            previous = now
            time.sleep (1.0)

        # The probe's "listen" is not used: it would patch the stand-in's own functions, which
        # answer that a client listens and record from the first load on.
        # The first screen's status line is told as its page shows, before any client.
        while running() and not any (r.kind == "NOTIFY" for r in self.records):
            self.new_output()
            time.sleep (0.5)

        notified = any (r.kind == "NOTIFY" for r in self.records)

        if not appeared or not notified:
            print (self.describe_wine(), flush = True)

        ended = self.app.poll() is not None
        ok = (check (appeared, "the program's window appears while it runs"
                               + ("" if appeared else " (it %s)" % ("ended with status %d" % self.app.returncode if ended
                                                                    else "runs %d s after its start" % (app_limit - 30))))
              and check (notified, "the reader's stand-in recorded from the program's first use of UI Automation on"))

        if ok:
            first = self.client ("find", "60000", "inject", "p", "capture", "-")
            ok = (check ("find: hwnd" in first, "the program's window is found for the probe")
                  and check ("probe: loaded into process" in self.probe_output_so_far(), "the probe is loaded into the program")
                  and check (re.search (r"root provider 0*[1-9a-fA-F]", first) is not None, "the root provider is captured"))

            if not ok:
                print (first)

        if not ok:
            self.app_log.seek (0)
            print (self.app_log.read().decode ("utf-8", "replace"))

        return ok

    def client (self, *commands, timeout = 180):
        # Into a file, not a pipe: the Wine server that a Wine program may start inherits
        # its output and would hold a pipe open for as long as it runs.
        with tempfile.TemporaryFile() as out:
            try:
                subprocess.run (wine_run + ["--use-prefix", client] + list (commands), env = self.env,
                                stdout = out, stderr = subprocess.STDOUT, timeout = timeout)
                late = ""
            except subprocess.TimeoutExpired:
                late = "\nclient: %s did not end within %d s\n" % (" ".join (commands), timeout)

            out.seek (0)
            return out.read().decode ("utf-8", "replace") + late

    def describe_wine (self):
        """What the prefix's processes are doing, for a wait that failed: each one's state,
        the processor time it has used and how much of it in the last five seconds (a slow
        start uses some, a stuck one none), its threads and its command line."""
        tick = os.sysconf ("SC_CLK_TCK")
        marker = ("WINEPREFIX=" + self.prefix).encode()

        def sample():
            found = {}

            for pid in filter (str.isdigit, os.listdir ("/proc")):
                try:
                    with open ("/proc/%s/environ" % pid, "rb") as f:
                        if marker not in f.read().split (b"\0"):
                            continue
                    with open ("/proc/%s/stat" % pid) as f:
                        stat = f.read()
                    with open ("/proc/%s/cmdline" % pid, "rb") as f:
                        command = f.read().replace (b"\0", b" ").decode ("utf-8", "replace").strip()
                except OSError:
                    continue

                fields = stat[stat.rindex (")") + 2:].split()
                found[pid] = (fields[0], (int (fields[11]) + int (fields[12])) / tick, int (fields[17]), command)

            return found

        before = sample()
        time.sleep (5)
        after = sample()
        lines = ["the Wine processes of %s (state, processor seconds, of them in the last 5 s, threads, command):" % self.prefix]

        for pid, (state, cpu, threads, command) in sorted (after.items(), key = lambda p: int (p[0])):
            lines.append ("  %7s %s %7.2f %+6.2f %3d  %s" % (pid, state, cpu, cpu - before.get (pid, (0, 0.0))[1], threads, command))

        if len (lines) == 1:
            lines.append ("  none")

        if shutil.which ("xwininfo"):
            windows = subprocess.run (["xwininfo", "-root", "-tree"], env = self.env, stdout = subprocess.PIPE,
                                      stderr = subprocess.STDOUT, timeout = 30).stdout.decode ("utf-8", "replace")
            lines.append ("the windows on %s:\n%s" % (self.env["DISPLAY"], windows))

        return "\n".join (lines)

    def probe_output_so_far (self):
        path = os.path.join (self.prefix, "drive_c", "probe", "out.txt")

        try:
            with open (path, "rb") as f:
                return f.read().decode ("utf-8", "replace")
        except OSError:
            return ""

    def reader_lines (self):
        """What the reader's stand-in recorded since the last call."""
        path = os.path.join (self.prefix, "drive_c", "reader", "log.txt")

        try:
            with open (path, "rb") as f:
                f.seek (self.reader_offset)
                data = f.read()
        except OSError:
            return []

        # Whole lines only; a line being written is read next time.
        end = data.rfind (b"\n") + 1
        self.reader_offset += end
        return data[:end].decode ("utf-8", "replace").splitlines()

    def new_output (self):
        """The probe's output since the last call, with its speech recorded, and the reader's
        records (notifications, events, focus changes) since the last call."""
        text = self.probe_output_so_far()
        new = text[self.out_offset:]
        self.out_offset = len (text)

        for line in self.reader_lines():
            r = Record.parse (line)

            if r is None:
                continue

            self.records.append (r)

            if r.kind == "NOTIFY":
                m = re.match (r'kind (-?\d+) processing (-?\d+) text ("(?:[^"\\]|\\.)*"|\(null\)) '
                              r'activity ("(?:[^"\\]|\\.)*"|\(null\))$', r.detail)
                if m:
                    self.notifications.append ((int (m.group (1)), int (m.group (2)), unquote (m.group (3)), unquote (m.group (4))))
                    self.sources.append (r.sender_name)

        for line in new.splitlines():
            if line.startswith ("ANNOUNCE"):
                self.spoken.append (line)

        return new

    def command (self, command, argument = "-"):
        self.new_output()
        self.client ("find", "30000", "p", command, argument)
        return self.new_output()

    def tree (self):
        lines = self.command ("tree").splitlines()
        return parse_tree (lines)

    def wait_for_tree (self, condition, what, limit = 240):
        deadline = time.monotonic() + limit
        elements = []

        while time.monotonic() < deadline:
            elements = self.tree()

            if condition (elements):
                return elements

            time.sleep (0.5)

        check (False, what + " within %d s; the tree: %r" % (limit, elements))
        return None

    def stop (self):
        if self.app is not None:
            subprocess.run (wine_run + ["--end-prefix"], env = self.env, timeout = 120)

            try:
                self.app.wait (timeout = 60)
            except subprocess.TimeoutExpired:
                self.app.kill()

        if self.screen is not None:
            self.screen.close()


def named (elements, name):
    return next ((e for e in elements if e.name == name), None)


def has_button (name, enabled = None):
    return lambda elements: any (e.name == name and e.props.get ("ControlType") == "Button"
                                 and (enabled is None or e.props.get ("IsEnabled") == ("true" if enabled else "false"))
                                 for e in elements)


#==============================================================================
def check_screen (screen, elements, tab, instruction_text, log_lines):
    """What every screen must read as."""
    if elements is None:
        return   # the wait for the screen has failed already
    print ("-- %s: %s" % (screen, ", ".join (repr (e) for e in elements)), flush = True)

    unnamed = [e for e in elements[1:] if e.name.strip() == ""]
    check (not unnamed, "%s: no unnamed element %r" % (screen, unnamed))

    logging_tab, reset_tab = named (elements, "Logging"), named (elements, "Backup & Reset")

    # The pages are named like the tabs; the tabs are the list items with the SelectionItem
    # pattern, in the list "Tabs".
    tabs = [e for e in elements if e.name in ("Logging", "Backup & Reset") and "SelectionItem" in e.patterns]
    check (len (tabs) == 2, "%s: both tabs are selectable" % screen)
    check (all (t.props.get ("ControlType") == "ListItem" for t in tabs), "%s: the tabs are list items %r" % (screen, tabs))
    bar = named (elements, "Tabs")
    check (bar is not None and bar.props.get ("ControlType") == "List", "%s: the tab bar is a list %r" % (screen, bar))

    for t in tabs:
        should = (t.name == tab)
        check (("{selected}" if should else "{not selected}") in t.patterns,
               "%s: the tab %r is %s" % (screen, t.name, "selected" if should else "not selected"))

    label = next ((e for e in elements if e.name.strip() == instruction_text.strip()), None)
    check (label is not None, "%s: the instruction is there to review" % screen)

    log = named (elements, "Status log")

    if check (log is not None, "%s: the status log is there" % screen):
        value = re.search (r'Value\{value=("(?:[^"\\]|\\.)*"), (read-only|writable)\}', log.patterns)
        check (value is not None and value.group (2) == "read-only", "%s: the log has a read-only value" % screen)

        text = re.search (r'Text\{text=("(?:[^"\\]|\\.)*")\}', log.patterns)
        check (text is not None, "%s: the log's lines are readable as text" % screen)

        if value is not None and text is not None:
            check (value.group (1) == text.group (1), "%s: the log's value is its whole text" % screen)

        if value is not None and log_lines is not None:
            check (unquote (value.group (1)) == "".join (line + "\n" for line in log_lines),
                   "%s: the log's value is %r" % (screen, log_lines))

    descriptions = [e for e in elements if e.props.get ("FullDescription")]
    check (not descriptions, "%s: no description repeats an instruction %r" % (screen, descriptions))


def take_notifications (session, expected, what):
    """The notifications since the last call are the expected (activity, text) pairs, in order."""
    session.new_output()
    got = session.notifications[:]
    session.notifications.clear()

    check ([(a, t) for _, _, t, a in got] == expected, "%s: notified %r (expected %r)" % (what, [(a, t) for _, _, t, a in got], expected))
    check (all (k == OTHER and p == ALL for k, p, _, _ in got), "%s: every notification is of kind Other, processing All" % what)


#==============================================================================
def mark (session):
    """The sequence number of the last record so far."""
    session.new_output()
    return session.records[-1].seq if session.records else 0


def records_since (session, seq):
    session.new_output()
    return [r for r in session.records if r.seq > seq]


def focus_changes (records):
    return [r for r in records if r.is_event (FOCUS)]


def last_focus_before (records, record):
    before = [r for r in focus_changes (records) if r.seq < record.seq]
    return before[-1] if before else None


def check_heard_after_focus (records, what, focus_onto = None):
    """Every notification among the records comes after the last focus change among them
    (a reader cuts speech short when the focus moves); that change is onto focus_onto."""
    notes = [r for r in records if r.kind == "NOTIFY"]
    focuses = focus_changes (records)

    if focus_onto is not None:
        check (focuses and focuses[-1].sender_name == focus_onto,
               "%s: the focus moved onto %r: %r" % (what, focus_onto, focuses))

    if notes and focuses:
        check (all (n.seq > focuses[-1].seq for n in notes),
               "%s: every notification after the screen's last focus change %r" % (what, records))


def check_notified_onto (records, text, focus_onto, what):
    """The notification of the text came after the focus had moved onto focus_onto (and
    before any later focus change)."""
    note = next ((r for r in records if r.kind == "NOTIFY" and ("text " + json_like (text) + " ") in r.detail), None)

    if check (note is not None, "%s: %r was notified" % (what, text)):
        before = last_focus_before (records, note)
        check (before is not None and before.sender_name == focus_onto,
               "%s: %r notified once the focus was on %r (last focus change before it: %r)" % (what, text, focus_onto, before))


def json_like (text):
    return '"' + text.replace ("\\", "\\\\").replace ('"', '\\"').replace ("\n", "\\n").replace ("\r", "\\r") + '"'


def wait_for_record (session, condition, what, since, limit = 60):
    deadline = time.monotonic() + limit

    while time.monotonic() < deadline:
        found = [r for r in records_since (session, since) if condition (r)]

        if found:
            return found[-1]

        time.sleep (0.2)

    check (False, "%s within %d s: %r" % (what, limit, records_since (session, since)[-12:]))
    return None


def press_keys (session, *names):
    """Keys pressed in the program's window, as the user's hand presses them."""
    env = session.env
    found = []
    deadline = time.monotonic() + 30

    while not found and time.monotonic() < deadline:
        found = subprocess.run (["xdotool", "search", "--name", "^ZAVO Kelvane$"], env = env,
                                stdout = subprocess.PIPE, stderr = subprocess.DEVNULL, timeout = 60).stdout.split()
        if not found:
            time.sleep (0.5)

    if not check (found, "the program's window is found on the X screen"):
        return

    subprocess.run (["xdotool", "windowfocus", "--sync", found[-1].decode()], env = env, timeout = 60,
                    stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL)
    subprocess.run (["xdotool", "key", "--delay", "150"] + list (names), env = env, timeout = 60)


def focused_on (name, control_type = None):
    return lambda r: r.is_event (FOCUS) and r.sender_name == name and (control_type is None or r.sender_type == control_type)


def tab_item (elements, name):
    return next ((e for e in elements if e.name == name and e.props.get ("ControlType") == "ListItem"), None)


def check_tab_bar (session, what, current):
    """The tab item of the current tab holds the focus and the selection."""
    elements = session.tree()
    item = tab_item (elements, current)
    check (item is not None and item.props.get ("HasKeyboardFocus") == "true" and "{selected}" in item.patterns,
           "%s: the tab item %r is focused and selected: %r" % (what, current, item.props if item else None))


def switch_tab_on_the_bar (session, key, to, instruction_heard, lines, what):
    """Left or Right on the tab bar: the focus and the selection move to the new tab's item
    and stay on the bar; the page's instruction, then the lines that came while it was
    hidden, are heard after the focus landed."""
    start = mark (session)
    session.notifications.clear()
    press_keys (session, key)
    landed = wait_for_record (session, focused_on (to, "ListItem"), what + ": the focus on the tab item", start)
    time.sleep (1.5)
    records = records_since (session, start)

    check ([r for r in focus_changes (records) if r.sender_type != "ListItem"] == [],
           "%s: the focus never left the tab bar: %r" % (what, focus_changes (records)))
    check (any (r.is_event (SELECTED) and r.sender_name == to for r in records), "%s: %r is told selected" % (what, to))
    notes = [r for r in records if r.kind == "NOTIFY"]
    texts = [t for _, _, t, _ in session.notifications]
    check (texts == [instruction_heard] + lines, "%s: heard %r (expected %r)" % (what, texts, [instruction_heard] + lines))

    if landed is not None:
        check (all (n.seq > landed.seq for n in notes), "%s: heard after the focus landed on the tab %r" % (what, records))

    session.notifications.clear()
    check_tab_bar (session, what, to)


def main():
    session = Session()

    try:
        if not session.start():
            return 1

        log = ["ZAVO Kelvane initialized"]
        instr, status = "Kelvane.Instruction", "Kelvane.StatusLine"

        # The first screen came up before the probe was there.
        elements = session.wait_for_tree (has_button ("NEXT"), "the first screen")
        if elements is None:
            return 1
        check_screen ("ShowInfo", elements, "Logging", SHOW_INFO, log)
        session.new_output()
        session.notifications.clear()

        # The tab bar by the keyboard: Tab from NEXT through CLOSE and the log reaches the
        # current tab's item; Right and Left switch tabs with the focus on the bar.
        start = mark (session)
        press_keys (session, "Tab", "Tab", "Tab")
        wait_for_record (session, focused_on ("Logging", "ListItem"), "Tab to the tab bar", start)
        time.sleep (0.5)
        check_tab_bar (session, "Tab to the tab bar", "Logging")
        session.new_output()
        session.notifications.clear()

        switch_tab_on_the_bar (session, "Right", "Backup & Reset", heard (EXPLANATION), [], "Right on the tab bar")
        switch_tab_on_the_bar (session, "Left", "Logging", heard (SHOW_INFO), [], "Left on the tab bar")

        # Tab leads from the bar into the page, to NEXT.
        start = mark (session)
        press_keys (session, "Tab")
        wait_for_record (session, focused_on ("NEXT"), "Tab from the tab bar to NEXT", start)
        session.new_output()
        session.notifications.clear()

        # The other tab and back as a reader selects it: each instruction once as its tab
        # comes up, after the focus moved.
        start = mark (session)
        session.command ("select", "Backup & Reset")
        elements = session.wait_for_tree (has_button ("BACKUP & RESET"), "the Backup & Reset tab")
        check_screen ("Backup & Reset", elements, "Backup & Reset", EXPLANATION, [])
        take_notifications (session, [(instr, heard (EXPLANATION))], "Backup & Reset tab")
        check_heard_after_focus (records_since (session, start), "Backup & Reset tab")

        start = mark (session)
        session.command ("select", "Logging")
        elements = session.wait_for_tree (has_button ("NEXT"), "the Logging tab again")
        take_notifications (session, [(instr, heard (SHOW_INFO))], "Logging tab again")
        check_heard_after_focus (records_since (session, start), "Logging tab again")

        # NEXT: the new instruction, once.
        time.sleep (1.0)
        start = mark (session)
        session.command ("invoke", "NEXT")
        elements = session.wait_for_tree (has_button ("ENABLE LOGGING"), "the screen after NEXT")
        time.sleep (0.5)
        check_screen ("BeforeEnableLog", elements, "Logging", BEFORE_ENABLE, log)
        take_notifications (session, [(instr, heard (BEFORE_ENABLE))], "after NEXT")
        # The focus stays on the button, renamed, where the press left it.
        check_heard_after_focus (records_since (session, start), "after NEXT")

        # ENABLE LOGGING: the busy screen, its status lines, then the countdown.
        time.sleep (1.0)
        start = mark (session)
        session.command ("invoke", "ENABLE LOGGING")

        # The countdown's button keeps the name it counts down to.
        elements = session.wait_for_tree (has_button ("COLLECT", enabled = False), "the countdown")
        session.new_output()
        texts = [t for _, _, t, _ in session.notifications]
        check (heard (RUN_ZAVO) in texts and texts.count (heard (RUN_ZAVO)) == 1, "the countdown's screen: its instruction once")

        # The user moves from CLOSE, where the countdown's screen put the focus, to the log:
        # the countdown's end leaves the focus there.
        wait_for_record (session, focused_on ("CLOSE"), "the countdown's focus on CLOSE", start)
        chosen = mark (session)
        press_keys (session, "Tab")
        on_log = wait_for_record (session, focused_on ("Status log"), "Tab from CLOSE to the log", chosen)

        elements = session.wait_for_tree (has_button ("COLLECT", enabled = True), "COLLECT enabled", limit = 120)
        time.sleep (1.0)
        records = records_since (session, start)
        got = session.notifications[:]
        session.notifications.clear()
        log += ["Enabling logging", "Logging enabled", "Enabling crash reports", "Crash reports enabled",
                "", "Please run ZAVO until issues occur"]
        check ([(a, t) for _, _, t, a in got]
               == [(status, "Enabling logging"), (status, "Logging enabled"), (status, "Enabling crash reports"),
                   (status, "Crash reports enabled"), (instr, heard (RUN_ZAVO)), (status, "COLLECT (15 sec)"),
                   (status, "Please run ZAVO until issues occur"), (status, "COLLECT available")],
               "ENABLE LOGGING to COLLECT: notified in order %r" % [(a, t) for _, _, t, a in got])
        check (all (k == OTHER and p == ALL for k, p, _, _ in got), "ENABLE LOGGING to COLLECT: kind Other, processing All")
        check_notified_onto (records, "Enabling logging", "Busy", "the busy screen")
        check_notified_onto (records, heard (RUN_ZAVO), "CLOSE", "the countdown's screen")
        check_notified_onto (records, "COLLECT (15 sec)", "CLOSE", "the countdown's screen")
        check_notified_onto (records, "Please run ZAVO until issues occur", "CLOSE", "the countdown's screen")
        check_notified_onto (records, "COLLECT available", "Status log", "the countdown's end")

        if on_log is not None:
            moved = [r for r in focus_changes (records) if r.seq > on_log.seq]
            check (not moved, "the countdown's end moved no focus from the log the user chose: %r" % moved)

        check_screen ("RunZavo", elements, "Logging", RUN_ZAVO, log)

        # Back to COLLECT by Shift+Tab; Return on it, and at once Ctrl+Tab to the other
        # tab while the work goes on: what the hidden page posts is heard on return, in
        # order, after the instruction of the screen that shows then.
        press_keys (session, "shift+Tab", "shift+Tab")
        wait_for_record (session, focused_on ("COLLECT"), "Shift+Tab back to COLLECT", start)
        time.sleep (1.0)
        start = collect_pressed = mark (session)
        press_keys (session, "Return", "ctrl+Tab")
        session.wait_for_tree (has_button ("BACKUP & RESET"), "the Backup & Reset tab during COLLECT")
        before_return = [t for _, _, t, a in session.notifications if a == status]
        hidden = mark (session)

        maker = os.path.join (session.prefix, "drive_c", "users", os.environ.get ("USER") or "root", "Documents", "Corvantis")
        deadline = time.monotonic() + 280
        while time.monotonic() < deadline and not any (n.startswith ("ZAVO_LOG_") and n.endswith (".zip")
                                                      for n in (os.listdir (maker) if os.path.isdir (maker) else [])):
            time.sleep (1.0)
        time.sleep (5.0)

        while_hidden = [r for r in records_since (session, hidden) if r.kind == "NOTIFY" and r.sender_name == "Logging"]
        check (not while_hidden, "nothing of the hidden Logging page is told while it is hidden: %r" % while_hidden)
        session.notifications.clear()

        back = mark (session)
        session.command ("select", "Logging")
        elements = session.wait_for_tree (has_button ("SEE ZIP FILE"), "the finish screen", limit = 280)
        time.sleep (1.0)

        if elements is not None:
            records = records_since (session, back)
            got = session.notifications[:]
            session.notifications.clear()
            texts = [t for _, _, t, _ in got]
            on_return = [t for _, _, t, a in got if a == status]
            lines = before_return + on_return
            check (any (line.startswith ("File exported - ") for line in on_return),
                   "on return to Logging: the lines posted while it was hidden are heard now, %r (since COLLECT: %r)"
                   % (on_return, [r for r in records_since (session, collect_pressed) if r.kind in ("NOTIFY", "EVENT")][:40]))
            check (texts[:1] == [FINISH], "on return to Logging: the finish screen's instruction first, %r" % texts)
            check ([t for _, _, t, a in got if a == instr] == [FINISH], "on return to Logging: one instruction, %r" % texts)
            check (len (lines) >= 3 and lines[0] == "Collecting system info"
                   and any (line.startswith ("File exported - ") for line in lines) and lines[-1] == "Temporary files removed",
                   "collecting and exporting: every status line heard, in order, %r" % lines)
            check (all (k == OTHER and p == ALL for k, p, _, _ in got), "collecting: kind Other, processing All")
            check_heard_after_focus (records, "on return to Logging")
            check_screen ("Finish", elements, "Logging", FINISH, None)

        # Backup & Reset: arming, then the backup.
        start = mark (session)
        session.command ("select", "Backup & Reset")
        elements = session.wait_for_tree (has_button ("BACKUP & RESET"), "the Backup & Reset tab")
        take_notifications (session, [(instr, heard (EXPLANATION))], "Backup & Reset tab, second time")
        check_heard_after_focus (records_since (session, start), "Backup & Reset tab, second time")
        time.sleep (1.0)
        session.command ("invoke", "BACKUP & RESET")
        elements = session.wait_for_tree (has_button ("BACKUP & RESET (confirm?)"), "the armed button")
        time.sleep (0.5)
        confirmation = ["Ready to BACKUP & RESET", "Please click again to confirm BACKUP & RESET"]
        check_screen ("armed", elements, "Backup & Reset", EXPLANATION, confirmation)
        take_notifications (session, [(status, line) for line in confirmation], "arming")

        time.sleep (1.5)   # beyond the double-click time
        session.command ("invoke", "BACKUP & RESET (confirm?)")
        elements = session.wait_for_tree (has_button ("SEE BACKUP"), "the backup")
        time.sleep (0.5)
        check_screen ("done", elements, "Backup & Reset", EXPLANATION, confirmation + ["BACKUP & RESET done"])
        take_notifications (session, [(status, "BACKUP & RESET done")], "the backup")

        # Away and back: what is heard is what the done screen asks for.
        session.command ("select", "Logging")
        session.wait_for_tree (has_button ("SEE ZIP FILE"), "the Logging tab after the backup")
        time.sleep (0.5)
        session.new_output()
        session.notifications.clear()
        start = mark (session)
        session.command ("select", "Backup & Reset")
        session.wait_for_tree (has_button ("SEE BACKUP"), "the Backup & Reset tab after the backup")
        time.sleep (0.5)
        take_notifications (session, [(instr, DONE)], "Backup & Reset tab after the backup")
        check_heard_after_focus (records_since (session, start), "Backup & Reset tab after the backup")

        session.new_output()
        check (not session.spoken, "the system's voice is never used: %r" % session.spoken)
        check (len (session.sources) > 0 and set (session.sources) <= { "Logging", "Backup & Reset" },
               "every notification is raised on the page it comes from: %r" % sorted (set (session.sources)))
    finally:
        session.stop()

    print ("%d checks failed" % len (failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit (main())
