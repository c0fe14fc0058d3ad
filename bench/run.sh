#!/bin/sh
# The bootstrapper benchmark: installs what is missing, builds the benchmark's images in a build
# folder of their own (build-bench/, or $BENCH_BUILD_DIR; about 5 GB), and prints the figures
# against their goals: the run under Wine against its floor, the cost of the cabinet form, and
# the peak memory at two payload sizes. How each figure is taken is described in
# bench/measure.py.
#   ./bench/run.sh [--runs N]      (default: 7 runs per figure)
set -eu
cd "$(dirname "$0")/.."
build_dir=${BENCH_BUILD_DIR:-build-bench}
./cmake/install-prerequisites.sh >/dev/null
mkdir -p "$build_dir"
log="$build_dir/bench-build.log"
if ! { cmake -S bench -B "$build_dir" -G Ninja && cmake --build "$build_dir"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "error: building the benchmark failed (log: $log)" >&2
  exit 1
fi
exec python3 bench/measure.py "$build_dir" "$@"
