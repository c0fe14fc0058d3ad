#!/usr/bin/env python3
"""Rewrites a .tar.gz archive so that the same files always give the same bytes: members in
the order of their names, every time set to one given time, owner and group 0 without names,
directories 0755 and files 0755 or 0644 as they are executable or not, and a gzip header with
no time and no file name.

usage: reproducible_archive.py ARCHIVE.tar.gz SECONDS_SINCE_1970
"""

import gzip
import io
import os
import sys
import tarfile


def normalized(member, time):
    member.mtime = time
    member.uid = member.gid = 0
    member.uname = member.gname = ""
    member.pax_headers = {}
    if member.isdir():
        member.mode = 0o755
    else:
        member.mode = 0o755 if member.mode & 0o111 else 0o644
    return member


def main(path, time):
    time = int(time)
    with tarfile.open(path, "r:gz") as source:
        members = [(member, source.extractfile(member).read() if member.isfile() else None)
                   for member in source.getmembers()]
    members.sort(key=lambda item: item[0].name)
    body = io.BytesIO()
    with tarfile.open(fileobj=body, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for member, data in members:
            archive.addfile(normalized(member, time),
                            io.BytesIO(data) if data is not None else None)
    temporary = path + ".partial"
    with open(temporary, "wb") as output:
        with gzip.GzipFile(filename="", mode="wb", fileobj=output, mtime=0) as compressed:
            compressed.write(body.getvalue())
    os.replace(temporary, path)


if __name__ == "__main__":
    main(*sys.argv[1:])
