#!/usr/bin/env python3
"""Draws the program's bundle icons into a folder: 32x32.png, 128x128.png, 128x128@2x.png (256
pixels), icon.ico and icon.icns. The picture is the default window icon's (two off-white discs
on a warm near-black ground, the small one cut out of the large one by a thin dark ring), drawn
at each size from the same geometry so that large icons stay sharp; the 32-pixel one matches
the window icon pixel for pixel.

usage: make_icons.py FOLDER
"""

import math
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (27, 23, 18)
FOREGROUND = (242, 238, 231)
# Geometry on the 32-pixel grid: (centre x, centre y, radius).
LARGE = (13.5, 18.5, 10.5)
SMALL = (23.5, 8.5, 5.0)
GAP = (SMALL[0], SMALL[1], SMALL[2] + 1.5)


def coverage(disc, px, py, soft):
    cx, cy, r = disc
    return min(1.0, max(0.0, (r - math.hypot(px - cx, py - cy)) / soft + 0.5))


def pixels(size):
    scale = size / 32.0
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            # The pixel centre on the 32-pixel grid; edge ramps keep their width in grid units at
            # 32 pixels and one output pixel above, so larger icons get crisp outlines.
            gx, gy = (x + 0.5) / scale, (y + 0.5) / scale
            soft_large = 1.4 if size == 32 else 1.0 / scale
            soft = 1.0 if size == 32 else 1.0 / scale
            a = coverage(LARGE, gx, gy, soft_large) * (1.0 - coverage(GAP, gx, gy, soft))
            b = coverage(SMALL, gx, gy, soft)
            ink = max(a, b)
            row += bytes(int(bg + (fg - bg) * ink + 0.5) for bg, fg in zip(BACKGROUND, FOREGROUND)) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(size):
    rows = pixels(size)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """A Windows icon holding PNG images (allowed since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    """A macOS icon family with PNG members."""
    kinds = {32: b"icp5", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", 8 + len(data)) + data for size, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    images = [(size, png(size)) for size in (32, 128, 256)]
    (folder / "32x32.png").write_bytes(images[0][1])
    (folder / "128x128.png").write_bytes(images[1][1])
    (folder / "128x128@2x.png").write_bytes(images[2][1])
    (folder / "icon.ico").write_bytes(ico(images))
    (folder / "icon.icns").write_bytes(icns(images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
