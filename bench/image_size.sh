#!/bin/sh
# Prints the size of the bootstrapper image without payload (4096-byte file alignment, icon,
# manifest and version block included) against its goal of 32 KiB.
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh >/dev/null
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bootstrapper-bare >/dev/null
image=build/bin/bootstrapper-bare.exe
size=$(stat -c %s "$image")
echo "bootstrapper without payload: $size bytes ($((size / 1024)) KiB; goal: at most 32 KiB = 32768 bytes)"
/usr/lib/llvm-19/bin/llvm-readobj --sections "$image" |
  awk '/Name:/ {name=$2} /RawDataSize:/ {printf "  section %-8s %6d bytes on disk\n", name, $2}'
