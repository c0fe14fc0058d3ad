#!/bin/sh
# Prints the size of the bootstrapper image without payload (4096-byte file alignment, icon,
# manifest and version block included) against its budget (BOOTSTRAP_IMAGE_BUDGET_BYTES, ten pages
# of 4096 bytes), and for the headers and each section the bytes it holds, the pages of the budget
# it takes and the bytes still free in those pages: what can grow before the image takes one more
# page; then the pages of the budget left, and the share of the run log, which is built into
# every image.
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh >/dev/null
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bootstrapper-bare >/dev/null
image=build/bin/bootstrapper-bare.exe
budget_bytes=$(sed -n 's/^BOOTSTRAP_IMAGE_BUDGET_BYTES:INTERNAL=//p' build/CMakeCache.txt)
/usr/lib/llvm-19/bin/llvm-readobj --file-headers --sections "$image" | python3 -c '
import re
import sys

text = sys.stdin.read()
size = int(sys.argv[1])
budget = int(sys.argv[3])
with open(sys.argv[2], "rb") as image:
    image_bytes = image.read()
alignment = int(re.search(r"FileAlignment: (\d+)", text).group(1))


def pages(used):
    return -(-used // alignment)


# Header bytes: DOS header and stub up to the PE signature, the signature, the file header, the
# optional header and one 40-byte entry per section.
header_bytes = (int(re.search(r"AddressOfNewExeHeader: (\d+)", text).group(1))
                + 4 + 20 + int(re.search(r"OptionalHeaderSize: (\d+)", text).group(1))
                + 40 * int(re.search(r"SectionCount: (\d+)", text).group(1)))
rows = [("headers", header_bytes, int(re.search(r"SizeOfHeaders: (\d+)", text).group(1)), 0)]
for name, virtual_size, raw_size, raw_offset in re.findall(
        r"Name: (\S+).*?VirtualSize: (0x[0-9A-Fa-f]+).*?RawDataSize: (\d+)"
        r".*?PointerToRawData: (0x[0-9A-Fa-f]+)", text, re.S):
    used, on_disk = int(virtual_size, 16), int(raw_size)
    zero_filled = 0
    if used > on_disk:
        # Uninitialised data (the buffers of the run log) lies behind the initialised data and
        # takes memory, no file bytes; the initialised part ends at the last byte that is not
        # zero, as far as the file can tell.
        start = int(raw_offset, 16)
        initialised = len(image_bytes[start:start + on_disk].rstrip(b"\0"))
        zero_filled = used - initialised
        used = initialised
    rows.append((name, used, on_disk, zero_filled))
print("bootstrapper without payload: %d bytes (%d pages of %d); budget %d bytes (%d pages): %s"
      % (size, size // alignment, alignment, budget, budget // alignment,
         "within the budget" if size <= budget
         else "OVER the budget by %d bytes" % (size - budget)))
print("  %-8s %7s %15s %11s" % ("", "holds", "budget pages", "free bytes"))
for name, used, on_disk, zero_filled in rows:
    print("  %-8s %7d %15s %11d%s" % (name, used, "%d of %d" % (on_disk // alignment,
                                                              budget // alignment),
                                     on_disk - used,
                                     "   (and %d bytes of uninitialised data in memory only)"
                                     % zero_filled if zero_filled else ""))
spare_pages = (budget - size) // alignment
print("  %-8s %7s %15s %11d   (a section grows into them once its free bytes are used)"
      % ("spare", "", "%d of %d" % (spare_pages, budget // alignment), spare_pages * alignment)
      if spare_pages >= 0 else "  no page of the budget is spare")
' "$(stat -c %s "$image")" "$image" "$budget_bytes"
# The run log's own code and constant data (its calls in the stages come on top). Its object is
# bitcode for the image's link-time optimisation, so it is compiled to machine code on its own
# here, with the image's optimisation level; inside the image the link may inline a little more.
log_object=$(find build -name run_log.cpp.obj -path '*bootstrap_run_log*' | head -n 1)
log_machine_code=$(mktemp)
trap 'rm -f "$log_machine_code"' EXIT
/usr/lib/llvm-19/bin/clang --target=x86_64-w64-mingw32 -Oz -c -x ir "$log_object" -o "$log_machine_code"
/usr/lib/llvm-19/bin/llvm-readobj --sections "$log_machine_code" |
  awk '/Name:/ {name=$2} /RawDataSize:/ {if (name ~ /^\.text/) code += $2; if (name ~ /^\.rdata/) data += $2}
       END {printf "  run log (runlog/run_log.cpp): %d bytes of code, %d of constant data\n", code, data}'
