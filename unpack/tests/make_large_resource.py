#!/usr/bin/env python3
"""Writes the large resource of the resource writer's tests: pseudo-random bytes of an exact size.

usage: make_large_resource.py <output> <size in bytes>
"""
import os
import random
import sys

CHUNK_BYTES = 4 * 1024 * 1024


def main(argv):
    output, size = argv[0], int(argv[1])
    generator = random.Random(11)
    partial = output + ".partial"
    with open(partial, "wb") as stream:
        for start in range(0, size, CHUNK_BYTES):
            stream.write(generator.randbytes(min(CHUNK_BYTES, size - start)))
    os.replace(partial, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
