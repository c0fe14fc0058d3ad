#!/bin/sh
# Installs what is missing, builds everything, proves the build reproducible, runs every test.
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh
cmake -S . -B build -G Ninja
cmake --build build

# Reproducibility: the same sources in a second build folder give byte-identical executables.
cmake -S . -B build/reproduce -G Ninja -DBOOTSTRAP_BUILD_TESTS=OFF >/dev/null
cmake --build build/reproduce --target bootstrap_images >/dev/null
for image in bootstrapper.exe bootstrapper-bare.exe; do
  cmp "build/bin/$image" "build/reproduce/bin/$image"
  echo "reproducible: $image is byte-identical from two build folders"
done

ctest --test-dir build --output-on-failure -j 2
