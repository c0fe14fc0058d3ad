#!/bin/sh
# The bootstrapper benchmark: installs what is missing (NSIS and matplotlib too), builds the
# benchmark's images and NSIS installers in a build folder of their own (build-bench/, or
# $BENCH_BUILD_DIR; about 11 GB), and prints the figures against their goals, each timed
# command once from settled and once from primed free memory: the run under Wine against its
# floors and the physical limit, the fixed cost by stage, the cold-cache runs, the cost of the
# cabinet form and of the run log, run time and peak memory beside NSIS at two payload sizes,
# and the peak memory, with the machine's load and the settings that decide the figures. The
# printout is also written to <build folder>/bench-results.txt, and the chart of the NSIS
# comparison beside it (bench-results.png). How each figure is taken is described in
# bench/measure.py and bench/machine_state.py.
#   ./bench/run.sh [--runs N] [--sizes SIZE ...]   (default: 9 runs per figure, every size)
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
