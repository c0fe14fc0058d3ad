#!/bin/sh
# Builds the bootstrapper with its demo payload and runs it once under Wine from a fresh folder:
# shows what the demo setup received, the bootstrapper's full exit code, and that the work
# directory is gone again. BOOTSTRAP_DEMO_BUILD names the build folder (default build/demo).
set -eu
cd "$(dirname "$0")/.."
./cmake/install-prerequisites.sh

# A build folder of its own, with the default settings, so the image carries the demo payload.
cmake -S . -B "${BOOTSTRAP_DEMO_BUILD:-build/demo}" -G Ninja -DBOOTSTRAP_BUILD_TESTS=ON >/dev/null
build=$(cd "${BOOTSTRAP_DEMO_BUILD:-build/demo}" && pwd)
cmake --build "$build" --target bootstrapper sorrel_demo_runner

"$build/wine-session.sh" start
trap '"$build/wine-session.sh" stop' EXIT

# A fresh folder on the prefix's drive C:, holding nothing but the bootstrapper.
drive_c="$build/wineprefix/drive_c"
folder="$drive_c/sorrel-demo"
rm -rf "$folder"
mkdir -p "$folder"
cp "$build/bin/bootstrapper.exe" "$folder/"
cp "$build/bin/sorrel_demo_runner.exe" "$drive_c/"

echo
printf '%s\n' '== Running C:\sorrel-demo\bootstrapper.exe --demo-switch "two words" =='
(cd "$folder" &&
  "$build/wine-run.sh" 'C:\sorrel_demo_runner.exe' bootstrapper.exe --demo-switch "two words")

echo
printf '%s\n' '== What the demo setup received (C:\sorrel-demo\sorrel-demo-setup.txt) =='
tr -d '\r' <"$folder/sorrel-demo-setup.txt"

echo
printf '%s\n' '== C:\sorrel-demo after the run =='
ls -la "$folder"
if ls -d "$folder"/TQ_* >/dev/null 2>&1; then
  echo "A work directory TQ_XXXXX.tmp was left behind." >&2
  exit 1
fi
echo "No work directory TQ_XXXXX.tmp is left: the bootstrapper removed everything it wrote."
