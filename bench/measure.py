#!/usr/bin/env python3
"""Measures the bootstrapper under Wine beside NSIS and prints its figures against their goals.

Run by bench/run.sh, which builds what this needs; usage: measure.py BUILD_DIR [--runs N].
The printout is also written to BUILD_DIR/bench-results.txt, and the figures, for the chart that
bench/draw_chart.py draws beside it, to BUILD_DIR/bench-results.json.

Time. Every time is the wall-clock time of one command, from its start to its exit, taken with
a monotonic clock; each figure is the median of N runs. The runs are taken in rounds, one of
each command per round, so that a change in the machine's load touches all of them alike and
the ratios compare figures of the same run of this script. Wine programs are started through
the build's wine-run.sh (its own prefix, WINEDEBUG=-all,err+all, WINEDLLOVERRIDES="mscoree,mshtml=")
while this script keeps the prefix's wineserver running (wine-session.sh start), so no run pays
for starting the server. One warm-up round before the measured ones fills the page cache.
  - run, cabinet setup: the bootstrapper with the 100,257,199-byte archive ("B7") and the
    setup cabinet ("BL"): it writes both, expands setup.exe, starts it, waits, cleans up.
  - floor: what such a run cannot go below: one Wine start of a no-op program, plus `cp` of
    the same archive bytes to a new file on the same file system, plus one start of the same
    setup program on its own. Goal: the run within 1.25 times the floor. For reference the
    script also times `rm` of that copy: the bootstrapper deletes its archive within its run.
  - the floors at every size: the same sum with the archive of 100 MB, 1 GB and 2.5 GB
    (2,506,429,975 bytes, past 2^31), once with `cp` of it and once with the write the design
    of the bootstrapper itself sets: bench/programs/mapped_write.c, a program of this machine
    that writes the archive to a new file from a read-only private mapping of it in 8 MiB
    pieces (what the bootstrapper does from its mapped image under Wine; on Linux it costs
    more than `cp`, which reads into a buffer). Every run at that size is printed against both
    floors, the ratio taken round by round (min / median / max), with its peak memory. The
    2.5 GB image carries setup plain; NSIS cannot carry such an archive, so it has no NSIS
    run to compare with.
  - cost of the cabinet form: the run with the cabinet setup minus the run with the same setup
    plain ("BN"), paired round by round, against `cabextract` of the same cabinet.
  - the run log: the run with the cabinet setup again, with SORREL_BOOTSTRAP_LOG naming a new
    file in the root of the Wine prefix's drive C:, beside the same run without it, paired
    round by round; the log is
    checked to hold the run's end line and deleted after each run. Both runs are started
    through bench/programs/unelevated_start.cpp with the user's unelevated token: Wine starts
    every process with the full token of a user whom UAC splits, and a run elevated through
    UAC writes no log.

NSIS. The same archive and setup program in a silent NSIS installer (bench/programs/
nsis_installer.nsi, NSIS's defaults, its CRC check at start included) that writes them into a
folder beside itself, runs setup with the archive's path and its own arguments, waits and
deletes them: everything stored, paired with the bootstrapper that carries setup plain, and
deflated (setup deflated, the incompressible archive stored), paired with the bootstrapper that
carries setup as an MSZIP cabinet; at the 100 MB and at the 1 GB archive. Each pair runs in the
same round, one after the other, the order swapped from round to round; a ratio is
bootstrapper/NSIS within one round, and min, median and max are taken over the rounds. CPU
steal (the time the machine's hypervisor gave to others, from /proc/stat) over the whole
measurement is printed beside the figures: on a shared machine it moves absolute times.

Stages. One run of the stage-timing image (the cabinet-setup bootstrapper with the driver's
stage marks compiled in; no shipped image has them), after one run that warms the page cache,
gives the time from each stage boundary to the next, from the Wine start to the process exit:
where a regression lies.

Peak memory. The figure is VmHWM from /proc/<pid>/status: the kernel's high-water mark of the
process's resident set, kept for the whole life of the process, so no sampling can miss the
peak. Under Wine a Windows process is one Unix process: the PID of the command started here is
the bootstrapper itself, since wine-run.sh, wine and the Wine loader each replace themselves
with exec (the script checks that /proc/<pid>/cmdline names the executable). VmHWM can only be
read while the process lives, so these runs pass "--bench-hold=<marker>" to the bootstrapper,
which hands its own arguments on to setup; the setup stand-in then creates the marker file and
sleeps a second before it exits. When the marker appears the payload has been written, the
cabinet expanded, the working set trimmed and setup started: the script reads VmHWM then, and
again until the process is gone, and keeps the last value read (VmHWM never decreases). The
setup child is a Unix process of its own and is not counted. The baseline is the no-op program
given the same switch (it creates the marker itself and sleeps). The breakdown printed beside
the peak (RssAnon: private memory; RssFile: file pages mapped into the process; the resident
part of the bootstrapper's own image mapping, from /proc/<pid>/smaps) is read at the marker.
Goals: the same peak at both payload sizes, within 2 MiB of the no-op program; at or below
NSIS's peak in the same run.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ARCHIVE_BYTES = 100257199
HUGE_IMAGE = "bench_huge_plain_setup"
UNELEVATED_START = "bench_unelevated_start"
# The run log's file, in the root of the Wine prefix's drive C: (the log refuses a path through
# Wine's Z: drive, whose root folder Wine cannot open as the log's folder walk asks).
LOG_NAME = "bench-run.log"
MIB = 1024 * 1024
RUN_GOAL_RATIO = 1.25
MEMORY_GOAL_BYTES = 2 * MIB
MARKER_TIMEOUT_SECONDS = 120
RESULTS_FORMAT = 1
# Folders that a run writes beside the program and must have removed again.
WORK_DIRECTORY_PREFIXES = ("TQ_", "NS_WORK")
STAGE_MARKS_VARIABLE = "SORREL_BENCH_STAGE_MARKS"
# FILETIME counts 100 ns units from 1601; Unix time counts seconds from 1970.
FILETIME_UNITS_PER_SECOND = 10 ** 7
FILETIME_UNIX_EPOCH_SECONDS = 11644473600


class Pair:
    """One comparison: the bootstrapper and the NSIS installer with the same payload."""

    def __init__(self, size, form, ours, nsis):
        self.size = size
        self.form = form
        self.ours = ours
        self.nsis = nsis


PAIRS = (
    Pair("100 MB", "setup deflated", "bench_cabinet_setup", "bench_nsis_deflated"),
    Pair("100 MB", "all stored", "bench_plain_setup", "bench_nsis_stored"),
    Pair("1 GB", "setup deflated", "bench_large_archive", "bench_nsis_large_deflated"),
    Pair("1 GB", "all stored", "bench_large_plain_setup", "bench_nsis_large_stored"),
)

# The archive sizes and their files in the payload folder.
SIZES = (("100 MB", "archive-100m.7z"), ("1 GB", "archive-1g.7z"), ("2.5 GB", "archive-2500m.7z"))


class SizedRun:
    """A bootstrapper run at one archive size, put against the floors at that size."""

    def __init__(self, size, form, program):
        self.size = size
        self.form = form
        self.program = program


SIZED_RUNS = tuple(SizedRun(pair.size, pair.form, pair.ours) for pair in PAIRS) + (
    SizedRun("2.5 GB", "all stored", HUGE_IMAGE),)


class Bench:
    def __init__(self, build_dir):
        self.build_dir = os.path.abspath(build_dir)
        self.bin_dir = os.path.join(self.build_dir, "bin")
        self.payload_dir = os.path.join(self.build_dir, "bench-payload")
        self.work_dir = os.path.join(self.build_dir, "bench-work")
        self.wine_run = os.path.join(self.build_dir, "wine-run.sh")
        self.wine_session = os.path.join(self.build_dir, "wine-session.sh")
        self.archive = os.path.join(self.payload_dir, "archive-100m.7z")
        self.cabinet = os.path.join(self.payload_dir, "setup.cab")
        self.mapped_write = os.path.join(self.build_dir, "host", "mapped_write")

    def archive_of(self, size):
        return os.path.join(self.payload_dir, dict(SIZES)[size])

    def program(self, name):
        return os.path.join(self.bin_dir, name + ".exe")

    def wine_command(self, name, *arguments):
        return [self.wine_run, self.program(name), *arguments]


class Report:
    """The printout: printed as it grows and kept for the results file."""

    def __init__(self):
        self.lines = []

    def line(self, text=""):
        print(text, flush=True)
        self.lines.append(text)


def fail(message):
    print("error: " + message, file=sys.stderr)
    sys.exit(1)


def timed(command, env=None):
    """Seconds from the start of the command to its exit; the command must end with 0. Its
    error output goes to a file, not a pipe: a process that it starts and that outlives it
    (Wine's explorer.exe /desktop, which the first program to use a window starts, and which
    stays about a second after the last one ends) would hold a pipe open, and its life would
    be counted as the command's."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        completed = subprocess.run(command, stdin=subprocess.DEVNULL, env=env,
                                   stdout=subprocess.DEVNULL, stderr=errors)
        elapsed = time.perf_counter() - start
        if completed.returncode != 0:
            errors.seek(0)
            fail("%s ended with %d: %s" % (" ".join(command), completed.returncode,
                                           errors.read().decode(errors="replace").strip()))
    return elapsed


def work_directories_left(bench):
    return [name for name in os.listdir(bench.bin_dir)
            if name.startswith(WORK_DIRECTORY_PREFIXES)]


def fail_on_leftovers(bench, name):
    left = work_directories_left(bench)
    if left:
        fail("%s left its work directory behind: %s" % (name, ", ".join(left)))


def timed_installer(bench, name, env=None):
    elapsed = timed(bench.wine_command(name), env)
    fail_on_leftovers(bench, name)
    return elapsed


def timed_copy_and_removal(bench, archive):
    """Seconds of `cp` of the archive to a new file, and of `rm` of that copy."""
    destination = os.path.join(bench.work_dir, "archive-copy.7z")
    copy = timed(["cp", archive, destination])
    removal = timed(["rm", destination])
    return copy, removal


def timed_mapped_write(bench, archive):
    """Seconds of the write of the archive to a new file from a mapping of it; the file is
    removed again."""
    destination = os.path.join(bench.work_dir, "archive-mapped.7z")
    elapsed = timed([bench.mapped_write, archive, destination])
    written = os.path.getsize(destination)
    os.remove(destination)
    if written != os.path.getsize(archive):
        fail("mapped_write wrote %d of the %d bytes of %s"
             % (written, os.path.getsize(archive), archive))
    return elapsed


def copy_key(size):
    return "copy " + size


def mapped_key(size):
    return "mapped write " + size


def timed_unelevated_run(bench, name, env=None):
    """The run of the named bootstrapper started with the user's unelevated token."""
    elapsed = timed(bench.wine_command(UNELEVATED_START, windows_path(bench.program(name))), env)
    fail_on_leftovers(bench, name)
    return elapsed


def timed_logged_run(bench, name):
    """The run of the named bootstrapper with the run log on, into a new file, started with the
    user's unelevated token (a run elevated through UAC writes no log)."""
    log = os.path.join(bench.build_dir, "wineprefix", "drive_c", LOG_NAME)
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, SORREL_BOOTSTRAP_LOG="C:\\" + LOG_NAME)
    elapsed = timed_unelevated_run(bench, name, env)
    with open(log, "rb") as logged:
        lines = logged.read().decode("utf-8").splitlines()
    if not lines or " end: exit code 0" not in lines[-1]:
        fail("the run log of %s holds no end line" % name)
    os.remove(log)
    return elapsed


def timed_cabextract(bench):
    destination = tempfile.mkdtemp(dir=bench.work_dir, prefix="cabextract-")
    elapsed = timed(["cabextract", "-q", "-d", destination, bench.cabinet])
    shutil.rmtree(destination)
    return elapsed


def paired_order(round_index):
    """The installers of every pair, the bootstrapper first in even rounds, NSIS in odd ones."""
    names = []
    for pair in PAIRS:
        names.extend((pair.ours, pair.nsis) if round_index % 2 == 0 else (pair.nsis, pair.ours))
    return names


def one_round(bench, round_index):
    """One run of each timed command: the floor's parts, then the pairs, then the run with the
    run log on."""
    figures = {"noop": timed(bench.wine_command("bench_noop")),
               "setup": timed(bench.wine_command("bench_setup"))}
    for size, _ in SIZES:
        figures[copy_key(size)], removal = timed_copy_and_removal(bench, bench.archive_of(size))
        figures.setdefault("removal", removal)
        figures[mapped_key(size)] = timed_mapped_write(bench, bench.archive_of(size))
    figures["copy"] = figures[copy_key(SIZES[0][0])]
    figures["cabextract"] = timed_cabextract(bench)
    for name in paired_order(round_index):
        figures[name] = timed_installer(bench, name)
    figures[HUGE_IMAGE] = timed_installer(bench, HUGE_IMAGE)
    figures["unlogged_run"] = timed_unelevated_run(bench, "bench_cabinet_setup")
    figures["logged_run"] = timed_logged_run(bench, "bench_cabinet_setup")
    return figures


def measure_times(bench, runs):
    one_round(bench, 0)  # warm-up, not counted
    samples = {}
    for round_index in range(runs):
        for name, seconds in one_round(bench, round_index).items():
            samples.setdefault(name, []).append(seconds)
    return samples


def windows_path(unix_path):
    """The path through Wine's Z: drive, which maps the Unix root."""
    return "Z:" + unix_path.replace("/", "\\")


def read_status(pid):
    """The memory lines of /proc/<pid>/status in bytes, or None once the process is gone."""
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmHWM", "RssAnon", "RssFile"):
                    fields[key] = int(value.split()[0]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        return None
    return fields if "VmHWM" in fields else None  # a zombie has no memory lines


def image_resident_bytes(pid, image_path):
    """Resident bytes of the mappings of the process's own executable file."""
    total = 0
    current = None
    try:
        with open("/proc/%d/smaps" % pid) as smaps:
            for line in smaps:
                first = line.split(None, 5)
                if first and "-" in first[0] and len(first) >= 5:
                    current = first[5].strip() if len(first) == 6 else ""
                elif line.startswith("Rss:") and current == image_path:
                    total += int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        return None
    return total


def held_run_memory(bench, name, round_index):
    """Peak and breakdown of one run of the program, held alive by the marker protocol."""
    marker = os.path.join(bench.work_dir, "held-%s-%d" % (name, round_index))
    if os.path.exists(marker):
        os.unlink(marker)
    process = subprocess.Popen(bench.wine_command(name, "--bench-hold=" + windows_path(marker)),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + MARKER_TIMEOUT_SECONDS
    while not os.path.exists(marker):
        if process.poll() is not None:
            fail("%s ended with %d before its setup started" % (name, process.returncode))
        if time.monotonic() > deadline:
            process.kill()
            fail("%s did not start its setup in %d s" % (name, MARKER_TIMEOUT_SECONDS))
        time.sleep(0.002)
    with open("/proc/%d/cmdline" % process.pid, "rb") as cmdline:
        if (name + ".exe").encode() not in cmdline.read():
            fail("PID %d is not %s; cannot read its memory" % (process.pid, name))
    at_marker = read_status(process.pid)
    image = image_resident_bytes(process.pid, os.path.realpath(bench.program(name)))
    if at_marker is None or image is None:
        fail("%s ended before its memory could be read" % name)
    peak = at_marker["VmHWM"]
    while process.poll() is None:
        later = read_status(process.pid)
        if later is not None:
            peak = max(peak, later["VmHWM"])
        time.sleep(0.01)
    if process.returncode != 0:
        fail("%s ended with %d" % (name, process.returncode))
    os.unlink(marker)
    fail_on_leftovers(bench, name)
    return {"peak": peak, "anon": at_marker["RssAnon"], "file": at_marker["RssFile"],
            "image": image}


def measure_memory(bench, runs):
    samples = {}
    for round_index in range(runs):
        for name in ["bench_noop"] + paired_order(round_index) + [HUGE_IMAGE]:
            samples.setdefault(name, []).append(held_run_memory(bench, name, round_index))
    return samples


def stage_times(bench):
    """One run of the stage-timing image, after one that warms the page cache for it: (boundary,
    seconds since the one before) from the Wine start to the process exit."""
    one_stage_timing_run(bench)
    return one_stage_timing_run(bench)


def one_stage_timing_run(bench):
    marks_path = os.path.join(bench.work_dir, "stage-marks.txt")
    if os.path.exists(marks_path):
        os.unlink(marks_path)
    environment = dict(os.environ)
    environment[STAGE_MARKS_VARIABLE] = windows_path(marks_path)
    started = time.time()
    completed = subprocess.run(bench.wine_command("bench_stage_timing"), env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    ended = time.time()
    if completed.returncode != 0:
        fail("bench_stage_timing ended with %d" % completed.returncode)
    fail_on_leftovers(bench, "bench_stage_timing")
    marks = []
    with open(marks_path) as lines:
        for line in lines:
            units, _, boundary = line.rstrip("\n").partition(" ")
            seconds = int(units) / FILETIME_UNITS_PER_SECOND - FILETIME_UNIX_EPOCH_SECONDS
            marks.append((boundary, seconds))
    os.unlink(marks_path)
    stages = []
    previous = started
    for boundary, seconds in marks + [("process ended", ended)]:
        stages.append((boundary, seconds - previous))
        previous = seconds
    return stages


def cpu_times():
    """The machine's CPU time so far from the first line of /proc/stat, in clock ticks:
    (all, steal)."""
    with open("/proc/stat") as stat:
        fields = [int(field) for field in stat.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal guest guest_nice; guest time is already
    # inside user and nice.
    return sum(fields[:8]), fields[7]


def milliseconds(seconds):
    return "%7.1f ms" % (seconds * 1000)


def mebibytes(count):
    return "%7.1f MiB" % (count / MIB)


def verdict(met):
    return "met" if met else "NOT met"


def spread(values, form):
    """min / median / max of the values in the given form."""
    return " / ".join(form(value).strip() for value in
                      (min(values), statistics.median(values), max(values)))


def ratio_form(value):
    return "%.2f" % value


def print_times(report, samples, runs):
    median = {name: statistics.median(values) for name, values in samples.items()}
    floor = median["noop"] + median["copy"] + median["setup"]
    ratio = median["bench_cabinet_setup"] / floor
    differences = [cabinet - plain for cabinet, plain
                   in zip(samples["bench_cabinet_setup"], samples["bench_plain_setup"])]
    cabinet_cost = statistics.median(differences)
    report.line("Time under Wine, median of %d runs (persistent wineserver)" % runs)
    report.line("  no-op program, Wine start          %s" % milliseconds(median["noop"]))
    report.line("  cp of the %d-byte archive   %s"
                % (ARCHIVE_BYTES, milliseconds(median["copy"])))
    report.line("  setup program on its own           %s" % milliseconds(median["setup"]))
    report.line("  floor (sum of the three)           %s" % milliseconds(floor))
    report.line("  (for reference: rm of the copy     %s; the bootstrapper deletes its archive "
                "within its run)" % milliseconds(median["removal"]))
    report.line("  bootstrapper run, cabinet setup    %s   = %.2f x floor (goal: at most %.2f x; "
                "%s)" % (milliseconds(median["bench_cabinet_setup"]), ratio, RUN_GOAL_RATIO,
                         verdict(ratio <= RUN_GOAL_RATIO)))
    report.line("  bootstrapper run, plain setup      %s   = %.2f x floor"
                % (milliseconds(median["bench_plain_setup"]),
                   median["bench_plain_setup"] / floor))
    report.line("Cost of the cabinet form")
    report.line("  run with cabinet minus run plain   %s   (median of the %d paired differences)"
                % (milliseconds(cabinet_cost), runs))
    report.line("  cabextract of the same cabinet     %s   = %.1f x cabextract"
                % (milliseconds(median["cabextract"]), cabinet_cost / median["cabextract"]))
    log_costs = [logged - plain for logged, plain
                 in zip(samples["logged_run"], samples["unlogged_run"])]
    report.line("The run log (SORREL_BOOTSTRAP_LOG), both runs started with the user's "
                "unelevated token")
    report.line("  run, cabinet setup, log off        %s" % milliseconds(median["unlogged_run"]))
    report.line("  run, cabinet setup, log on         %s" % milliseconds(median["logged_run"]))
    report.line("  log on minus log off               %s   (median of the %d paired differences)"
                % (milliseconds(statistics.median(log_costs)), runs))


def paired_ratios(ours, nsis):
    return [mine / theirs for mine, theirs in zip(ours, nsis)]


def print_pairs(report, title, ours_of, nsis_of, form):
    """The pairs' figures: min / median / max of each side and of the per-round ratios."""
    report.line(title)
    for pair in PAIRS:
        ours, nsis = ours_of(pair), nsis_of(pair)
        report.line("  %-6s %-15s bootstrapper %s   NSIS %s   bootstrapper/NSIS %s"
                    % (pair.size, pair.form, spread(ours, form), spread(nsis, form),
                       spread(paired_ratios(ours, nsis), ratio_form)))


def floor_seconds(samples, size, write_key):
    """The floor at the size, round by round: a Wine start, the archive's write, setup's start."""
    return [noop + write + setup for noop, write, setup
            in zip(samples["noop"], samples[write_key(size)], samples["setup"])]


def print_floors(report, times, memory, runs):
    """Every run at every size against its two floors, ratios round by round, with its peak."""
    report.line("The run against its floors at every size, min / median / max of %d runs" % runs)
    for size, _ in SIZES:
        report.line("  %-6s cp of the archive %s   write from a mapping (8 MiB pieces) %s"
                    % (size, spread(times[copy_key(size)], milliseconds),
                       spread(times[mapped_key(size)], milliseconds)))
    for run in SIZED_RUNS:
        seconds = times[run.program]
        peaks = [sample["peak"] for sample in memory[run.program]]
        by_copy = paired_ratios(seconds, floor_seconds(times, run.size, copy_key))
        by_mapping = paired_ratios(seconds, floor_seconds(times, run.size, mapped_key))
        report.line("  %-6s %-15s run %s   x cp floor %s   x mapped-write floor %s   peak %s"
                    % (run.size, run.form, milliseconds(statistics.median(seconds)).strip(),
                       spread(by_copy, ratio_form), spread(by_mapping, ratio_form),
                       mebibytes(statistics.median(peaks)).strip()))


def print_memory(report, samples, runs):
    def values(name, key):
        return [sample[key] for sample in samples[name]]

    def median_of(name, key):
        return statistics.median(values(name, key))

    noop = median_of("bench_noop", "peak")
    report.line("Peak resident memory (VmHWM) of the process, median of %d runs" % runs)
    report.line("  no-op program                      %s" % mebibytes(noop))
    peaks = []
    for name, label in (("bench_cabinet_setup", "100 MB archive"),
                        ("bench_large_archive", "1 GB archive  "),
                        (HUGE_IMAGE, "2.5 GB archive")):
        peak = median_of(name, "peak")
        peaks.append(peak)
        report.line("  bootstrapper, %s       %s   = no-op + %s   (private %s, file pages %s, "
                    "of them own image %s)"
                    % (label, mebibytes(peak), mebibytes(peak - noop).strip(),
                       mebibytes(median_of(name, "anon")).strip(),
                       mebibytes(median_of(name, "file")).strip(),
                       mebibytes(median_of(name, "image")).strip()))
    apart = max(peaks) - min(peaks)
    above = max(peaks) - noop
    met = apart <= MEMORY_GOAL_BYTES and above <= MEMORY_GOAL_BYTES
    report.line("  goal: the same at every size and within 2 MiB of the no-op program: %s "
                "(apart by %s, above the no-op by up to %s)"
                % (verdict(met), mebibytes(apart).strip(), mebibytes(above).strip()))
    below_nsis = all(median_of(pair.ours, "peak") <= median_of(pair.nsis, "peak")
                     for pair in PAIRS)
    report.line("  goal: at or below NSIS's peak with the same payload, every pair: %s"
                % verdict(below_nsis))


def print_stages(report, stages):
    report.line("Time per stage, one run of the stage-timing image (100 MB archive, cabinet "
                "setup), each up to the boundary named")
    for boundary, seconds in stages:
        report.line("  %-28s %s" % (boundary, milliseconds(seconds)))
    report.line("  %-28s %s" % ("whole run", milliseconds(sum(seconds for _, seconds in stages))))


def results(runs, times, memory, stages, steal_share):
    """The figures in the results file's form: seconds and bytes, every run."""
    def side(name):
        return {"program": name, "seconds": times[name],
                "peak_bytes": [sample["peak"] for sample in memory[name]]}

    return {"format": RESULTS_FORMAT, "runs": runs, "cpu_steal_share": steal_share,
            "noop_peak_bytes": [sample["peak"] for sample in memory["bench_noop"]],
            "pairs": [{"size": pair.size, "form": pair.form, "bootstrapper": side(pair.ours),
                       "nsis": side(pair.nsis)} for pair in PAIRS],
            "sized_runs": [{"size": run.size, "form": run.form, "bootstrapper": side(run.program),
                            "copy_floor_seconds": floor_seconds(times, run.size, copy_key),
                            "mapped_floor_seconds": floor_seconds(times, run.size, mapped_key)}
                           for run in SIZED_RUNS],
            "stages": [{"boundary": boundary, "seconds": seconds}
                       for boundary, seconds in stages]}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=9)
    arguments = parser.parse_args(argv)
    bench = Bench(arguments.build_dir)
    os.makedirs(bench.work_dir, exist_ok=True)
    for leftover in work_directories_left(bench):
        shutil.rmtree(os.path.join(bench.bin_dir, leftover))
    # A wineserver left over from an interrupted run of this build folder would make the start
    # fail; the prefix is this build folder's own.
    subprocess.run([bench.wine_session, "stop"], check=False)
    subprocess.run([bench.wine_session, "start"], check=True)
    load_at_start = os.getloadavg()[0]
    cpu_at_start = cpu_times()
    try:
        times = measure_times(bench, arguments.runs)
        stages = stage_times(bench)
        memory = measure_memory(bench, arguments.runs)
    finally:
        subprocess.run([bench.wine_session, "stop"], check=False)
    cpu_at_end = cpu_times()
    all_ticks = cpu_at_end[0] - cpu_at_start[0]
    steal_ticks = cpu_at_end[1] - cpu_at_start[1]
    steal_share = steal_ticks / all_ticks if all_ticks else 0.0
    ticks_per_second = os.sysconf("SC_CLK_TCK")

    report = Report()
    report.line("Machine load (1-minute average) %.2f at the start, %.2f at the end; other work "
                "on the machine widens the spread of the figures"
                % (load_at_start, os.getloadavg()[0]))
    report.line("CPU steal over the measurement: %.1f %% of the machine's CPU time (%.1f s of "
                "%.1f s on %d CPUs)" % (100 * steal_share, steal_ticks / ticks_per_second,
                                        all_ticks / ticks_per_second, os.cpu_count()))
    print_times(report, times, arguments.runs)
    print_pairs(report, "Run time beside NSIS, min / median / max of %d runs" % arguments.runs,
                lambda pair: times[pair.ours], lambda pair: times[pair.nsis], milliseconds)
    print_stages(report, stages)
    print_floors(report, times, memory, arguments.runs)
    print_memory(report, memory, arguments.runs)
    print_pairs(report, "Peak memory beside NSIS, min / median / max of %d runs" % arguments.runs,
                lambda pair: [sample["peak"] for sample in memory[pair.ours]],
                lambda pair: [sample["peak"] for sample in memory[pair.nsis]], mebibytes)

    with open(os.path.join(bench.build_dir, "bench-results.txt"), "w") as text:
        text.write("\n".join(report.lines) + "\n")
    with open(os.path.join(bench.build_dir, "bench-results.json"), "w") as figures:
        json.dump(results(arguments.runs, times, memory, stages, steal_share), figures,
                  indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
