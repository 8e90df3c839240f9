#!/usr/bin/env python3
"""Writes the Windows release package: one zip with the executable, the licence, a README
for the users who receive it, and SHA256SUMS.

Usage: package_windows.py --exe EXE --license LICENSE --readme README.in --version V
                          --epoch SECONDS [--signer NAME [--valid-until DATE]] --out PACKAGE.zip
       package_windows.py --image-only --exe EXE --out IMAGE.exe

The same inputs always give the same bytes: every entry has the time of --epoch (the
commit's time; zip times are local times without a zone, so it is written as UTC), fixed
permissions, a fixed order and fixed compression, and the text files have CR LF line ends
as Windows programs expect. The zip is written beside its target and then renamed into
place, so a reader never sees half a package.

The executable goes in as its release image (release_image below): padded to a multiple of
8 bytes and with its PE checksum set, which is exactly what signing does to a file before
it appends the signature. So removing the signature from the signed executable gives the
unsigned package's executable byte for byte. --image-only writes only that image, for the
signing step. --signer names who signed the executable; the README then tells users how
to check the signature, and without it that this copy is not signed. --valid-until DATE
(with --signer) says that the signature has no time stamp and holds only until that day,
when the certificate expires; the README then tells users so.
"""

import argparse
import hashlib
import os
import re
import struct
import sys
import time
import zipfile


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def checksum_offset(image):
    """Where the optional header's CheckSum field is: 64 bytes into the optional header,
    which follows the 4-byte "PE\\0\\0" signature and the 20-byte file header (PE format,
    "Optional Header Windows-Specific Fields")."""
    if image[:2] != b"MZ" or len(image) < 0x40:
        raise ValueError("not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0" or len(image) < pe + 24 + 68:
        raise ValueError("not a PE image")
    return pe + 24 + 64


def pe_checksum(image):
    """The image checksum as Windows' CheckSumMappedFile computes it: the file as 16-bit
    little-endian words with the CheckSum field taken as zero, added with the carries
    folded back in, plus the file's length."""
    at = checksum_offset(image)
    data = image[:at] + b"\0\0\0\0" + image[at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def release_image(image):
    """The executable as it goes into the package. An Authenticode signature is an
    attribute certificate table appended at a quadword (8-byte) boundary, with zero
    padding before it (PE format, "The Attribute Certificate Table"), and the signer then
    sets the CheckSum field. Doing both here, to the unsigned file, makes signing add
    nothing but the table. A signed image is already aligned and checksummed, so this
    leaves it as it is."""
    image = image + b"\0" * (-len(image) % 8)
    at = checksum_offset(image)
    return image[:at] + struct.pack("<I", pe_checksum(image)) + image[at + 4:]


def fill_readme(template, version, signer, valid_until=None):
    """The README for the users: @VERSION@, @SIGNER@ and @VALID_UNTIL@ filled in, and of the
    blocks between a line "@IF_SIGNED@", "@IF_UNSIGNED@" or "@IF_UNTIMESTAMPED@" (signed,
    without a time stamp) and a line "@END@" only those that hold."""
    holds = {"SIGNED": signer is not None, "UNSIGNED": signer is None,
             "UNTIMESTAMPED": signer is not None and valid_until is not None}

    def block(match):
        return match.group(2) if holds[match.group(1)] else ""

    text = re.sub(r"^@IF_(SIGNED|UNSIGNED|UNTIMESTAMPED)@\n(.*?)^@END@\n", block, template, flags=re.S | re.M)
    return (text.replace("@VERSION@", version).replace("@SIGNER@", signer or "")
                .replace("@VALID_UNTIL@", valid_until or ""))


def write_atomically(path, write):
    partial = path + ".partial"
    try:
        write(partial)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--image-only", action="store_true")
    for name in ("license", "readme", "version", "signer", "valid-until"):
        parser.add_argument("--" + name)
    parser.add_argument("--epoch", type=int)
    args = parser.parse_args()

    with open(args.exe, "rb") as f:
        exe = release_image(f.read())

    if args.image_only:
        def write_image(path):
            with open(path, "wb") as f:
                f.write(exe)
        write_atomically(args.out, write_image)
        return 0

    for name in ("license", "readme", "version", "epoch"):
        if getattr(args, name) is None:
            parser.error("--%s is needed for a package" % name)

    if args.signer is not None and (not args.signer.strip() or "\n" in args.signer or "@" in args.signer):
        parser.error("--signer must be one line of text")

    if args.valid_until is not None and (args.signer is None or not re.fullmatch(r"\d{4}-\d{2}-\d{2}", args.valid_until)):
        parser.error("--valid-until must be a date, YYYY-MM-DD, and comes with --signer")

    with open(args.license, encoding="utf-8") as f:
        license_text = crlf(f.read())
    with open(args.readme, encoding="utf-8") as f:
        readme = crlf(fill_readme(f.read().replace("\r\n", "\n"), args.version, args.signer, args.valid_until))

    files = [("LICENSE.txt", license_text), ("README.txt", readme), ("ZAVO Kelvane.exe", exe)]
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    # The zip format cannot hold times before 1980.
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]
    folder = "ZAVO-Kelvane-%s-win64/" % args.version

    def write_zip(path):
        with zipfile.ZipFile(path, "w") as z:
            for name, data in sorted(files):
                info = zipfile.ZipInfo(folder + name, date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3                        # Unix, so that the modes below count
                info.external_attr = (0o100644 << 16)         # a regular file, rw-r--r--
                z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)

    write_atomically(args.out, write_zip)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
