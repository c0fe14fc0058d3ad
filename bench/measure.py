#!/usr/bin/env python3
"""Measures the bootstrapper under Wine and prints its figures against their goals.

Run by bench/run.sh, which builds what this needs; usage: measure.py BUILD_DIR [--runs N].

Time. Every time is the wall-clock time of one command, from its start to its exit, taken with
a monotonic clock; each figure is the median of N runs. The runs are taken in rounds, one of
each command per round, so that a change in the machine's load touches all of them alike and
the ratios compare figures of the same run of this script. Wine programs are started through
the build's wine-run.sh (its own prefix, WINEDEBUG=-all, WINEDLLOVERRIDES="mscoree,mshtml=")
while this script keeps the prefix's wineserver running (wine-session.sh start), so no run pays
for starting the server. One warm-up round before the measured ones fills the page cache.
  - run, cabinet setup: the bootstrapper with the 100,257,199-byte archive ("B7") and the
    setup cabinet ("BL"): it writes both, expands setup.exe, starts it, waits, cleans up.
  - floor: what such a run cannot go below: one Wine start of a no-op program, plus `cp` of
    the same archive bytes to a new file on the same file system, plus one start of the same
    setup program on its own. Goal: the run within 1.25 times the floor. For reference the
    script also times `rm` of that copy: the bootstrapper deletes its archive within its run.
  - cost of the cabinet form: the run with the cabinet setup minus the run with the same setup
    plain ("BN"), paired round by round, against `cabextract` of the same cabinet.
  - the run log: the run with the cabinet setup again, with SORREL_BOOTSTRAP_LOG naming a new
    file in the work folder, beside the same run without it (the one above), paired round by
    round; the log is checked to hold the run's end line and deleted after each run.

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
Goal: the same peak at both payload sizes, within 2 MiB of the no-op program.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ARCHIVE_BYTES = 100257199
MIB = 1024 * 1024
RUN_GOAL_RATIO = 1.25
MEMORY_GOAL_BYTES = 2 * MIB
MARKER_TIMEOUT_SECONDS = 120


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

    def program(self, name):
        return os.path.join(self.bin_dir, name + ".exe")

    def wine_command(self, name, *arguments):
        return [self.wine_run, self.program(name), *arguments]


def fail(message):
    print("error: " + message, file=sys.stderr)
    sys.exit(1)


def timed(command, env=None):
    """Seconds from the start of the command to its exit; the command must end with 0."""
    start = time.perf_counter()
    completed = subprocess.run(command, stdin=subprocess.DEVNULL, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        fail("%s ended with %d: %s" % (" ".join(command), completed.returncode,
                                       completed.stderr.decode(errors="replace").strip()))
    return elapsed


def work_directories_left(bench):
    return [name for name in os.listdir(bench.bin_dir) if name.startswith("TQ_")]


def timed_bootstrapper(bench, name, env=None):
    elapsed = timed(bench.wine_command(name), env)
    left = work_directories_left(bench)
    if left:
        fail("%s left its work directory behind: %s" % (name, ", ".join(left)))
    return elapsed


def timed_copy_and_removal(bench):
    """Seconds of `cp` of the archive to a new file, and of `rm` of that copy."""
    destination = os.path.join(bench.work_dir, "archive-copy.7z")
    copy = timed(["cp", bench.archive, destination])
    removal = timed(["rm", destination])
    return copy, removal


def timed_logged_run(bench, name):
    """The run of the named bootstrapper with the run log on, into a new file."""
    log = os.path.join(bench.work_dir, "run.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, SORREL_BOOTSTRAP_LOG=windows_path(log))
    elapsed = timed_bootstrapper(bench, name, env)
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


def one_round(bench):
    """One run of each timed command, in a fixed order."""
    figures = {"noop": timed(bench.wine_command("bench_noop")),
               "setup": timed(bench.wine_command("bench_setup"))}
    figures["copy"], figures["removal"] = timed_copy_and_removal(bench)
    figures["cabinet_run"] = timed_bootstrapper(bench, "bench_cabinet_setup")
    figures["plain_run"] = timed_bootstrapper(bench, "bench_plain_setup")
    figures["logged_run"] = timed_logged_run(bench, "bench_cabinet_setup")
    figures["cabextract"] = timed_cabextract(bench)
    return figures


def measure_times(bench, runs):
    one_round(bench)  # warm-up, not counted
    samples = {}
    for _ in range(runs):
        for name, seconds in one_round(bench).items():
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
    left = work_directories_left(bench)
    if left:
        fail("%s left its work directory behind: %s" % (name, ", ".join(left)))
    return {"peak": peak, "anon": at_marker["RssAnon"], "file": at_marker["RssFile"],
            "image": image}


def measure_memory(bench, runs):
    programs = ("bench_noop", "bench_cabinet_setup", "bench_large_archive")
    samples = {name: [] for name in programs}
    for round_index in range(runs):
        for name in programs:
            samples[name].append(held_run_memory(bench, name, round_index))
    return samples


def milliseconds(seconds):
    return "%7.1f ms" % (seconds * 1000)


def mebibytes(count):
    return "%7.1f MiB" % (count / MIB)


def verdict(met):
    return "met" if met else "NOT met"


def print_times(samples, runs):
    median = {name: statistics.median(values) for name, values in samples.items()}
    floor = median["noop"] + median["copy"] + median["setup"]
    ratio = median["cabinet_run"] / floor
    differences = [cabinet - plain for cabinet, plain
                   in zip(samples["cabinet_run"], samples["plain_run"])]
    cabinet_cost = statistics.median(differences)
    print("Time under Wine, median of %d runs (persistent wineserver)" % runs)
    print("  no-op program, Wine start          %s" % milliseconds(median["noop"]))
    print("  cp of the %d-byte archive   %s" % (ARCHIVE_BYTES, milliseconds(median["copy"])))
    print("  setup program on its own           %s" % milliseconds(median["setup"]))
    print("  floor (sum of the three)           %s" % milliseconds(floor))
    print("  (for reference: rm of the copy     %s; the bootstrapper deletes its archive within "
          "its run)" % milliseconds(median["removal"]))
    print("  bootstrapper run, cabinet setup    %s   = %.2f x floor (goal: at most %.2f x; %s)"
          % (milliseconds(median["cabinet_run"]), ratio, RUN_GOAL_RATIO,
             verdict(ratio <= RUN_GOAL_RATIO)))
    print("  bootstrapper run, plain setup      %s   = %.2f x floor"
          % (milliseconds(median["plain_run"]), median["plain_run"] / floor))
    print("Cost of the cabinet form")
    print("  run with cabinet minus run plain   %s   (median of the %d paired differences)"
          % (milliseconds(cabinet_cost), runs))
    print("  cabextract of the same cabinet     %s   = %.1f x cabextract"
          % (milliseconds(median["cabextract"]), cabinet_cost / median["cabextract"]))
    log_costs = [logged - plain for logged, plain
                 in zip(samples["logged_run"], samples["cabinet_run"])]
    print("The run log (SORREL_BOOTSTRAP_LOG)")
    print("  run, cabinet setup, log off        %s" % milliseconds(median["cabinet_run"]))
    print("  run, cabinet setup, log on         %s" % milliseconds(median["logged_run"]))
    print("  log on minus log off               %s   (median of the %d paired differences)"
          % (milliseconds(statistics.median(log_costs)), runs))


def print_memory(samples, runs):
    def median_of(name, key):
        return statistics.median(sample[key] for sample in samples[name])

    noop = median_of("bench_noop", "peak")
    print("Peak resident memory (VmHWM) of the process, median of %d runs" % runs)
    print("  no-op program                      %s" % mebibytes(noop))
    peaks = []
    for name, label in (("bench_cabinet_setup", "100 MB archive"),
                        ("bench_large_archive", "1 GB archive  ")):
        peak = median_of(name, "peak")
        peaks.append(peak)
        print("  bootstrapper, %s       %s   = no-op + %s   (private %s, file pages %s, of "
              "them own image %s)"
              % (label, mebibytes(peak), mebibytes(peak - noop).strip(),
                 mebibytes(median_of(name, "anon")).strip(),
                 mebibytes(median_of(name, "file")).strip(),
                 mebibytes(median_of(name, "image")).strip()))
    spread = max(peaks) - min(peaks)
    above = max(peaks) - noop
    met = spread <= MEMORY_GOAL_BYTES and above <= MEMORY_GOAL_BYTES
    print("  goal: the same at both sizes and within 2 MiB of the no-op program: %s "
          "(apart by %s, above the no-op by up to %s)"
          % (verdict(met), mebibytes(spread).strip(), mebibytes(above).strip()))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7)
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
    try:
        times = measure_times(bench, arguments.runs)
        memory = measure_memory(bench, arguments.runs)
    finally:
        subprocess.run([bench.wine_session, "stop"], check=False)
    print("Machine load (1-minute average) %.2f at the start, %.2f at the end; other work on "
          "the machine widens the spread of the figures" % (load_at_start, os.getloadavg()[0]))
    print_times(times, arguments.runs)
    print_memory(memory, arguments.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
