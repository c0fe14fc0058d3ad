#!/bin/sh
# The bootstrapper benchmark: installs what is missing, builds the benchmark's images in a build
# folder of their own (build-bench/, or $BENCH_BUILD_DIR), and prints the figures against their
# goals: the run under Wine against its floor, the cost of the cabinet form, and the peak memory
# at two payload sizes. How each figure is taken is described in bench/measure.py.
#   ./bench/run.sh [--runs N]      (default: 7 runs per figure)
set -eu
cd "$(dirname "$0")/.."
build_dir=${BENCH_BUILD_DIR:-build-bench}
./cmake/install-prerequisites.sh >/dev/null
cmake -S bench -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" >/dev/null
exec python3 bench/measure.py "$build_dir" "$@"
