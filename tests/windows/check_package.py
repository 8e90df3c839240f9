#!/usr/bin/env python3
"""Checks the Windows release package that scripts/package_windows.py writes.

Usage: check_package.py SOURCE_ROOT EXE

Packs the built executable twice, at different wall-clock times and into different
folders, with the same commit time, and shows that both packages are the same bytes;
then reads one with Python's zipfile and with unzip: exactly the four files in one
folder, each with the commit's time and fixed permissions, the executable as built but
padded to 8 bytes with its PE checksum set (checked against osslsigncode's), the texts
with CR LF line ends, the README saying what users must know, and SHA256SUMS
matching every file (checked by sha256sum itself). Works in a folder under HOME (the
sandbox's); prints "N passed, N failed" and exits non-zero on any failure.
"""

import array
import hashlib
import os
import re
import struct
import subprocess
import sys
import time
import zipfile

from checks import Checks

check = Checks()


def image_checksum(image):
    """The PE image checksum computed here, where osslsigncode prints none (Debian 12's own
    2.5 says nothing of an unsigned file's checksum): the file as little-endian 16-bit
    words with the checksum field taken as zero, added with the carries folded back in
    (one's complement), plus the file's length, as Windows' CheckSumMappedFile does."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    field = pe + 24 + 64
    data = image[:field] + b"\0\0\0\0" + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = sum(array.array("H", data)) if sys.byteorder == "little" else sum(struct.unpack("<%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main():
    root, exe = sys.argv[1], sys.argv[2]
    work = os.path.join(os.environ["HOME"], "package-check")
    epoch = 1797829878          # a fixed commit time: 2026-12-20 03:51:18 UTC
    version = "1.1.0"
    name = "ZAVO-Kelvane-%s-win64" % version
    packages = []

    for run in ("first", "second"):
        out_dir = os.path.join(work, run)
        os.makedirs(out_dir)
        out = os.path.join(out_dir, name + ".zip")
        result = subprocess.run([sys.executable, os.path.join(root, "scripts", "package_windows.py"),
                                 "--exe", exe, "--license", os.path.join(root, "LICENSE"),
                                 "--readme", os.path.join(root, "app", "windows", "README-package.txt"),
                                 "--version", version, "--epoch", str(epoch), "--out", out],
                                capture_output=True, text=True)
        check(result.returncode == 0, "%s packing ran: %s" % (run, result.stderr.strip()))
        check(sorted(os.listdir(out_dir)) == [name + ".zip"], "%s: only the package is left %s" % (run, os.listdir(out_dir)))
        packages.append(out)
        time.sleep(2.1)         # zip times have two-second steps: a wall-clock time would show

    with open(packages[0], "rb") as a, open(packages[1], "rb") as b:
        check(a.read() == b.read(), "packing twice gives the same bytes")

    test = subprocess.run(["unzip", "-t", packages[0]], capture_output=True, text=True)
    check(test.returncode == 0 and "No errors detected" in test.stdout, "unzip -t finds no errors")

    with open(exe, "rb") as f:
        exe_bytes = f.read()
    expected = [name + "/" + n for n in ("LICENSE.txt", "README.txt", "SHA256SUMS", "ZAVO Kelvane.exe")]

    with zipfile.ZipFile(packages[0]) as z:
        check(z.testzip() is None, "every entry's CRC matches")
        infos = z.infolist()
        check([i.filename for i in infos] == expected, "entries %s" % [i.filename for i in infos])
        stamp = time.gmtime(epoch)[:6]
        stamp = stamp[:5] + (stamp[5] // 2 * 2,)
        for i in infos:
            check(i.date_time == stamp, "%s has the commit's time %s" % (i.filename, i.date_time))
            check(i.external_attr >> 16 == 0o100644, "%s is a plain rw-r--r-- file (%o)" % (i.filename, i.external_attr >> 16))
            check(i.compress_type == zipfile.ZIP_DEFLATED, "%s is deflated" % i.filename)

        files = {i.filename[len(name) + 1:]: z.read(i) for i in infos}

    # The built executable, padded with zeros to a multiple of 8 bytes and with its PE
    # checksum set (what signing would do before appending a signature); nothing else.
    packed = files.get("ZAVO Kelvane.exe", b"")
    pe = struct.unpack_from("<I", exe_bytes, 0x3C)[0]
    field = pe + 24 + 64
    check(len(packed) % 8 == 0 and len(packed) - len(exe_bytes) in range(8)
          and packed[len(exe_bytes):] == b"\0" * (len(packed) - len(exe_bytes)),
          "the executable is padded to 8 bytes (%d -> %d)" % (len(exe_bytes), len(packed)))
    check(packed[:field] == exe_bytes[:field] and packed[field + 4:len(exe_bytes)] == exe_bytes[field + 4:],
          "the executable is the built one but for its checksum field")
    exe_copy = os.path.join(work, "packed.exe")
    with open(exe_copy, "wb") as f:
        f.write(packed)
    calculated = subprocess.run(["osslsigncode", "verify", "-in", exe_copy], capture_output=True, text=True)
    listed = re.search(r"PE checksum\s*:\s*([0-9A-Fa-f]{8})", calculated.stdout + calculated.stderr)
    stored = struct.unpack_from("<I", packed, field)[0] if len(packed) >= field + 4 else None
    if listed is not None:
        check(int(listed.group(1), 16) == stored,
              "the PE checksum field (%s) is what osslsigncode calculates (%s)" % (stored, listed.group(1)))
    else:
        check(stored == image_checksum(packed),
              "the PE checksum field (%s) is the image's checksum computed here (%s; this osslsigncode prints none)"
              % (stored, image_checksum(packed)))
    for text in ("LICENSE.txt", "README.txt"):
        data = files.get(text, b"")
        check(data and data.count(b"\n") == data.count(b"\r\n"), "%s has CR LF line ends" % text)

    readme = files.get("README.txt", b"").decode("utf-8")
    for needle in ("ZAVO Kelvane " + version, "administrator", "Documents\\Corvantis", "ZAVO_LOG_", "SHA256SUMS",
                   "(see LICENSE.txt)", "not digitally signed", "publisher", "close it before that",
                   "%LOCALAPPDATA%\\CrashDumps", "The next collection that\r\nruns to its end switches the setting off"):
        check(needle in readme, "README mentions %r" % needle)
    check("(see LICENSE)" not in readme, "README names the licence file as it is in the package")
    check("@" not in readme, "README has no placeholder left")
    check(b"GNU GENERAL PUBLIC LICENSE" in files.get("LICENSE.txt", b""), "LICENSE is the GPL")

    lines = files.get("SHA256SUMS", b"").decode("ascii").splitlines()
    listed = {l[66:]: l[:64] for l in lines}
    check(sorted(listed) == ["LICENSE.txt", "README.txt", "ZAVO Kelvane.exe"], "SHA256SUMS lists %s" % sorted(listed))
    for n, digest in listed.items():
        check(hashlib.sha256(files.get(n, b"")).hexdigest() == digest, "SHA256SUMS matches " + n)

    unpacked = os.path.join(work, "unpacked")
    subprocess.run(["unzip", "-q", packages[0], "-d", unpacked], check=True)
    verify = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=os.path.join(unpacked, name), capture_output=True, text=True)
    check(verify.returncode == 0, "sha256sum -c agrees: " + verify.stdout.strip().replace("\n", "; "))

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
