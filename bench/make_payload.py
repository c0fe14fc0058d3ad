#!/usr/bin/env python3
"""Writes a benchmark payload file: deterministic pseudo-random bytes of an exact size.

The bytes do not compress, as a 7z archive's do not. With --7z-signature the file begins with
the six bytes of a 7z signature (37 7A BC AF 27 1C), as the product's archive does. The same
size and seed give the same bytes on every run of the same Python version.
"""

import argparse
import os
import random
import sys

SEVEN_ZIP_SIGNATURE = bytes((0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C))
CHUNK_BYTES = 16 * 1024 * 1024


def write_payload(path, size, seed, seven_zip):
    generator = random.Random(seed)
    partial = path + ".partial"
    with open(partial, "wb") as output:
        written = 0
        if seven_zip:
            head = SEVEN_ZIP_SIGNATURE[:size]
            output.write(head)
            written = len(head)
        while written < size:
            piece = min(CHUNK_BYTES, size - written)
            output.write(generator.randbytes(piece))
            written += piece
    os.replace(partial, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, required=True, help="exact size in bytes")
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--7z-signature", dest="seven_zip", action="store_true")
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args(argv)
    if arguments.size < 0:
        parser.error("the size cannot be negative")
    write_payload(arguments.output, arguments.size, arguments.seed, arguments.seven_zip)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
