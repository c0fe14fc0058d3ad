#!/bin/sh
# The bootstrapper benchmark: installs what is missing (NSIS and matplotlib too), builds the
# benchmark's images and NSIS installers in a build folder of their own (build-bench/, or
# $BENCH_BUILD_DIR; about 11 GB), and prints the figures against their goals: the run under Wine
# against its floor, the cost of the cabinet form, run time and peak memory beside NSIS at two
# payload sizes, the time per stage, and the peak memory. The printout is also written to
# <build folder>/bench-results.txt, and the chart of the NSIS comparison beside it
# (bench-results.png). How each figure is taken is described in bench/measure.py.
#   ./bench/run.sh [--runs N]      (default: 9 runs per figure)
set -eu
cd "$(dirname "$0")/.."
build_dir=${BENCH_BUILD_DIR:-build-bench}
./cmake/install-prerequisites.sh --bench >/dev/null
mkdir -p "$build_dir"
log="$build_dir/bench-build.log"
if ! { cmake -S bench -B "$build_dir" -G Ninja && cmake --build "$build_dir"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "error: building the benchmark failed (log: $log)" >&2
  exit 1
fi
python3 bench/measure.py "$build_dir" "$@"
# Debian's interpreter, which has Debian's matplotlib.
/usr/bin/python3 bench/draw_chart.py "$build_dir/bench-results.json" "$build_dir/bench-results.png"
echo "chart: $build_dir/bench-results.png"
