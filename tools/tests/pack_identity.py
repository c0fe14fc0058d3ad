#!/usr/bin/env python3
"""Packs a payload with sorrel-bootstrap and compares the result byte for byte with the image
bootstrap_add_installer linked for the same payload.

usage: pack_identity.py EXPECTED.exe OUTPUT.exe TOOL pack ARGUMENTS...   (-o OUTPUT is added)
"""

import subprocess
import sys


def first_difference(left, right):
    for offset in range(min(len(left), len(right))):
        if left[offset] != right[offset]:
            return offset
    return min(len(left), len(right))


def main(expected_path, output_path, tool, *arguments):
    completed = subprocess.run([sys.executable, tool, *arguments, "-o", output_path])
    if completed.returncode != 0:
        print("sorrel-bootstrap pack failed with exit code %d" % completed.returncode)
        return 1
    with open(expected_path, "rb") as expected_file, open(output_path, "rb") as packed_file:
        expected, packed = expected_file.read(), packed_file.read()
    if expected != packed:
        offset = first_difference(expected, packed)
        print("the packed image (%d bytes) differs from the linked one (%d bytes) at offset 0x%X"
              % (len(packed), len(expected), offset))
        return 1
    print("byte-identical: %s and %s (%d bytes)" % (output_path, expected_path, len(packed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
