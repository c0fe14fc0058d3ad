#!/usr/bin/env python3
"""Measures the bootstrapper under Wine beside its floors and NSIS, and prints its figures
against their goals.

Run by bench/run.sh, which builds what this needs; usage:
  measure.py BUILD_DIR [--runs N] [--sizes SIZE ...]
--sizes keeps only the commands of those archive sizes ("100MB", "1GB", "2.5GB"; default all),
for a quick check of the benchmark itself. The printout is also written to
BUILD_DIR/bench-results.txt, its figures table as docs/benchmarks.md shows it to
BUILD_DIR/bench-results.md, and the figures, for the chart that bench/draw_chart.py draws
beside it, to BUILD_DIR/bench-results.json.

Time. Every time is the wall-clock time of one command, from its start to its exit, taken with
a monotonic clock; each figure is the median of N runs. Every timed command starts from a state
of free memory set just before it, once "settled" and once "primed" (bench/machine_state.py says
what each is and why it matters on a virtual machine), and each state has its own figures. The
runs are taken in rounds, one of each command in each state per round, so that a change in the
machine's load touches all of them alike and the ratios compare figures of the same round.
Beside each time the block device under the build folder tells how many bytes it wrote during
the command (the device's count: other processes' writes are in it too; the sync before each
command leaves little of theirs pending). Wine programs are started through the build's
wine-run.sh (its own prefix, WINEDEBUG=-all,err+all, WINEDLLOVERRIDES="mscoree,mshtml=") while
this script keeps the prefix's wineserver running (wine-session.sh start), so no run pays for
starting the server. One warm-up round before the measured ones fills the page cache; how much
of each bootstrapper image the page cache held at its start is printed (fincore), since on a
shared machine other work may evict it.
  - the floor of a run: what such a run cannot go below: one Wine start of a no-op program,
    plus the archive's write, plus one start of the same setup program on its own. The write is
    taken two ways: `cp` of the archive to a new file and `rm` of it, and bench/programs/
    floor_write.c, which writes it as the bootstrapper does under Wine (from a read-only private
    mapping, to a file created new, in 8 MiB pieces with a read of every page of a piece before
    its write(2), the file deleted after). Goal: the run with the cabinet setup at 100 MB within
    1.25 times the floor with that write.
  - the physical limit: one memcpy of 1 GiB between two blocks already faulted in, and what it
    costs to fault in 1 GiB of new memory in each state.
  - every run at every size: the bootstrappers with the archive of 100 MB, 1 GB and 2.5 GB
    (2,506,429,975 bytes, past 2^31; that image carries setup plain and has no NSIS run to
    compare with, since NSIS cannot carry such an archive) against both floors at that size,
    the ratio taken round by round (min / median / max).
  - cold cache: the 100 MB and 1 GB runs again, with the image evicted from the page cache
    first (posix_fadvise DONTNEED; fincore shows what stayed), as the first run after a
    download; beside them the floor's write with its source evicted.
  - cost of the cabinet form: the run with the cabinet setup minus the run with the same setup
    plain ("BN"), paired round by round, against `cabextract` of the same cabinet.
  - the run log: the run with the cabinet setup again, with SORREL_BOOTSTRAP_LOG naming a new
    file in the root of the Wine prefix's drive C:, beside the same run without it, paired
    round by round; the log is checked to hold the run's end line and deleted after each run.
    Both runs are started through bench/programs/unelevated_start.cpp with the user's
    unelevated token: Wine starts every process with the full token of a user whom UAC splits,
    and a run elevated through UAC writes no log.
  - stages: the stage-timing image (the cabinet-setup bootstrapper at 100 MB with the driver's
    stage marks compiled in; no shipped image has them) in every round, the time from each
    stage boundary to the next, from the Wine start to the process exit, beside the floor's
    parts: where the run's fixed cost lies.

NSIS. The same archive and setup program in a silent NSIS installer (bench/programs/
nsis_installer.nsi, NSIS's defaults, its CRC check at start included) that writes them into a
folder beside itself, runs setup with the archive's path and its own arguments, waits and
deletes them: everything stored, paired with the bootstrapper that carries setup plain, and
deflated (setup deflated, the incompressible archive stored), paired with the bootstrapper that
carries setup as an MSZIP cabinet; at the 100 MB and at the 1 GB archive. Each pair runs in the
same round, one after the other, the order swapped from round to round; a ratio is
bootstrapper/NSIS within one round, and min, median and max are taken over the rounds. The
machine's load (the 1-minute average at the start of every round) and CPU steal (the time the
machine's hypervisor gave to others, from /proc/stat) over the whole measurement are printed
beside the figures: on a shared machine they move absolute times.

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
Goals: within 0.5 MiB of NSIS's peak with the same payload, every pair; flat to 2.5 GB: the
peaks at every size within 0.5 MiB of each other.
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

import machine_state
from machine_state import GIB, MIB, STATES

ARCHIVE_BYTES = 100257199
HUGE_IMAGE = "bench_huge_plain_setup"
UNELEVATED_START = "bench_unelevated_start"
STAGE_TIMING_IMAGE = "bench_stage_timing"
# The run log's file, in the root of the Wine prefix's drive C: (the log refuses a path through
# Wine's Z: drive, whose root folder Wine cannot open as the log's folder walk asks).
LOG_NAME = "bench-run.log"
RUN_GOAL_RATIO = 1.25
MEMORY_GOAL_BYTES = MIB // 2
MARKER_TIMEOUT_SECONDS = 120
RESULTS_FORMAT = 2
# Folders that a run writes beside the program and must have removed again.
WORK_DIRECTORY_PREFIXES = ("TQ_", "NS_WORK")
STAGE_MARKS_VARIABLE = "SORREL_BENCH_STAGE_MARKS"
# FILETIME counts 100 ns units from 1601; Unix time counts seconds from 1970.
FILETIME_UNITS_PER_SECOND = 10 ** 7
FILETIME_UNIX_EPOCH_SECONDS = 11644473600
# The size of the physical limit's copy and of the fault-in beside it.
LIMIT_BYTES = GIB

# The archive sizes, their names on the command line and their files in the payload folder.
SIZES = (("100 MB", "100MB", "archive-100m.7z", ARCHIVE_BYTES),
         ("1 GB", "1GB", "archive-1g.7z", 1002571990),
         ("2.5 GB", "2.5GB", "archive-2500m.7z", 2506429975))
SIZE_BYTES = {size: count for size, _, _, count in SIZES}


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


class SizedRun:
    """A bootstrapper run at one archive size, put against the floors at that size."""

    def __init__(self, size, form, program):
        self.size = size
        self.form = form
        self.program = program


SIZED_RUNS = tuple(SizedRun(pair.size, pair.form, pair.ours) for pair in PAIRS) + (
    SizedRun("2.5 GB", "all stored", HUGE_IMAGE),)
# The runs taken again with their image evicted from the page cache.
COLD_RUNS = (SizedRun("100 MB", "setup deflated", "bench_cabinet_setup"),
             SizedRun("1 GB", "all stored", "bench_large_plain_setup"))


class Bench:
    def __init__(self, build_dir, sizes):
        self.build_dir = os.path.abspath(build_dir)
        self.bin_dir = os.path.join(self.build_dir, "bin")
        self.payload_dir = os.path.join(self.build_dir, "bench-payload")
        self.work_dir = os.path.join(self.build_dir, "bench-work")
        self.wine_run = os.path.join(self.build_dir, "wine-run.sh")
        self.wine_session = os.path.join(self.build_dir, "wine-session.sh")
        self.cabinet = os.path.join(self.payload_dir, "setup.cab")
        self.floor_write = os.path.join(self.build_dir, "host", "floor_write")
        self.sizes = sizes
        self.disk = machine_state.DiskWrites(self.build_dir)

    def archive_of(self, size):
        return os.path.join(self.payload_dir, {size: name for size, _, name, _ in SIZES}[size])

    def program(self, name):
        return os.path.join(self.bin_dir, name + ".exe")

    def wine_command(self, name, *arguments):
        return [self.wine_run, self.program(name), *arguments]

    def pairs(self):
        return [pair for pair in PAIRS if pair.size in self.sizes]

    def sized_runs(self):
        return [run for run in SIZED_RUNS if run.size in self.sizes]

    def cold_runs(self):
        return [run for run in COLD_RUNS if run.size in self.sizes]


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


def windows_path(unix_path):
    """The path through Wine's Z: drive, which maps the Unix root."""
    return "Z:" + unix_path.replace("/", "\\")


def resident_bytes(path):
    """Bytes of the file that the page cache holds (fincore)."""
    completed = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                               capture_output=True, text=True)
    if completed.returncode != 0:
        fail("fincore %s failed: %s" % (path, completed.stderr.strip()))
    return int(completed.stdout.split()[0])


def evict(path):
    """Drops the file's pages from the page cache (what no process maps or has dirty)."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(descriptor)


class Command:
    """One timed command: `run()` gives its seconds, or a dict with "seconds" and more.
    payload_bytes is what it writes (the primed state faults in that much more); `image` is
    the file whose page-cache share is recorded at its start; `cold` names files evicted first."""

    def __init__(self, key, run, payload_bytes=0, image=None, cold=()):
        self.key = key
        self.run = run
        self.payload_bytes = payload_bytes
        self.image = image
        self.cold = cold


def measured(bench, command, state):
    """One run of the command in the state: {"seconds", "disk_bytes", and what the command adds;
    "resident": the image's share in the page cache at the start, where it has an image}."""
    for path in command.cold:
        evict(path)
    machine_state.set_state(state, command.payload_bytes)
    sample = {}
    if command.image is not None:
        sample["resident"] = resident_bytes(command.image) / os.path.getsize(command.image)
    written_before = bench.disk.written()
    result = command.run()
    sample["disk_bytes"] = bench.disk.written() - written_before
    sample.update(result if isinstance(result, dict) else {"seconds": result})
    return sample


def installer_run(bench, name, cold=False):
    def run():
        elapsed = timed(bench.wine_command(name))
        fail_on_leftovers(bench, name)
        return elapsed
    program = bench.program(name)
    return Command(("cold " if cold else "") + name, run, payload_bytes=os.path.getsize(program),
                   image=program, cold=(program,) if cold else ())


def copy_key(size):
    return "cp and rm " + size


def floor_key(size, cold=False):
    return ("cold " if cold else "") + "floor write " + size


def copy_and_removal(bench, size):
    """`cp` of the archive to a new file and `rm` of that copy, timed as one command."""
    destination = os.path.join(bench.work_dir, "archive-copy.7z")
    archive = bench.archive_of(size)
    return Command(copy_key(size), lambda: timed(
        ["sh", "-c", 'cp "$0" "$1" && rm "$1"', archive, destination]),
        payload_bytes=SIZE_BYTES[size])


def floor_write(bench, size, cold=False):
    """The write of the archive as the bootstrapper writes it (floor_write deletes it again)."""
    destination = os.path.join(bench.work_dir, "archive-floor.7z")
    archive = bench.archive_of(size)

    def run():
        elapsed = timed([bench.floor_write, archive, destination])
        if os.path.exists(destination):
            fail("floor_write left %s behind" % destination)
        return elapsed
    return Command(floor_key(size, cold), run, payload_bytes=SIZE_BYTES[size],
                   cold=(archive,) if cold else ())


def timed_unelevated_run(bench, name, env=None):
    """Seconds of the run of the named bootstrapper started with the user's unelevated token."""
    elapsed = timed(bench.wine_command(UNELEVATED_START, windows_path(bench.program(name))), env)
    fail_on_leftovers(bench, name)
    return elapsed


def unlogged_run(bench, name):
    return Command("unlogged_run", lambda: timed_unelevated_run(bench, name),
                   payload_bytes=os.path.getsize(bench.program(name)))


def logged_run(bench, name):
    """The run of the named bootstrapper with the run log on, into a new file, started with the
    user's unelevated token (a run elevated through UAC writes no log)."""
    log = os.path.join(bench.build_dir, "wineprefix", "drive_c", LOG_NAME)
    environment = dict(os.environ, SORREL_BOOTSTRAP_LOG="C:\\" + LOG_NAME)

    def run():
        if os.path.exists(log):
            os.remove(log)
        elapsed = timed_unelevated_run(bench, name, environment)
        with open(log, "rb") as logged:
            lines = logged.read().decode("utf-8").splitlines()
        if not lines or " end: exit code 0" not in lines[-1]:
            fail("the run log of %s holds no end line" % name)
        os.remove(log)
        return elapsed
    return Command("logged_run", run, payload_bytes=os.path.getsize(bench.program(name)))


def cabextract(bench):
    def run():
        destination = tempfile.mkdtemp(dir=bench.work_dir, prefix="cabextract-")
        elapsed = timed(["cabextract", "-q", "-d", destination, bench.cabinet])
        shutil.rmtree(destination)
        return elapsed
    return Command("cabextract", run)


def stage_timing_run(bench):
    """A run of the stage-timing image: its seconds and "stages", (boundary, seconds since the
    one before) from the Wine start to the process exit."""
    marks_path = os.path.join(bench.work_dir, "stage-marks.txt")
    environment = dict(os.environ)
    environment[STAGE_MARKS_VARIABLE] = windows_path(marks_path)

    def run():
        if os.path.exists(marks_path):
            os.unlink(marks_path)
        started = time.time()
        elapsed = timed(bench.wine_command(STAGE_TIMING_IMAGE), environment)
        ended = time.time()
        fail_on_leftovers(bench, STAGE_TIMING_IMAGE)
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
        return {"seconds": elapsed, "stages": stages}
    program = bench.program(STAGE_TIMING_IMAGE)
    return Command(STAGE_TIMING_IMAGE, run, payload_bytes=os.path.getsize(program),
                   image=program)


def fault_in(bench):
    return Command("fault in 1 GiB", lambda: machine_state.timed_fault_in(LIMIT_BYTES),
                   payload_bytes=LIMIT_BYTES)


def paired_order(bench, round_index):
    """The installers of every pair, the bootstrapper first in even rounds, NSIS in odd ones."""
    names = []
    for pair in bench.pairs():
        names.extend((pair.ours, pair.nsis) if round_index % 2 == 0 else (pair.nsis, pair.ours))
    return names


def round_commands(bench, round_index):
    """The commands of one round: the floor's parts, the limits, the runs at every size, the
    cold runs, the runs with the run log off and on, the stage-timing run."""
    commands = [Command("noop", lambda: timed(bench.wine_command("bench_noop"))),
                Command("setup", lambda: timed(bench.wine_command("bench_setup"))),
                fault_in(bench)]
    for size in bench.sizes:
        commands += [copy_and_removal(bench, size), floor_write(bench, size)]
    commands.append(cabextract(bench))
    commands += [installer_run(bench, name) for name in paired_order(bench, round_index)]
    if HUGE_IMAGE in [run.program for run in bench.sized_runs()]:
        commands.append(installer_run(bench, HUGE_IMAGE))
    for run in bench.cold_runs():
        commands += [floor_write(bench, run.size, cold=True),
                     installer_run(bench, run.program, cold=True)]
    if "100 MB" in bench.sizes:
        commands += [unlogged_run(bench, "bench_cabinet_setup"),
                     logged_run(bench, "bench_cabinet_setup"), stage_timing_run(bench)]
    return commands


def measure_times(bench, runs):
    """{state: {key: [sample per round]}}, the physical limit's copy times, and the machine's
    load at the start of each round. Within a round the states' order is swapped command by
    command and round by round."""
    for command in round_commands(bench, 0):  # warm-up, not counted
        command.run()
    samples = {state: {} for state in STATES}
    copies, loads = [], []
    for round_index in range(runs):
        loads.append(os.getloadavg()[0])
        copies.append(machine_state.timed_memcpy(LIMIT_BYTES))
        for index, command in enumerate(round_commands(bench, round_index)):
            order = STATES if (round_index + index) % 2 == 0 else STATES[::-1]
            for state in order:
                samples[state].setdefault(command.key, []).append(
                    measured(bench, command, state))
    return samples, copies, loads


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
    huge = [HUGE_IMAGE] if "2.5 GB" in bench.sizes else []
    for round_index in range(runs):
        for name in ["bench_noop"] + paired_order(bench, round_index) + huge:
            samples.setdefault(name, []).append(held_run_memory(bench, name, round_index))
    return samples




def cpu_times():
    """The machine's CPU time so far from the first line of /proc/stat, in clock ticks:
    (all, steal)."""
    with open("/proc/stat") as stat:
        fields = [int(field) for field in stat.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal guest guest_nice; guest time is already
    # inside user and nice.
    return sum(fields[:8]), fields[7]


def wine_version():
    completed = subprocess.run(["wine", "--version"], capture_output=True, text=True)
    return completed.stdout.strip() or "not known"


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


def seconds_of(figures, key):
    return [sample["seconds"] for sample in figures[key]]


def median_seconds(figures, key):
    return statistics.median(seconds_of(figures, key))


def disk_of(figures, key):
    """The median of the device's writes during the command's runs."""
    return statistics.median(sample["disk_bytes"] for sample in figures[key])


def paired_ratios(ours, theirs):
    return [mine / other for mine, other in zip(ours, theirs)]


def floor_seconds(figures, size, write_key):
    """The floor at the size, round by round: a Wine start, the archive's write, setup's start."""
    return [noop + write + setup for noop, write, setup
            in zip(seconds_of(figures, "noop"), seconds_of(figures, write_key(size)),
                   seconds_of(figures, "setup"))]


def timed_line(report, label, figures, key, note=""):
    report.line("  %-48s %s   disk %s%s" % (label, milliseconds(median_seconds(figures, key)),
                                           mebibytes(disk_of(figures, key)), note))


def print_machine(report, bench, loads, load_at_end, steal_share, steal_seconds, all_seconds):
    report.line("Machine: %d CPUs, %s, %s" % (os.cpu_count(), wine_version(),
                                               "Python %d.%d" % sys.version_info[:2]))
    report.line("  load (1-minute average) at the start of each round: %s; at the end %.2f"
                % (spread(loads, ratio_form), load_at_end))
    report.line("  CPU steal over the measurement: %.1f %% of the machine's CPU time (%.1f s of "
                "%.1f s)" % (100 * steal_share, steal_seconds, all_seconds))
    for name, value in machine_state.settings(bench.build_dir, bench.disk):
        report.line("  %s: %s" % (name, value))


def print_limits(report, samples, copies):
    report.line("The physical limit")
    report.line("  one memcpy of 1 GiB, both blocks faulted in   %s   (median; min / median / "
                "max %s)" % (milliseconds(statistics.median(copies)),
                             spread(copies, milliseconds)))
    for state in STATES:
        figures = samples[state]
        report.line("  fault in 1 GiB of new memory, %-8s        %s   (min / median / max %s)"
                    % (state, milliseconds(median_seconds(figures, "fault in 1 GiB")),
                       spread(seconds_of(figures, "fault in 1 GiB"), milliseconds)))


def print_run_against_floor(report, figures, runs):
    """The 100 MB run against its floor, the cost of the cabinet form and of the run log."""
    floor = statistics.median(floor_seconds(figures, "100 MB", floor_key))
    copy_floor = statistics.median(floor_seconds(figures, "100 MB", copy_key))
    run = median_seconds(figures, "bench_cabinet_setup")
    timed_line(report, "no-op program, Wine start", figures, "noop")
    timed_line(report, "setup program on its own", figures, "setup")
    timed_line(report, "cp and rm of the %d-byte archive" % ARCHIVE_BYTES, figures,
               copy_key("100 MB"))
    timed_line(report, "floor write of it (as the bootstrapper writes)", figures,
               floor_key("100 MB"))
    report.line("  %-48s %s" % ("floor (Wine start + floor write + setup)", milliseconds(floor)))
    report.line("  %-48s %s" % ("floor with cp and rm instead", milliseconds(copy_floor)))
    timed_line(report, "bootstrapper run, cabinet setup", figures, "bench_cabinet_setup",
               "   = %.2f x floor (goal: at most %.2f x; %s)"
               % (run / floor, RUN_GOAL_RATIO, verdict(run / floor <= RUN_GOAL_RATIO)))
    timed_line(report, "bootstrapper run, plain setup", figures, "bench_plain_setup",
               "   = %.2f x floor" % (median_seconds(figures, "bench_plain_setup") / floor))
    report.line("  %-48s %s   (median of the %d per-round differences)"
                % ("fixed cost: run minus floor", milliseconds(statistics.median(
                    [mine - other for mine, other in zip(
                        seconds_of(figures, "bench_cabinet_setup"),
                        floor_seconds(figures, "100 MB", floor_key))])), runs))
    cabinet_cost = statistics.median(
        [cabinet - plain for cabinet, plain in zip(seconds_of(figures, "bench_cabinet_setup"),
                                                   seconds_of(figures, "bench_plain_setup"))])
    report.line("  %-48s %s   (median of the %d paired differences)"
                % ("cost of the cabinet form: run minus run plain", milliseconds(cabinet_cost),
                   runs))
    timed_line(report, "cabextract of the same cabinet", figures, "cabextract",
               "   = %.1f x cabextract" % (cabinet_cost / median_seconds(figures, "cabextract")))
    log_costs = [logged - plain for logged, plain in zip(seconds_of(figures, "logged_run"),
                                                         seconds_of(figures, "unlogged_run"))]
    timed_line(report, "run, log off (unelevated token)", figures, "unlogged_run")
    timed_line(report, "run, log on (SORREL_BOOTSTRAP_LOG)", figures, "logged_run")
    report.line("  %-48s %s   (median of the %d paired differences)"
                % ("log on minus log off", milliseconds(statistics.median(log_costs)), runs))


# What the floor does in the time up to each boundary of the stage-timing image, where it
# does anything: (label, keys of the floor's parts).
STAGE_COUNTERPARTS = {
    "driver started": ("Wine start (whole no-op run)", ("noop",)),
    "payload written": ("floor write + cabextract", (floor_key("100 MB"), "cabextract")),
    "setup ended": ("setup on its own", ("setup",)),
}


def print_stages(report, figures):
    runs = [sample["stages"] for sample in figures[STAGE_TIMING_IMAGE]]
    boundaries = [boundary for boundary, _ in runs[0]]
    if any([boundary for boundary, _ in stages] != boundaries for stages in runs):
        fail("the stage-timing runs did not all pass the same boundaries")
    report.line("  Fixed cost by stage: the stage-timing image (100 MB archive, cabinet setup), "
                "median of each stage up to the boundary named")
    total = 0.0
    for index, boundary in enumerate(boundaries):
        seconds = statistics.median(stages[index][1] for stages in runs)
        total += seconds
        counterpart = ""
        if boundary in STAGE_COUNTERPARTS:
            label, keys = STAGE_COUNTERPARTS[boundary]
            floor_part = sum(median_seconds(figures, key) for key in keys)
            counterpart = "   floor's part: %s %s, stage minus it %s" % (
                label, milliseconds(floor_part).strip(),
                milliseconds(seconds - floor_part).strip())
        report.line("    %-26s %s%s" % (boundary, milliseconds(seconds), counterpart))
    report.line("    %-26s %s   (the whole run timed from outside: %s)"
                % ("sum of the medians", milliseconds(total),
                   milliseconds(median_seconds(figures, STAGE_TIMING_IMAGE)).strip()))


def resident_share(figures, key):
    """The smallest share of the image that the page cache held at the start of a run."""
    return min(sample["resident"] for sample in figures[key])


def print_floors(report, bench, figures, runs):
    """Every run at every size against its two floors, ratios round by round."""
    report.line("  The run against its floors at every size, min / median / max of %d runs; "
                "disk: the device's writes, median" % runs)
    for size in bench.sizes:
        report.line("    %-6s cp and rm %s (disk %s)   floor write %s (disk %s)"
                    % (size, spread(seconds_of(figures, copy_key(size)), milliseconds),
                       mebibytes(disk_of(figures, copy_key(size))).strip(),
                       spread(seconds_of(figures, floor_key(size)), milliseconds),
                       mebibytes(disk_of(figures, floor_key(size))).strip()))
    for run in bench.sized_runs():
        seconds = seconds_of(figures, run.program)
        report.line("    %-6s %-15s run %s   x cp floor %s   x floor %s   disk %s   image "
                    "cached at start >= %.0f %%"
                    % (run.size, run.form, milliseconds(statistics.median(seconds)).strip(),
                       spread(paired_ratios(seconds, floor_seconds(figures, run.size, copy_key)),
                              ratio_form),
                       spread(paired_ratios(seconds, floor_seconds(figures, run.size, floor_key)),
                              ratio_form),
                       mebibytes(disk_of(figures, run.program)).strip(),
                       100 * resident_share(figures, run.program)))


def print_cold(report, bench, figures):
    if not bench.cold_runs():
        return
    report.line("  Cold cache: the image (for the floor: its source) evicted from the page "
                "cache first, median")
    for run in bench.cold_runs():
        key = "cold " + run.program
        seconds = seconds_of(figures, key)
        cold_floor = floor_seconds(figures, run.size, lambda size: floor_key(size, cold=True))
        report.line("    %-6s %-15s run %s (warm %s)   floor write from a cold source %s   "
                    "x cold floor %s   image cached at start <= %.0f %%"
                    % (run.size, run.form, milliseconds(statistics.median(seconds)).strip(),
                       milliseconds(median_seconds(figures, run.program)).strip(),
                       milliseconds(median_seconds(figures, floor_key(run.size, True))).strip(),
                       spread(paired_ratios(seconds, cold_floor), ratio_form),
                       100 * max(sample["resident"] for sample in figures[key])))


def print_pairs(report, bench, title, ours_of, nsis_of, form):
    """The pairs' figures: min / median / max of each side and of the per-round ratios."""
    report.line(title)
    for pair in bench.pairs():
        ours, nsis = ours_of(pair), nsis_of(pair)
        report.line("    %-6s %-15s bootstrapper %s   NSIS %s   bootstrapper/NSIS %s"
                    % (pair.size, pair.form, spread(ours, form), spread(nsis, form),
                       spread(paired_ratios(ours, nsis), ratio_form)))


def print_state(report, bench, state, figures, runs):
    report.line("Time under Wine, %s: %s; median of %d runs"
                % (state, "3 s after a sync" if state == "settled"
                   else "just after memory was faulted in and freed", runs))
    if "100 MB" in bench.sizes:
        print_run_against_floor(report, figures, runs)
        print_stages(report, figures)
    print_floors(report, bench, figures, runs)
    print_cold(report, bench, figures)
    print_pairs(report, bench, "  Run time beside NSIS, min / median / max of %d runs" % runs,
                lambda pair: seconds_of(figures, pair.ours),
                lambda pair: seconds_of(figures, pair.nsis), milliseconds)


def print_memory(report, bench, samples, runs):
    def values(name, key):
        return [sample[key] for sample in samples[name]]

    def median_of(name, key):
        return statistics.median(values(name, key))

    noop = median_of("bench_noop", "peak")
    report.line("Peak resident memory (VmHWM) of the process, median of %d runs" % runs)
    report.line("  no-op program                      %s" % mebibytes(noop))
    peaks = []
    for run in bench.sized_runs():
        if run.form != "all stored":
            continue
        peak = median_of(run.program, "peak")
        peaks.append(peak)
        report.line("  bootstrapper, %-6s archive, %-10s %s   = no-op + %s   (private %s, file "
                    "pages %s, of them own image %s)"
                    % (run.size, run.form, mebibytes(peak), mebibytes(peak - noop).strip(),
                       mebibytes(median_of(run.program, "anon")).strip(),
                       mebibytes(median_of(run.program, "file")).strip(),
                       mebibytes(median_of(run.program, "image")).strip()))
    apart = max(peaks) - min(peaks)
    report.line("  goal: flat to 2.5 GB, the peaks at every size within %s of each other: %s "
                "(apart by %s)" % (mebibytes(MEMORY_GOAL_BYTES).strip(),
                                   verdict(apart <= MEMORY_GOAL_BYTES), mebibytes(apart).strip()))
    above = max(median_of(pair.ours, "peak") - median_of(pair.nsis, "peak")
                for pair in bench.pairs())
    report.line("  goal: within %s of NSIS's peak with the same payload, every pair: %s (above "
                "NSIS's by up to %s)" % (mebibytes(MEMORY_GOAL_BYTES).strip(),
                                         verdict(above <= MEMORY_GOAL_BYTES),
                                         mebibytes(above).strip()))
    print_pairs(report, bench, "  Peak memory beside NSIS, min / median / max of %d runs" % runs,
                lambda pair: values(pair.ours, "peak"), lambda pair: values(pair.nsis, "peak"),
                mebibytes)


def thousands_ms(seconds):
    return "{:,.0f} ms".format(seconds * 1000)


def markdown_tables(bench, samples, memory):
    """The figures table of docs/benchmarks.md, one per state: every run at every size against
    its floors and NSIS, what the device wrote during it, and the peaks; then the cold runs."""
    lines = []
    peak = {name: statistics.median(sample["peak"] for sample in runs)
            for name, runs in memory.items()}
    nsis_of = {pair.ours: pair.nsis for pair in bench.pairs()}
    for state in STATES:
        figures = samples[state]
        lines += ["", "%s (medians of %d runs; ratios: min / median / max over the rounds):"
                  % (state.capitalize(), len(figures["noop"])), "",
                  "| Archive | Payload | Run time | NSIS 3.08 | bootstrapper/NSIS | x cp-and-rm "
                  "floor | x floor | written to disk | Peak memory | NSIS |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
        for run in bench.sized_runs():
            seconds = seconds_of(figures, run.program)
            nsis = nsis_of.get(run.program)
            by_nsis = (spread(paired_ratios(seconds, seconds_of(figures, nsis)), ratio_form)
                       if nsis else "")
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s MiB | %.1f MiB | %s |" % (
                run.size, run.form, thousands_ms(statistics.median(seconds)),
                thousands_ms(median_seconds(figures, nsis)) if nsis else "(cannot carry it)",
                by_nsis, ratio_form(statistics.median(paired_ratios(
                    seconds, floor_seconds(figures, run.size, copy_key)))),
                ratio_form(statistics.median(paired_ratios(
                    seconds, floor_seconds(figures, run.size, floor_key)))),
                "{:,.0f}".format(disk_of(figures, run.program) / MIB), peak[run.program] / MIB,
                "%.1f MiB" % (peak[nsis] / MIB) if nsis else ""))
        for run in bench.cold_runs():
            key = "cold " + run.program
            seconds = seconds_of(figures, key)
            cold_floor = floor_seconds(figures, run.size, lambda size: floor_key(size, True))
            lines.append("| %s | %s, cold cache | %s | | | | %s (cold floor) | %s MiB | | |" % (
                run.size, run.form, thousands_ms(statistics.median(seconds)),
                ratio_form(statistics.median(paired_ratios(seconds, cold_floor))),
                "{:,.0f}".format(disk_of(figures, key) / MIB)))
    return lines


def results(bench, runs, samples, copies, loads, memory, steal_share):
    """The figures in the results file's form: seconds and bytes, every run, in each state."""
    def side(figures, name):
        return {"program": name, "seconds": seconds_of(figures, name),
                "disk_bytes": [sample["disk_bytes"] for sample in figures[name]],
                "peak_bytes": [sample["peak"] for sample in memory[name]]}

    def state_figures(figures):
        return {"pairs": [{"size": pair.size, "form": pair.form,
                           "bootstrapper": side(figures, pair.ours),
                           "nsis": side(figures, pair.nsis)} for pair in bench.pairs()],
                "sized_runs": [{"size": run.size, "form": run.form,
                                "bootstrapper": side(figures, run.program),
                                "copy_floor_seconds": floor_seconds(figures, run.size, copy_key),
                                "floor_seconds": floor_seconds(figures, run.size, floor_key)}
                               for run in bench.sized_runs()],
                "stages": [sample.get("stages") for sample in figures.get(STAGE_TIMING_IMAGE, [])],
                "fault_in_seconds": seconds_of(figures, "fault in 1 GiB")}

    return {"format": RESULTS_FORMAT, "runs": runs, "cpu_steal_share": steal_share,
            "loads": loads, "memcpy_seconds": copies,
            "noop_peak_bytes": [sample["peak"] for sample in memory["bench_noop"]],
            "states": {state: state_figures(samples[state]) for state in STATES}}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--sizes", nargs="+", choices=[name for _, name, _, _ in SIZES],
                        default=[name for _, name, _, _ in SIZES])
    arguments = parser.parse_args(argv)
    bench = Bench(arguments.build_dir,
                  [size for size, name, _, _ in SIZES if name in arguments.sizes])
    os.makedirs(bench.work_dir, exist_ok=True)
    for leftover in work_directories_left(bench):
        shutil.rmtree(os.path.join(bench.bin_dir, leftover))
    # A wineserver left over from an interrupted run of this build folder would make the start
    # fail; the prefix is this build folder's own.
    subprocess.run([bench.wine_session, "stop"], check=False)
    subprocess.run([bench.wine_session, "start"], check=True)
    cpu_at_start = cpu_times()
    try:
        samples, copies, loads = measure_times(bench, arguments.runs)
        memory = measure_memory(bench, arguments.runs)
    finally:
        subprocess.run([bench.wine_session, "stop"], check=False)
    cpu_at_end = cpu_times()
    all_ticks = cpu_at_end[0] - cpu_at_start[0]
    steal_ticks = cpu_at_end[1] - cpu_at_start[1]
    steal_share = steal_ticks / all_ticks if all_ticks else 0.0
    ticks_per_second = os.sysconf("SC_CLK_TCK")

    report = Report()
    print_machine(report, bench, loads, os.getloadavg()[0], steal_share,
                  steal_ticks / ticks_per_second, all_ticks / ticks_per_second)
    print_limits(report, samples, copies)
    for state in STATES:
        print_state(report, bench, state, samples[state], arguments.runs)
    print_memory(report, bench, memory, arguments.runs)

    with open(os.path.join(bench.build_dir, "bench-results.txt"), "w") as text:
        text.write("\n".join(report.lines) + "\n")
    with open(os.path.join(bench.build_dir, "bench-results.md"), "w") as tables:
        tables.write("\n".join(markdown_tables(bench, samples, memory)[1:]) + "\n")
    with open(os.path.join(bench.build_dir, "bench-results.json"), "w") as figures:
        json.dump(results(bench, arguments.runs, samples, copies, loads, memory, steal_share),
                  figures, indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
