#!/usr/bin/env python3
"""Writes the bootstrapper's icon: a parcel with a downward arrow, 16x16 and 32x32, 16 colours.

The picture is drawn from the rows below, so the icon is made from readable source at build time.
"""
import struct
import sys

# 16-colour palette (B, G, R, 0): index 0 transparent background, then the parcel's colours.
PALETTE = [
    (0, 0, 0), (40, 80, 140), (90, 150, 210), (170, 210, 240),
    (255, 255, 255), (30, 120, 40), (80, 190, 90),
] + [(0, 0, 0)] * 9

# 16x16 picture, one character per pixel: '.' background, digits index the palette.
PICTURE_16 = [
    "................",
    "......5555......",
    "......5665......",
    "......5665......",
    "...5555665555...",
    "....56666665....",
    ".....566665.....",
    "..1111566511111.",
    "..12225555222221",
    "..12333333333321",
    "..12344444444321",
    "..12344444444321",
    "..12333333333321",
    "..12222222222221",
    "..11111111111111",
    "................",
]


def scaled(picture, factor):
    return ["".join(ch * factor for ch in row) for row in picture for _ in range(factor)]


def image_bytes(picture):
    size = len(picture)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (b, g, r) in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(picture):  # DIBs are stored bottom-up
        indices = [0 if ch == "." else int(ch) for ch in row]
        xor = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
        xor_rows.append(xor + b"\0" * ((-len(xor)) % 4))
        mask_bits = "".join("1" if ch == "." else "0" for ch in row)
        mask = int(mask_bits, 2).to_bytes(size // 8, "big")
        and_rows.append(mask + b"\0" * ((-len(mask)) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def main(path):
    images = [image_bytes(PICTURE_16), image_bytes(scaled(PICTURE_16, 2))]
    sizes = [16, 32]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(path, "wb") as out:
        out.write(directory + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
