#!/bin/sh
# Installs what is missing, checks the formatting, builds everything, proves the build
# reproducible, runs every test.
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh

# Formatting: every tracked C and C++ file as clang-format-19 makes it with .clang-format.
drifted=""
for file in $(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'); do
  clang-format-19 --dry-run --Werror "$file" >/dev/null 2>&1 || drifted="$drifted $file"
done
if [ -n "$drifted" ]; then
  echo "These files are not formatted; run clang-format-19 -i on them:"
  for file in $drifted; do echo "  $file"; done
  exit 1
fi
echo "formatted: every tracked C and C++ file"
cmake -S . -B build -G Ninja
cmake --build build

# Reproducibility: the same sources in a second build folder give byte-identical executables
# and a byte-identical Windows test suite.
cmake -S . -B build/reproduce -G Ninja -DBOOTSTRAP_BUILD_TESTS=ON >/dev/null
cmake --build build/reproduce --target bootstrap_images windows_suite >/dev/null
for file in bin/bootstrapper.exe bin/bootstrapper-bare.exe windows_suite.zip; do
  cmp "build/$file" "build/reproduce/$file"
  echo "reproducible: $(basename "$file") is byte-identical from two build folders"
done

# Three at a time: the Windows suite's run under Wine (windows_suite_under_wine, in a prefix of its
# own) takes one slot for most of the run, beside two for the other tests. No test is run twice:
# a failure fails the run.
ctest --test-dir build --output-on-failure -j 3
