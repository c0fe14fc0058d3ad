#!/usr/bin/env python3
"""Benchmark of sorrel-bootstrap: pack, sign, inspect and verify times and peak memory with a
100 MB and a 1 GB archive, beside `cp` of the same archive. Prints figures; judges nothing but
the goals it names (pack within 2x cp, peak under 64 MiB at both sizes).

usage: tool_bench.py [--build DIR] [--runs N] [--work DIR]
  --build  a build folder of this tree with bootstrapper-bare.exe and the demo cabinet (default
           build/, which ./cmake/test.sh makes)
  --work   where the payloads and outputs go (default build-tool-bench/; about 5 GB)

Time: wall-clock time of one command with a monotonic clock, median of N runs (default 3),
after one warm-up run, so the archive is in the page cache for every command alike (cp too).
Peak memory: ru_maxrss of the command's process as os.wait4 reports it when it ends: the
kernel's high-water mark of its resident set, including any child it waited for (osslsigncode
during signing), which is why osslsigncode's own peak is shown beside it.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(REPOSITORY, "tools", "sorrel-bootstrap")
SIZES = (("100 MB", 100 * 1000 * 1000 + 257199), ("1 GB", 1000 * 1000 * 1000 + 2571990))
PIECE = 1 << 20
PEAK_GOAL_MIB = 64


def make_payload(path, size):
    """Deterministic bytes that do not compress: a random MiB, each repeat changed a little."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    block = bytearray(random.Random(7).getrandbits(8 * PIECE).to_bytes(PIECE, "little"))
    with open(path, "wb") as output:
        written = 0
        while written < size:
            block[written // PIECE % PIECE] ^= 0xFF
            piece = block[:min(PIECE, size - written)]
            output.write(piece)
            written += len(piece)


def remove(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


def measure(command):
    """(seconds, peak resident set in MiB) of one run of `command`."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode()
    process.stderr.close()
    if process.returncode != 0:
        sys.exit("benchmark command failed: %s\n%s" % (" ".join(command), errors))
    return seconds, usage.ru_maxrss / 1024


def median_of(command, runs, before=None):
    times, peaks = [], []
    for _ in range(runs + 1):  # the first run warms up and is not counted
        if before:
            before()
        seconds, peak = measure(command)
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times[1:]), max(peaks)


def certificate(work):
    key, cert, p12 = (os.path.join(work, n) for n in ("bench.key", "bench.pem", "bench.p12"))
    password = os.path.join(work, "bench-password.txt")
    if not os.path.exists(p12):
        with open(password, "w") as output:
            output.write("bench password\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "3650", "-subj", "/CN=Sorrel Bench Signer"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                        "-passout", "file:" + password], check=True, capture_output=True)
    return p12, password


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPOSITORY, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(REPOSITORY, "build-tool-bench"))
    arguments = parser.parse_args()
    bare = os.path.join(arguments.build, "bin", "bootstrapper-bare.exe")
    cabinet = os.path.join(arguments.build, "resources", "demo", "demo_setup.cab")
    for needed in (bare, cabinet):
        if not os.path.isfile(needed):
            sys.exit("error: %s is missing; build the tree first (./cmake/test.sh)" % needed)
    os.makedirs(arguments.work, exist_ok=True)
    p12, password = certificate(arguments.work)
    # One fixed time for every signing of the run, at which the certificate (valid for ten years
    # from when it was made) is valid: sign refuses a signer that is not valid at its time.
    sign_time = str(int(time.time()))
    python = sys.executable
    signing = ["--sign-pkcs12", p12, "--sign-password-file", password, "--sign-time", sign_time]
    print("sorrel-bootstrap benchmark: median of %d runs after a warm-up; peak = max ru_maxrss"
          % arguments.runs)
    print("%-7s %-34s %9s %10s %9s" % ("archive", "command", "seconds", "x cp", "peak MiB"))
    goals = []
    for label, size in SIZES:
        archive = os.path.join(arguments.work, "archive-%d.7z" % size)
        make_payload(archive, size)
        copy = os.path.join(arguments.work, "copy.7z")
        packed = os.path.join(arguments.work, "packed.exe")
        signed = os.path.join(arguments.work, "signed.exe")
        pack = [python, TOOL, "pack", "--stub", bare, "--archive", archive, "--setup", cabinet]
        rows = [
            ("cp", ["cp", archive, copy], lambda: remove(copy)),
            ("pack", pack + ["-o", packed], lambda: remove(packed)),
            ("pack --sign-pkcs12 (osslsigncode)", pack + signing + ["-o", signed],
             lambda: remove(signed)),
            ("sign (osslsigncode)", [python, TOOL, "sign", packed, "-o", signed] + signing,
             lambda: remove(signed)),
            ("  osslsigncode sign alone", ["osslsigncode", "sign", "-pkcs12", p12, "-readpass",
                                           password, "-h", "sha256", "-time", sign_time, "-in",
                                           packed, "-out", signed], lambda: remove(signed)),
            ("inspect --json", [python, TOOL, "inspect", "--json", packed], None),
            ("verify (signed, with osslsigncode)", [python, TOOL, "verify", signed, "--ca-file",
                                                    p12.replace(".p12", ".pem")], None),
        ]
        cp_seconds = None
        for name, command, before in rows:
            if name.startswith("verify"):
                subprocess.run(pack[:2] + ["sign", packed, "-o", signed] + signing, check=True)
            seconds, peak = median_of(command, arguments.runs, before)
            cp_seconds = cp_seconds or seconds
            print("%-7s %-34s %9.3f %9.2fx %9.1f" % (label, name, seconds, seconds / cp_seconds,
                                                     peak))
            if name == "pack":
                goals.append(("pack within 2x cp at %s" % label, seconds <= 2 * cp_seconds))
                goals.append(("pack peak under %d MiB at %s" % (PEAK_GOAL_MIB, label),
                              peak < PEAK_GOAL_MIB))
        remove(copy, packed, signed)
    for goal, met in goals:
        print("goal: %-36s %s" % (goal, "met" if met else "NOT MET"))
    print("the payloads stay in %s for the next run" % arguments.work)


if __name__ == "__main__":
    main()
