#!/usr/bin/env python3
"""What a screen reader gets from the Windows program, read under Wine.

Starts "ZAVO Kelvane.exe" in a Wine prefix of its own on an X screen of its own, loads
the UI Automation probe into it (uiaclient.exe inject: the probe calls the program's own
provider objects on its window thread, as the UI Automation core does; see the probe's
README) and goes through every screen of both tabs by the probe's Invoke and Select, as
a screen-reader user does. On each screen it reads the provider tree, and it records
every notification the program raises (the recorder built into the probe stands in for
UiaRaiseNotificationEvent, which Wine 8 lacks) and every use of the system's voice.

It checks, screen by screen: the tabs are selectable, the current one selected; no
element is unnamed; the status log's value is the whole log, read-only; each screen's
instruction arrives once, as a notification; status lines and the countdown arrive as
queued notifications (kind Other, processing All), in order; the system's voice
(ISpVoice::Speak) is never used.

    check_screen_reader.py SOURCE_DIR PROGRAM.exe UIACLIENT.exe

Runs under sandbox-run (a fresh HOME); KELVANE_WINE_TEMPLATE names the template prefix.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

source_dir, program, client = sys.argv[1:4]
wine_run = [os.path.join (source_dir, "tests", "common", "wine-run")]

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
class Session:
    def __init__ (self):
        self.display = None
        self.xvfb = None
        self.app = None
        self.env = dict (os.environ)
        self.out_offset = 0
        self.notifications = []   # (kind, processing, text, activity)
        self.sources = []         # the name of the element each was raised on
        self.spoken = []

    def start (self):
        # An X screen of its own, so that nothing else shares the focus.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen (["Xvfb", "-displayfd", str (write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                      pass_fds = (write_end,), stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL)
        os.close (write_end)
        number = os.read (read_end, 16).decode().strip()
        os.close (read_end)
        self.env["DISPLAY"] = ":" + number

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

        # The prefix's Wine server is started on its own and stays until the end: the
        # program and the first probe call, started together on a fresh prefix, would each
        # start one, and the one that loses takes the server's socket folder with it.
        server = "/usr/lib/wine/wineserver" if os.access ("/usr/lib/wine/wineserver", os.X_OK) else shutil.which ("wineserver")
        subprocess.run ([server, "-p"], env = dict (self.env, WINEPREFIX = self.prefix), timeout = 60)

        self.app_log = tempfile.TemporaryFile()
        self.app = subprocess.Popen (wine_run + ["--use-prefix", program], env = self.env, cwd = os.path.dirname (program),
                                     stdout = self.app_log, stderr = subprocess.STDOUT)

        # The first Wine program of a fresh prefix takes a while to come up, and the
        # window is made more than once on the way: the same window, with its size, twice
        # in a row is the one that stays.
        deadline = time.monotonic() + 240
        previous = None

        while time.monotonic() < deadline:
            found = re.search (r"find: hwnd (\S+) .* rect (\S+) ", self.client ("find", "60000", timeout = 120))
            now = found.groups() if found is not None else None

            if now is not None and now[1] != "0,0-0,0" and now == previous:
                break

            previous = now
            time.sleep (1.0)

        first = self.client ("find", "60000", "inject", "p", "capture", "-", "p", "listen", "-")
        ok = (check ("find: hwnd" in first, "the program's window appears")
              and check ("probe: loaded into process" in self.probe_output_so_far(), "the probe is loaded into the program")
              and check (re.search (r"root provider 0*[1-9a-fA-F]", first) is not None, "the root provider is captured"))

        if not ok:
            print (first)
            self.app_log.seek (0)
            print (self.app_log.read().decode ("utf-8", "replace"))

        return ok

    def client (self, *commands, timeout = 180):
        # Into a file, not a pipe: the Wine server that a Wine program may start inherits
        # its output and would hold a pipe open for as long as it runs.
        with tempfile.TemporaryFile() as out:
            subprocess.run (wine_run + ["--use-prefix", client] + list (commands), env = self.env,
                            stdout = out, stderr = subprocess.STDOUT, timeout = timeout)
            out.seek (0)
            return out.read().decode ("utf-8", "replace")

    def probe_output_so_far (self):
        path = os.path.join (self.prefix, "drive_c", "probe", "out.txt")

        try:
            with open (path, "rb") as f:
                return f.read().decode ("utf-8", "replace")
        except OSError:
            return ""

    def new_output (self):
        """The probe's output since the last call, with its notifications and speech recorded."""
        text = self.probe_output_so_far()
        new = text[self.out_offset:]
        self.out_offset = len (text)

        for line in new.splitlines():
            m = re.match (r'NOTIFY \d+ UiaRaiseNotificationEvent kind (-?\d+) processing (-?\d+) text ("(?:[^"\\]|\\.)*"|\(null\)) '
                          r'activity ("(?:[^"\\]|\\.)*"|\(null\)) on (.*)$', line)
            if m:
                self.notifications.append ((int (m.group (1)), int (m.group (2)), unquote (m.group (3)), unquote (m.group (4))))
                self.sources.append (unquote (m.group (5)))
            elif line.startswith ("ANNOUNCE"):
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

        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()


def named (elements, name):
    return next ((e for e in elements if e.name == name), None)


def has_button (name, enabled = None):
    return lambda elements: any (e.name == name and e.props.get ("ControlType") == "Button"
                                 and (enabled is None or e.props.get ("IsEnabled") == ("true" if enabled else "false"))
                                 for e in elements)


#==============================================================================
def check_screen (screen, elements, tab, instruction_text, log_lines):
    """What every screen must read as."""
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

        # The other tab and back: each instruction once as its tab comes up.
        session.command ("select", "Backup & Reset")
        elements = session.wait_for_tree (has_button ("BACKUP & RESET"), "the Backup & Reset tab")
        check_screen ("Backup & Reset", elements, "Backup & Reset", EXPLANATION, [])
        take_notifications (session, [(instr, heard (EXPLANATION))], "Backup & Reset tab")

        session.command ("select", "Logging")
        elements = session.wait_for_tree (has_button ("NEXT"), "the Logging tab again")
        take_notifications (session, [(instr, heard (SHOW_INFO))], "Logging tab again")

        # NEXT: the new instruction, once.
        time.sleep (1.0)
        session.command ("invoke", "NEXT")
        elements = session.wait_for_tree (has_button ("ENABLE LOGGING"), "the screen after NEXT")
        check_screen ("BeforeEnableLog", elements, "Logging", BEFORE_ENABLE, log)
        take_notifications (session, [(instr, heard (BEFORE_ENABLE))], "after NEXT")

        # ENABLE LOGGING: the busy screen, its status lines, then the countdown.
        time.sleep (1.0)
        session.command ("invoke", "ENABLE LOGGING")
        # The countdown's button keeps the name it counts down to.
        elements = session.wait_for_tree (has_button ("COLLECT", enabled = False), "the countdown")
        session.new_output()
        texts = [t for _, _, t, _ in session.notifications]
        check (heard (RUN_ZAVO) in texts and texts.count (heard (RUN_ZAVO)) == 1, "the countdown's screen: its instruction once")

        elements = session.wait_for_tree (has_button ("COLLECT", enabled = True), "COLLECT enabled", limit = 120)
        session.new_output()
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
        check_screen ("RunZavo", elements, "Logging", RUN_ZAVO, log)

        # COLLECT: collecting, exporting, then the finish screen.
        time.sleep (1.0)
        session.command ("invoke", "COLLECT")
        elements = session.wait_for_tree (has_button ("SEE ZIP FILE"), "the finish screen", limit = 280)
        if elements is not None:
            session.new_output()
            got = session.notifications[:]
            session.notifications.clear()
            lines = [t for _, _, t, a in got if a == status]
            instructions = [t for _, _, t, a in got if a == instr]
            check (instructions == [FINISH], "the finish screen: its instruction once, %r" % instructions)
            check (len (lines) >= 2 and lines[0] == "Collecting system info"
                   and any (line.startswith ("File exported - ") for line in lines),
                   "collecting and exporting: their status lines %r" % lines)
            check (all (k == OTHER and p == ALL for k, p, _, _ in got), "collecting: kind Other, processing All")
            check_screen ("Finish", elements, "Logging", FINISH, None)

        # Backup & Reset: arming, then the backup.
        session.command ("select", "Backup & Reset")
        elements = session.wait_for_tree (has_button ("BACKUP & RESET"), "the Backup & Reset tab")
        take_notifications (session, [(instr, heard (EXPLANATION))], "Backup & Reset tab, second time")
        time.sleep (1.0)
        session.command ("invoke", "BACKUP & RESET")
        elements = session.wait_for_tree (has_button ("BACKUP & RESET (confirm?)"), "the armed button")
        confirmation = ["Ready to BACKUP & RESET", "Please click again to confirm BACKUP & RESET"]
        check_screen ("armed", elements, "Backup & Reset", EXPLANATION, confirmation)
        take_notifications (session, [(status, line) for line in confirmation], "arming")

        time.sleep (1.5)   # beyond the double-click time
        session.command ("invoke", "BACKUP & RESET (confirm?)")
        elements = session.wait_for_tree (has_button ("SEE BACKUP"), "the backup")
        check_screen ("done", elements, "Backup & Reset", EXPLANATION, confirmation + ["BACKUP & RESET done"])
        take_notifications (session, [(status, "BACKUP & RESET done")], "the backup")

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
