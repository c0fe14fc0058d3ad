#!/usr/bin/env python3
"""Makes payload files for the demo and the tests, with the same bytes on every build.

  archive OUTPUT SIZE           a stand-in archive of SIZE bytes: the 7z signature, then bytes
                                from a SHA-256 counter stream
  cabinet GCAB PROGRAM OUTPUT   a Microsoft Cabinet made by gcab that holds PROGRAM as
                                "setup.exe", with a fixed time stamp
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SEVEN_ZIP_SIGNATURE = b"7z\xbc\xaf\x27\x1c"
# 2024-01-01 00:00:00 UTC: the time the cabinet records for setup.exe.
FIXED_TIME = 1704067200


def make_archive(output, size):
    chunks = [SEVEN_ZIP_SIGNATURE]
    produced = len(SEVEN_ZIP_SIGNATURE)
    counter = 0
    while produced < size:
        chunk = hashlib.sha256(b"sorrel demo archive %d" % counter).digest()
        chunks.append(chunk)
        produced += len(chunk)
        counter += 1
    with open(output, "wb") as archive:
        archive.write(b"".join(chunks)[:size])


def make_cabinet(gcab, program, output):
    with tempfile.TemporaryDirectory() as staging:
        setup = os.path.join(staging, "setup.exe")
        shutil.copyfile(program, setup)
        os.utime(setup, (FIXED_TIME, FIXED_TIME))
        # gcab stores the local time: make it the same on every machine.
        environment = dict(os.environ, TZ="UTC")
        cabinet = os.path.join(staging, "setup.cab")
        subprocess.run([gcab, "--create", "--zip", "--nopath", cabinet, "setup.exe"],
                       cwd=staging, env=environment, check=True)
        shutil.copyfile(cabinet, output)


def main(argv):
    if len(argv) == 3 and argv[0] == "archive":
        make_archive(argv[1], int(argv[2]))
    elif len(argv) == 4 and argv[0] == "cabinet":
        make_cabinet(argv[1], argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
