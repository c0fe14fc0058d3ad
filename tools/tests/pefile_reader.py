#!/usr/bin/python3
"""An independent reader for the tests: Debian's python3-pefile reads an image and prints, as
JSON, its checksum (stored and as pefile computes it), hardening flags, resources (with the
SHA-256 of their data), version block (fixed versions and texts as pefile parses them) and
certificate table. Runs under /usr/bin/python3, which has pefile.

usage: pefile_reader.py IMAGE
"""

import hashlib
import json
import sys

import pefile

SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]


def resources(image, data):
    found = []
    for kind in getattr(image, "DIRECTORY_ENTRY_RESOURCE", None).entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                offset = image.get_offset_from_rva(entry.OffsetToData)
                found.append({
                    "type": str(kind.name) if kind.name is not None else kind.id,
                    "name": str(name.name) if name.name is not None else name.id,
                    "language": language.id, "size": entry.Size,
                    "sha256": hashlib.sha256(data[offset:offset + entry.Size]).hexdigest()})
    return found


def version(image):
    """The fixed versions and the texts of every string table, as pefile reads them."""
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(image, "VS_FIXEDFILEINFO", None):
        return None
    fixed = image.VS_FIXEDFILEINFO[0]

    def numbers(most, least):
        return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)

    strings = {}
    for info in getattr(image, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8")] = value.decode("utf-8")
    return {"file_version": numbers(fixed.FileVersionMS, fixed.FileVersionLS),
            "product_version": numbers(fixed.ProductVersionMS, fixed.ProductVersionLS),
            "strings": strings}


def main(path):
    with open(path, "rb") as source:
        data = source.read()
    image = pefile.PE(data=data)
    security = image.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
    print(json.dumps({
        "checksum_stored": image.OPTIONAL_HEADER.CheckSum,
        "checksum_computed": image.generate_checksum(),
        "dll_characteristics": image.OPTIONAL_HEADER.DllCharacteristics,
        "file_size": len(data),
        "resources": resources(image, data),
        "version": version(image),
        "certificate_table": [security.VirtualAddress, security.Size],
    }, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1])
