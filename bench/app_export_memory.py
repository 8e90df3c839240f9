#!/usr/bin/env python3
"""The whole app's peak memory while it exports a large crash dump.

    python3 bench/app_export_memory.py --app "build/KelvaneApp_artefacts/Release/ZAVO Kelvane" [--size-gib 5]

Makes a home folder of its own holding one dump-like crash dump of the given size (zero
pages, random pages, heap records and text), starts the app on an Xvfb of its own, takes
the workflow to the zip with key presses (NEXT, ENABLE LOGGING, COLLECT once enabled), and
reads the app's VmRSS and VmHWM from /proc while it exports. Prints the resident size
before COLLECT, the peak, the export's time and the zip's size, then tests the zip with
unzip -t. A benchmark, not a test: it takes a few minutes and 2 x size of disk.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PAGE = 4096


def make_dump (path, size):
    """64 MiB of dump-like pages, written again and again up to size."""
    rnd = random.Random (2024)
    text = b"0x00007ffe4a1c2d30 kelvane!AudioHost::processBlock+0x1f4 [C:\\build\\host\\engine.cpp @ 812]\r\n"
    pages = []
    for i in range ((64 << 20) // PAGE):
        pick = rnd.randrange (100)
        if pick < 34:
            pages.append (bytes (PAGE))
        elif pick < 54:
            pages.append (rnd.randbytes (PAGE))
        elif pick < 80:
            pages.append (b"".join ((0xfeeefeee).to_bytes (8, "little") + (0x1d4a0000000 + i * PAGE + k).to_bytes (8, "little")
                                    + rnd.randrange (16).to_bytes (8, "little") + (0x100000020).to_bytes (8, "little")
                                    for k in range (0, PAGE, 32)))
        else:
            pages.append ((text * (PAGE // len (text) + 2))[i % 7:i % 7 + PAGE])
    chunk = b"".join (pages)
    with open (path, "wb") as f:
        left = size
        while left > 0:
            f.write (chunk[:left])
            left -= len (chunk)


def status (pid, field):
    try:
        with open ("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith (field + ":"):
                    return int (line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser (description = __doc__.split ("\n\n")[0])
    parser.add_argument ("--app", required = True)
    parser.add_argument ("--size-gib", type = float, default = 5.0)
    args = parser.parse_args()

    home = tempfile.mkdtemp (prefix = "kelvane-memory-")
    xvfb = app = None
    try:
        env = dict (os.environ, HOME = home, XDG_CONFIG_HOME = os.path.join (home, ".config"),
                    XDG_DATA_HOME = os.path.join (home, ".local", "share"), XDG_CACHE_HOME = os.path.join (home, ".cache"),
                    LANG = "C.UTF-8", LC_ALL = "C.UTF-8")
        os.makedirs (os.path.join (home, "Documents", "Corvantis", "ZAVO_FX2"))
        with open (os.path.join (home, "Documents", "Corvantis", "ZAVO_FX2", "settings.xml"), "w") as f:
            f.write ("<settings/>\n")
        dumps = os.path.join (home, ".local", "share", "CrashDumps")
        os.makedirs (dumps)
        size = int (args.size_gib * (1 << 30))
        print ("making a %.1f GiB crash dump ..." % args.size_gib, flush = True)
        make_dump (os.path.join (dumps, "ZAVO FX 2_64.exe.4242.dmp"), size)

        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen (["Xvfb", "-displayfd", str (write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                 pass_fds = (write_end,), stderr = subprocess.DEVNULL)
        os.close (write_end)
        display = ":" + os.read (read_end, 16).decode().strip()
        env["DISPLAY"] = display

        app = subprocess.Popen ([args.app], env = env, stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL)
        key = lambda name: subprocess.run (["xdotool", "key", name], env = env, check = False)
        time.sleep (4)
        key ("Return")        # NEXT
        time.sleep (2)
        key ("space")         # ENABLE LOGGING
        time.sleep (22)       # the countdown; then COLLECT has the focus
        before = status (app.pid, "VmRSS")
        zips = os.path.join (home, "Documents", "Corvantis")
        start = time.monotonic()
        key ("Return")        # COLLECT

        peak = 0.0
        done = None
        while time.monotonic() - start < 1800 and app.poll() is None:
            peak = max (peak, status (app.pid, "VmHWM") or 0.0)
            done = [n for n in os.listdir (zips) if n.startswith ("ZAVO_LOG_") and n.endswith (".zip")]
            if done:
                break
            time.sleep (0.2)
        seconds = time.monotonic() - start
        peak = max (peak, status (app.pid, "VmHWM") or 0.0)

        if not done:
            print ("no zip appeared")
            return 1

        archive = os.path.join (zips, done[0])
        print ("app resident before COLLECT: %.1f MiB" % (before or 0))
        print ("app peak resident (VmHWM) through the export: %.1f MiB" % peak)
        print ("collect and export: %.1f s for %.2f GiB (%.0f MB/s); zip %d bytes (%.2f %% of the dump)"
               % (seconds, size / (1 << 30), size / 1e6 / seconds, os.path.getsize (archive), 100.0 * os.path.getsize (archive) / size))
        ok = subprocess.run (["unzip", "-tqq", archive], stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL).returncode == 0
        print ("unzip -t: %s" % ("passes" if ok else "FAILS"))
        return 0 if ok and peak < 128 else 1
    finally:
        if app is not None and app.poll() is None:
            app.send_signal (signal.SIGTERM)
            try:
                app.wait (20)
            except subprocess.TimeoutExpired:
                app.kill()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree (home, ignore_errors = True)


if __name__ == "__main__":
    sys.exit (main())
