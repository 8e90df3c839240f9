#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

Usage: make_icon.py OUTPUT.ico

The icon is our own: a rounded square in the product's blue with a white magnifying
glass over three bars of a level meter. It is drawn here, pixel by pixel with
anti-aliased edges, at every size Windows asks for (16 to 256 pixels), using only the
Python standard library, so that a fresh Debian builds it from packages alone. The same
input always gives the same bytes.

Each image is 32-bit with alpha: below 256 pixels a bottom-up BITMAPINFOHEADER image with
its AND mask, as the ICO format has it; at 256 a PNG image, as Windows Vista and later read.
"""

import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
BLUE = (0x1f, 0x5f, 0xbf)
WHITE = (0xff, 0xff, 0xff)
SUPERSAMPLE = 4


def coverage(size, inside):
    """Per pixel, the share of its sub-samples for which inside(x, y) holds, x and y in 0..1."""
    n = SUPERSAMPLE
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    hits += inside(x, y)
            row.append(hits / (n * n))
        rows.append(row)
    return rows


def rounded_square(x, y, margin=0.04, radius=0.2):
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius and margin <= x <= 1 - margin and margin <= y <= 1 - margin


def glass(x, y):
    # The ring of the lens.
    cx, cy, r = 0.44, 0.42, 0.24
    d = math.hypot(x - cx, y - cy)
    if r - 0.07 <= d <= r:
        return True
    # The handle, from the ring outwards to the lower right.
    ux, uy = math.sqrt(0.5), math.sqrt(0.5)
    t = (x - cx) * ux + (y - cy) * uy
    n = abs(-(x - cx) * uy + (y - cy) * ux)
    if r - 0.02 <= t <= r + 0.28 and n <= 0.06:
        return True
    # Three bars of a level meter inside the lens.
    for left, top in ((0.32, 0.46), (0.41, 0.34), (0.50, 0.40)):
        if left <= x <= left + 0.06 and top <= y <= 0.54:
            return True
    return False


def pixels(size):
    """Rows of (r, g, b, a), top row first."""
    back = coverage(size, rounded_square)
    front = coverage(size, glass)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a = back[y][x]
            f = min(front[y][x], a)
            colour = tuple(round(b * (1 - f / a if a else 0) + w * (f / a if a else 0)) for b, w in zip(BLUE, WHITE))
            row.append(colour + (round(a * 255),))
        rows.append(row)
    return rows


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def png_entry(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    images = []
    for size in SIZES:
        rows = pixels(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bmp_entry(size, rows)))

    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data

    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
