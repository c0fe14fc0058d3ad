#!/bin/sh
# Prints the size of the bootstrapper image without payload (4096-byte file alignment, icon,
# manifest and version block included) against its limit of 36,864 bytes (nine pages), and for
# the headers and each section the bytes it holds, the pages it takes and the bytes still free
# in those pages: what can grow before the image takes one more page.
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh >/dev/null
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bootstrapper-bare >/dev/null
image=build/bin/bootstrapper-bare.exe
/usr/lib/llvm-19/bin/llvm-readobj --file-headers --sections "$image" | python3 -c '
import re
import sys

LIMIT_BYTES = 36864
text = sys.stdin.read()
size = int(sys.argv[1])
alignment = int(re.search(r"FileAlignment: (\d+)", text).group(1))


def pages(used):
    return -(-used // alignment)


# Header bytes: DOS header and stub up to the PE signature, the signature, the file header, the
# optional header and one 40-byte entry per section.
header_bytes = (int(re.search(r"AddressOfNewExeHeader: (\d+)", text).group(1))
                + 4 + 20 + int(re.search(r"OptionalHeaderSize: (\d+)", text).group(1))
                + 40 * int(re.search(r"SectionCount: (\d+)", text).group(1)))
rows = [("headers", header_bytes, int(re.search(r"SizeOfHeaders: (\d+)", text).group(1)))]
for name, virtual_size, raw_size in re.findall(
        r"Name: (\S+).*?VirtualSize: (0x[0-9A-Fa-f]+).*?RawDataSize: (\d+)", text, re.S):
    rows.append((name, int(virtual_size, 16), int(raw_size)))
print("bootstrapper without payload: %d bytes (%d pages of %d; limit %d bytes, %d pages)"
      % (size, size // alignment, alignment, LIMIT_BYTES, LIMIT_BYTES // alignment))
print("  %-8s %7s %6s %11s" % ("", "holds", "pages", "free bytes"))
for name, used, on_disk in rows:
    print("  %-8s %7d %6d %11d" % (name, used, on_disk // alignment, on_disk - used))
' "$(stat -c %s "$image")"
