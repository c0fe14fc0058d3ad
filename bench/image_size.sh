#!/bin/sh
# Prints the size of the bootstrapper image without payload (4096-byte file alignment, icon,
# manifest and version block included) against its goal of 32 KiB, how much of each section's
# pages is in use, and the share of the run log, which is built into every image.
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh >/dev/null
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bootstrapper-bare >/dev/null
image=build/bin/bootstrapper-bare.exe
size=$(stat -c %s "$image")
echo "bootstrapper without payload: $size bytes ($((size / 1024)) KiB; goal: at most 32 KiB = 32768 bytes)"
/usr/lib/llvm-19/bin/llvm-readobj --sections "$image" |
  awk 'function hex(text,  value, i) {
         value = 0
         for (i = 3; i <= length(text); i++) value = value * 16 + index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
         return value
       }
       /Name:/ {name=$2} /VirtualSize:/ {used=hex($2)}
       /RawDataSize:/ {printf "  section %-8s %6d bytes on disk, %6d in memory\n", name, $2, used}'
# The run log's own code and constant data (its calls in the stages come on top).
log_object=$(find build -name run_log.cpp.obj -path '*bootstrap_run_log*' | head -n 1)
/usr/lib/llvm-19/bin/llvm-readobj --sections "$log_object" |
  awk '/Name:/ {name=$2} /RawDataSize:/ {if (name ~ /^\.text/) code += $2; if (name ~ /^\.rdata/) data += $2}
       END {printf "  run log (runlog/run_log.cpp): %d bytes of code, %d of constant data\n", code, data}'
