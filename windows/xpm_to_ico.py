#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Build tool: writes the program's Windows icon (.ico) from its XPM drawings.

    xpm_to_ico.py OUT.ico SIZE:DRAWING.xpm...

Each size is drawn from the given XPM file, enlarged by a whole factor so that
its pixels stay as sharp as drawn (the desktop icons are made the same way).
Every image is a 32-bit BGRA bitmap with its transparency mask, the form every
Windows version reads. Understands the XPM that our drawings use: one or more
characters per pixel, colours as #RRGGBB or None.
"""

import re
import struct
import sys


def read_xpm(path):
    text = open(path, encoding="ascii").read()
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    width, height, colours, per_pixel = (int(v) for v in strings[0].split()[:4])
    palette = {}
    for line in strings[1:1 + colours]:
        key, rest = line[:per_pixel], line[per_pixel:].split()
        value = rest[rest.index("c") + 1]
        if value.lower() == "none":
            palette[key] = None
        elif re.fullmatch(r"#[0-9A-Fa-f]{6}", value):
            palette[key] = (int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16))
        else:
            raise ValueError("%s: colour %r is not #RRGGBB or None" % (path, value))
    rows = []
    for line in strings[1 + colours:1 + colours + height]:
        rows.append([palette[line[i:i + per_pixel]] for i in range(0, width * per_pixel, per_pixel)])
    if len(rows) != height or any(len(r) != width for r in rows):
        raise ValueError("%s: not %dx%d pixels" % (path, width, height))
    return rows


def enlarge(rows, size):
    factor, rest = divmod(size, len(rows))
    if rest or factor < 1:
        raise ValueError("%d px is not a whole multiple of a %d px drawing" % (size, len(rows)))
    return [[row[x // factor] for x in range(size)] for row in rows for _ in range(factor)]


def bitmap(rows):
    """The image of one icon entry: header, BGRA pixels and AND mask, bottom-up."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_row_bytes = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, colour in enumerate(row):
            if colour is None:
                pixels += b"\0\0\0\0"
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                r, g, b = colour
                pixels += bytes((b, g, r, 255))
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    images = []
    for size_and_drawing in sys.argv[2:]:
        size, path = size_and_drawing.split(":", 1)
        images.append((int(size), bitmap(enlarge(read_xpm(path), int(size)))))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
