#!/usr/bin/env python3
"""Reads an archive with Python's zipfile and checks it against what went into it.

    check_zip.py ARCHIVE MANIFEST

MANIFEST is JSON: a list of entries in archive order, each with "name", "mtime"
(seconds since the epoch) and either "source" (a file whose bytes the entry must
hold; "length" limits the comparison to that many leading bytes and then must equal
the entry's size) or "link" (the target path that a link entry holds).

Prints one "key=value" line per finding about the layout (zip64 records) and
"ok" at the end; prints the problems and exits with 1 otherwise.
"""

import json
import stat
import struct
import sys
import time
import zipfile

CHUNK = 1 << 20


def zip64_end_record(path):
    """True when the archive ends with a ZIP64 end-of-central-directory locator."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        if size < 22 + 20:
            return False
        f.seek(size - 22 - 20)
        return f.read(4) == b"PK\x06\x07"


def holds_zip64_field(extra):
    """True when the extra-field bytes hold a ZIP64 field (tag 0x0001)."""
    i = 0
    while i + 4 <= len(extra):
        tag, length = struct.unpack_from("<HH", extra, i)
        if tag == 0x0001:
            return True
        i += 4 + length
    return False


def has_zip64_extra(info):
    return holds_zip64_field(info.extra)


def same_bytes(zf, info, source, length):
    """Compares the entry with the source's first length bytes (all of it when None).
    Reading an entry to its end makes zipfile check its CRC."""
    with zf.open(info) as entry, open(source, "rb") as original:
        left = length
        while True:
            a = entry.read(CHUNK)
            if not a:
                return original.read(1) == b"" if left is None else left == 0
            n = len(a) if left is None else min(len(a), left)
            if a != original.read(n):
                return False
            if left is not None:
                left -= n


def local_zip64_extra(path, info):
    """True when the entry's local header carries a ZIP64 extra field."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        if header[:4] != b"PK\x03\x04":
            return False
        name_length, extra_length = struct.unpack_from("<HH", header, 26)
        f.seek(name_length, 1)
        return holds_zip64_field(f.read(extra_length))


def main():
    archive, manifest_path = sys.argv[1], sys.argv[2]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)

    problems = []

    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        total = sum(i.file_size for i in infos)

        # testzip reads every entry once more; for the archives of several GiB the
        # comparison below, which checks each CRC as it reaches an entry's end, does it.
        if total < (1 << 30):
            bad = zf.testzip()
            if bad is not None:
                problems.append("testzip: bad entry %r" % bad)

        names = [i.filename for i in infos]
        expected = [e["name"] for e in manifest]
        if names != expected:
            problems.append("names differ: %r... vs %r..." % (names[:5], expected[:5]))

        zip64_extras = 0
        for info, entry in zip(infos, manifest):
            if has_zip64_extra(info) or local_zip64_extra(archive, info):
                zip64_extras += 1

            ascii_name = all(ord(c) < 128 for c in info.filename)
            if not ascii_name and not info.flag_bits & 0x800:
                problems.append("%s: no UTF-8 flag" % info.filename)

            expected_time = time.localtime(entry["mtime"])[:6]
            got = info.date_time
            delta = abs(time.mktime(got + (0, 0, -1)) - time.mktime(expected_time + (0, 0, -1)))
            if delta > 2:
                problems.append("%s: time %r, expected %r" % (info.filename, got, expected_time))

            mode = info.external_attr >> 16
            if "link" in entry:
                if not stat.S_ISLNK(mode):
                    problems.append("%s: not stored as a link (mode %o)" % (info.filename, mode))
                content = zf.read(info).decode("utf-8")
                if content != entry["link"]:
                    problems.append("%s: link to %r, expected %r" % (info.filename, content, entry["link"]))
            else:
                if stat.S_ISLNK(mode):
                    problems.append("%s: stored as a link" % info.filename)
                length = entry.get("length")
                if length is not None and info.file_size != length:
                    problems.append("%s: %d bytes, expected %d" % (info.filename, info.file_size, length))
                try:
                    if not same_bytes(zf, info, entry["source"], length):
                        problems.append("%s: content differs from %s" % (info.filename, entry["source"]))
                except zipfile.BadZipFile as e:
                    problems.append("%s: %s" % (info.filename, e))

    print("entries=%d" % len(infos))
    print("zip64_end_record=%d" % (1 if zip64_end_record(archive) else 0))
    print("zip64_extra_entries=%d" % zip64_extras)

    if problems:
        for p in problems[:20]:
            print("problem: " + p)
        return 1

    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
