#!/usr/bin/env python3
"""app_memory: the whole app's peak memory while it exports a large crash dump, against
zip -1's on the same file, measured in one run.

    python3 bench/app_memory.py --app "build/KelvaneApp_artefacts/Release/ZAVO Kelvane" [--size 5G] [--work DIR]

It starts the real app (Linux build) on a virtual screen in a sandboxed home, as the
end-to-end runs do (tests/e2e/run_e2e.py drives it: NEXT, ENABLE LOGGING, the countdown,
COLLECT), with a crash dump of --size in the crash-dump folder, and reads the app's own
peak resident size (VmHWM in /proc/<pid>/status) once the zip is written, and once before
the export began. zip -1 then packs the same file in a child process, whose peak resident
size wait4 gives. The dump is laid out in regions as a full dump's memory is: untouched
zero pages (left as holes in the file), compressed or random data, and heap records.
Needs what the end-to-end runs need (Xvfb, xdotool, ImageMagick's import, tesseract) and zip.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert (0, os.path.join (os.path.dirname (os.path.abspath (__file__)), "..", "tests", "e2e"))
import run_e2e as e2e   # noqa: E402

MIB = 1 << 20
GOAL_MIB = 128


def parse_size (text):
    units = { "K": 1 << 10, "M": 1 << 20, "G": 1 << 30 }
    return int (float (text[:-1]) * units[text[-1].upper()]) if text[-1].upper() in units else int (text)


def make_dump (path, size, seed = 2024):
    """Regions of 64 KiB to 8 MiB: 45 % zero (holes), 20 % random, 35 % heap records."""
    rng = random.Random (seed)
    noise = os.urandom (4 * MIB)
    records = b"".join ((0xfeeefeee).to_bytes (8, "little") + (0x1d4a0000000 + i * 32).to_bytes (8, "little")
                        + (i % 16).to_bytes (8, "little") + (0x100000020).to_bytes (8, "little")
                        for i in range (MIB // 32))
    with open (path, "wb") as f:
        at = 0
        while at < size:
            n = min (size - at, rng.randrange (16, 2048) * 4096)
            pick = rng.random()
            if pick < 0.45:
                f.seek (n, os.SEEK_CUR)
            else:
                source = noise if pick < 0.65 else records
                left = n
                while left > 0:
                    start = rng.randrange (0, len (source) - MIB) if source is noise else 0
                    chunk = source[start:start + min (left, MIB)]
                    f.write (chunk)
                    left -= len (chunk)
            at += n
        f.truncate (size)


def peak_of (pid):
    """The process's peak resident size in bytes (VmHWM)."""
    with open ("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith ("VmHWM:"):
                return int (line.split()[1]) * 1024
    raise RuntimeError ("no VmHWM for %d" % pid)


def zip_peer (dump, work):
    """zip -1 of the dump: (seconds, peak resident bytes)."""
    target = os.path.join (work, "peer.zip")
    started = time.monotonic()
    child = subprocess.Popen (["zip", "-1", "-q", "-j", target, dump])
    _, status, usage = os.wait4 (child.pid, 0)
    seconds = time.monotonic() - started
    if status != 0:
        raise RuntimeError ("zip -1 failed with status %d" % status)
    os.remove (target)
    return seconds, usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser (description = __doc__.split ("\n\n")[0])
    parser.add_argument ("--app", required = True, help = "the app's executable (Linux build)")
    parser.add_argument ("--size", default = "5G", help = "the crash dump's size (default 5G)")
    parser.add_argument ("--work", help = "a folder for the homes and the dump (default: a new one in /var/tmp)")
    options = parser.parse_args()

    for program in ("Xvfb", "xdotool", "import", "tesseract", "zip"):
        if shutil.which (program) is None:
            print ("missing program: " + program, file = sys.stderr)
            return 1

    size = parse_size (options.size)
    work = options.work or tempfile.mkdtemp (prefix = "kelvane-memory-", dir = "/var/tmp")
    os.makedirs (work, exist_ok = True)
    os.chmod (work, 0o755)
    args = argparse.Namespace (work = work, layout = "linux", app = [os.path.abspath (options.app)], keep = False)
    shots = e2e.Screenshots (os.path.join (work, "screenshots"))
    screen = e2e.VirtualScreen (1280, 800)

    try:
        with e2e.Session.run (args, screen, shots, "memory") as s:
            dump = os.path.join (s.layout.crash_dumps, "ZAVO FX 2_64.exe.4242.dmp")
            started = time.monotonic()
            make_dump (dump, size)
            print ("dump: %.2f GiB made in %.1f s" % (size / (1 << 30), time.monotonic() - started), flush = True)

            s.start()
            s.next_and_enable_logging()
            before = peak_of (s.app.process.pid)
            s.countdown_then_collect()
            exported = time.monotonic()
            zip_path = s.wait_finish()
            export_seconds = time.monotonic() - exported
            app_peak = peak_of (s.app.process.pid)
            s.close_and_wait (s.window.layout.log_close.centre())

            tested = subprocess.run (["unzip", "-tqq", zip_path], stdout = subprocess.PIPE, stderr = subprocess.STDOUT)
            e2e.check (tested.returncode == 0, "unzip -t refused the app's zip: %s" % tested.stdout.decode (errors = "replace"))
            zip_seconds, zip_peak = zip_peer (dump, work)

        print ("%-44s %10s %10s" % ("", "peak MiB", "seconds"))
        print ("%-44s %10.1f %10s" % ("the app, before the export", before / MIB, ""))
        print ("%-44s %10.1f %10.1f" % ("the app, exporting the dump (whole process)", app_peak / MIB, export_seconds))
        print ("%-44s %10.1f %10.1f" % ("zip -1, the same dump", zip_peak / MIB, zip_seconds))
        print ("app peak %.1f MiB against the goal of %d MiB: %s; %.1fx zip -1's peak; export %.2fx as fast as zip -1 (COLLECT to Finish, with the report)"
               % (app_peak / MIB, GOAL_MIB, "within" if app_peak < GOAL_MIB * MIB else "OVER", app_peak / max (zip_peak, 1),
                  zip_seconds / max (export_seconds, 1e-9)))
        return 0 if app_peak < GOAL_MIB * MIB else 1
    except e2e.StepFailed as failure:
        print ("FAILED: %s" % failure, file = sys.stderr)
        return 1
    finally:
        screen.close()
        if not options.work:
            shutil.rmtree (work, ignore_errors = True)


if __name__ == "__main__":
    sys.exit (main())
