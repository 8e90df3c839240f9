#!/usr/bin/env python3
"""Writes the Windows release package: one zip with the executable, the licence, a README
for the users who receive it, and SHA256SUMS.

Usage: package_windows.py --exe EXE --license LICENSE --readme README.in --version V
                          --epoch SECONDS --out PACKAGE.zip

The same inputs always give the same bytes: every entry has the time of --epoch (the
commit's time; zip times are local times without a zone, so it is written as UTC), fixed
permissions, a fixed order and fixed compression, and the text files have CR LF line ends
as Windows programs expect. The zip is written beside its target and then renamed into
place, so a reader never sees half a package.
"""

import argparse
import hashlib
import os
import sys
import time
import zipfile


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    for name in ("exe", "license", "readme", "version", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--epoch", required=True, type=int)
    args = parser.parse_args()

    with open(args.exe, "rb") as f:
        exe = f.read()
    with open(args.license, encoding="utf-8") as f:
        license_text = crlf(f.read())
    with open(args.readme, encoding="utf-8") as f:
        readme = crlf(f.read().replace("@VERSION@", args.version))

    files = [("LICENSE.txt", license_text), ("README.txt", readme), ("ZAVO Kelvane.exe", exe)]
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    # The zip format cannot hold times before 1980.
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]
    folder = "ZAVO-Kelvane-%s-win64/" % args.version

    partial = args.out + ".partial"
    with zipfile.ZipFile(partial, "w") as z:
        for name, data in sorted(files):
            info = zipfile.ZipInfo(folder + name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3                        # Unix, so that the modes below count
            info.external_attr = (0o100644 << 16)         # a regular file, rw-r--r--
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(partial, args.out)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
