#!/usr/bin/env python3
"""Writes the tool tests' vendor icon: a square in a frame at 16x16 (4 bits per pixel), 32x32
(32 bits), 48x48 (8 bits) as bitmaps and at 256x256 as a PNG image, the four colours told
apart so a reader can tell which image it got. As many icon editors write them, the directory
leaves planes and bit count 0; the 256x256 entry's width and height bytes are 0.

usage: make_test_icon.py OUT.ico
"""

import struct
import sys
import zlib

# (size, bits per pixel, colour as B, G, R)
BITMAPS = ((16, 4, (200, 40, 40)), (32, 32, (40, 160, 40)), (48, 8, (40, 40, 200)))
PNG_SIZE, PNG_COLOUR = 256, (230, 180, 20)


def inside_frame(x, y, size):
    border = max(1, size // 8)
    return border <= x < size - border and border <= y < size - border


def bitmap(size, bits, colour):
    """A DIB as an icon stores it: BITMAPINFOHEADER (height doubled), palette, pixels, mask."""
    palette_entries = 1 << bits if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         palette_entries, 0)
    palette = b""
    if palette_entries:
        palette = struct.pack("BBBB", *colour, 0) + b"\0\0\0\0" * (palette_entries - 1)
    row_bytes = (size * bits + 31) // 32 * 4
    rows = []
    for y in range(size):  # bottom-up, as every DIB
        if bits == 32:
            row = b"".join(struct.pack("BBBB", *colour, 255) if inside_frame(x, y, size)
                           else b"\0\0\0\0" for x in range(size))
        else:
            indices = [0 if inside_frame(x, y, size) else 1 for x in range(size)]
            per_byte = 8 // bits
            row = bytes(sum(indices[i + k] << (bits * (per_byte - 1 - k)) for k in range(per_byte))
                        for i in range(0, size, per_byte))
        rows.append(row + b"\0" * (row_bytes - len(row)))
    mask_bytes = (size + 31) // 32 * 4
    mask = []
    for y in range(size):
        bits_set = "".join("0" if inside_frame(x, y, size) else "1" for x in range(size))
        row = int(bits_set, 2).to_bytes(size // 8, "big")
        mask.append(row + b"\0" * (mask_bytes - len(row)))
    return header + palette + b"".join(rows) + b"".join(mask)


def png(size, colour):
    blue, green, red = colour
    raw = b"".join(b"\0" + b"".join(bytes((red, green, blue, 255)) if inside_frame(x, y, size)
                                     else b"\0\0\0\0" for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [(size, size, bitmap(size, bits, colour)) for size, bits, colour in BITMAPS]
    images.append((0, 0, png(PNG_SIZE, PNG_COLOUR)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = []
    for width, height, data in images:
        entries.append(struct.pack("<BBBBHHII", width, height, 0, 0, 0, 0, len(data), offset))
        offset += len(data)
    with open(path, "wb") as output:
        output.write(directory + b"".join(entries) + b"".join(data for _, _, data in images))


if __name__ == "__main__":
    main(sys.argv[1])
