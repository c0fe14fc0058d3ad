#!/usr/bin/env python3
"""Packs the Windows test suite into one deterministic zip archive.

Every member lies in the folder "windows-suite/": the files named in the file list (one path a
line: the runner, the test programs and everything they read beside themselves), the manifest
"suite.txt" and a short README.txt. Members are sorted by name and carry one fixed time, so the
same inputs always give the same bytes.

    make_suite_zip.py --files files.txt --manifest suite.txt --output windows_suite.zip
"""

import argparse
import os
import shutil
import sys
import zipfile

FOLDER = "windows-suite/"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
# Made on MS-DOS (0): the attributes field then holds plain DOS attributes, none set.
CREATE_SYSTEM_DOS = 0
COPY_BUFFER_BYTES = 1 << 20

README = """\
The Sorrel bootstrapper's test suite for Windows 10 and 11 (x64).

Run, from a command prompt in the folder the zip was unpacked into (the folder
that holds this windows-suite folder; no installation, no elevation needed):

    windows-suite\\suite_runner.exe

It runs every test program and prints one line per program; its last line is
"N passed, N failed, N skipped" (programs that passed and failed, test cases
that skipped), then the skips counted by reason. Reports go to
windows-suite\\results\\: one GoogleTest XML file per program, its output
(.log), and the summary junit.xml.

    windows-suite\\suite_runner.exe --fat-volume E:    also checks a FAT32/exFAT volume
    windows-suite\\suite_runner.exe --small-volume V:  a volume of at most 4 MiB the
                                                     disk-full checks may fill
    windows-suite\\suite_runner.exe --second-user NAME a second local standard user
                                     (password in SORREL_TEST_SECOND_USER_PASSWORD)
    windows-suite\\suite_runner.exe --network-share \\\\server\\share\\folder
                                     a folder on an SMB share a run is made from
    windows-suite\\suite_runner.exe --only NAME        runs one program
    windows-suite\\suite_runner.exe --help             all switches

Without --fat-volume, --small-volume, --second-user or --network-share the
checks that need them skip, each with its reason. Tests that write
HKEY_LOCAL_MACHINE skip unless the prompt is elevated. Send back the folder windows-suite\\results\\ zipped, or at least
its junit.xml.
"""


class SuiteError(Exception):
    """A bad input: one line naming the file and the rule."""


def read_file_list(path):
    with open(path, encoding="utf-8") as listing:
        sources = [line.strip() for line in listing if line.strip()]
    members = {}
    for source in sources:
        name = os.path.basename(source)
        if name in members and os.path.realpath(members[name]) != os.path.realpath(source):
            raise SuiteError(f"{path}: two files named {name}: {members[name]} and {source}")
        if not os.path.isfile(source):
            raise SuiteError(f"{path}: {source} does not exist")
        members[name] = source
    return members


def member_info(name):
    info = zipfile.ZipInfo(FOLDER + name, date_time=FIXED_TIME)
    info.create_system = CREATE_SYSTEM_DOS
    info.external_attr = 0
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write_suite(members, manifest, output):
    temporary = output + ".partial"
    with zipfile.ZipFile(temporary, "w", compresslevel=9) as archive:
        entries = dict(members)
        entries["suite.txt"] = manifest
        for name in sorted(entries):
            with open(entries[name], "rb") as source, archive.open(member_info(name), "w") as target:
                shutil.copyfileobj(source, target, COPY_BUFFER_BYTES)
        archive.writestr(member_info("README.txt"), README.replace("\n", "\r\n"))
    os.replace(temporary, output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", required=True, help="file list, one path a line")
    parser.add_argument("--manifest", required=True, help="the runner's suite.txt")
    parser.add_argument("--output", required=True, help="the zip archive to write")
    arguments = parser.parse_args()
    try:
        members = read_file_list(arguments.files)
        if "suite.txt" in members or "README.txt" in members:
            raise SuiteError(f"{arguments.files}: a file takes a name the suite reserves")
        write_suite(members, arguments.manifest, arguments.output)
    except SuiteError as error:
        print(f"make_suite_zip: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
