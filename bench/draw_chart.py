#!/usr/bin/python3
"""Draws the benchmark's chart from the figures that bench/measure.py wrote.

usage: draw_chart.py RESULTS_JSON OUTPUT_PNG

Two panels, run time and peak memory, each with the bootstrapper and NSIS side by side for
every pair of the same payload (100 MB and 1 GB archive, setup deflated or everything stored):
bars at the median, whiskers from min to max. Needs Debian's python3-matplotlib (benchmark
only), hence /usr/bin/python3.
"""
import json
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as pyplot  # noqa: E402 (the back end is chosen first)

MIB = 1024 * 1024
SIDES = (("bootstrapper", "Sorrel bootstrapper", "#2b6cb0"), ("nsis", "NSIS 3.08", "#c05621"))
PANELS = (("seconds", "Run time under Wine (s)", 1.0), ("peak_bytes", "Peak memory (MiB)", MIB))
BAR_WIDTH = 0.38


def draw(figures, output):
    pairs = figures["pairs"]
    labels = ["%s\n%s" % (pair["size"], pair["form"]) for pair in pairs]
    figure, axes = pyplot.subplots(1, len(PANELS), figsize=(10, 4.2))
    for axis, (key, title, unit) in zip(axes, PANELS):
        for index, (side, name, colour) in enumerate(SIDES):
            medians, lower, upper = [], [], []
            for pair in pairs:
                values = [value / unit for value in pair[side][key]]
                median = statistics.median(values)
                medians.append(median)
                lower.append(median - min(values))
                upper.append(max(values) - median)
            positions = [slot + (index - 0.5) * BAR_WIDTH for slot in range(len(pairs))]
            axis.bar(positions, medians, BAR_WIDTH, yerr=[lower, upper], capsize=3,
                     color=colour, label=name)
        axis.set_title(title)
        axis.set_xticks(range(len(pairs)))
        axis.set_xticklabels(labels, fontsize=8)
        axis.grid(axis="y", alpha=0.3)
    axes[0].legend(fontsize=8)
    figure.suptitle("Median of %d runs, whiskers min to max; CPU steal %.1f %%"
                    % (figures["runs"], 100 * figures["cpu_steal_share"]), fontsize=9)
    figure.tight_layout()
    figure.savefig(output, dpi=80)


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    with open(argv[0]) as results:
        draw(json.load(results), argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
