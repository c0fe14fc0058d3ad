#!/usr/bin/python3
"""Draws the benchmark's chart from the figures that bench/measure.py wrote.

usage: draw_chart.py RESULTS_JSON OUTPUT_PNG

Three panels: run time in the settled state, run time in the primed state (bench/
machine_state.py says what each is), and peak memory, each with the bootstrapper and NSIS side
by side for every pair of the same payload (100 MB and 1 GB archive, setup deflated or
everything stored), and the bootstrapper alone with the 2.5 GB archive, which NSIS cannot
carry: bars at the median, whiskers from min to max. The time panels mark each run's two floors
at their medians (a Wine start, the archive's write by `cp` and `rm` or as the bootstrapper
writes it, setup's start).
Needs Debian's python3-matplotlib (benchmark only), hence /usr/bin/python3.
"""
import json
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as pyplot  # noqa: E402 (the back end is chosen first)

MIB = 1024 * 1024
SIDES = (("bootstrapper", "Sorrel bootstrapper", "#2b6cb0"), ("nsis", "NSIS 3.08", "#c05621"))
# (state, figure key, title, unit)
PANELS = (("settled", "seconds", "Run time, settled (s)", 1.0),
          ("primed", "seconds", "Run time, primed (s)", 1.0),
          ("settled", "peak_bytes", "Peak memory (MiB)", MIB))
BAR_WIDTH = 0.38
FLOORS = (("copy_floor_seconds", "floor with cp and rm", ":"),
          ("floor_seconds", "floor with the bootstrapper's write", "--"))


def rows(state_figures):
    """(label, {side: figures}, floors) per slot: the pairs, then the runs without NSIS."""
    paired = {(pair["size"], pair["form"]) for pair in state_figures["pairs"]}
    floors = {(run["size"], run["form"]): run for run in state_figures["sized_runs"]}
    slots = [("%s\n%s" % (pair["size"], pair["form"]),
              {"bootstrapper": pair["bootstrapper"], "nsis": pair["nsis"]},
              floors[(pair["size"], pair["form"])]) for pair in state_figures["pairs"]]
    slots += [("%s\n%s\n(no NSIS)" % (run["size"], run["form"]),
               {"bootstrapper": run["bootstrapper"]}, run)
              for run in state_figures["sized_runs"] if (run["size"], run["form"]) not in paired]
    return slots


def draw_panel(axis, slots, key, title, unit):
    for index, (side, name, colour) in enumerate(SIDES):
        positions, medians, lower, upper = [], [], [], []
        for slot, (_, sides, _) in enumerate(slots):
            if side not in sides:
                continue
            values = [value / unit for value in sides[side][key]]
            median = statistics.median(values)
            positions.append(slot + (index - 0.5) * BAR_WIDTH)
            medians.append(median)
            lower.append(median - min(values))
            upper.append(max(values) - median)
        axis.bar(positions, medians, BAR_WIDTH, yerr=[lower, upper], capsize=3,
                 color=colour, label=name)
    if key == "seconds":
        for floor_key, name, style in FLOORS:
            for slot, (_, _, run) in enumerate(slots):
                # Across the bootstrapper's bar, the left one of the slot.
                axis.hlines(statistics.median(run[floor_key]), slot - BAR_WIDTH, slot,
                            colors="black", linestyles=style, label=name if slot == 0 else None)
    axis.set_title(title)
    axis.set_xticks(range(len(slots)))
    axis.set_xticklabels([label for label, _, _ in slots], fontsize=7)
    axis.grid(axis="y", alpha=0.3)


def draw(figures, output):
    figure, axes = pyplot.subplots(1, len(PANELS), figsize=(16, 4.8))
    for axis, (state, key, title, unit) in zip(axes, PANELS):
        draw_panel(axis, rows(figures["states"][state]), key, title, unit)
    axes[0].legend(fontsize=7)
    loads = figures["loads"]
    figure.suptitle("Median of %d runs, whiskers min to max; machine load %.1f to %.1f, "
                    "CPU steal %.1f %%" % (figures["runs"], min(loads), max(loads),
                                          100 * figures["cpu_steal_share"]), fontsize=9)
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
