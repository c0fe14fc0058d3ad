#!/usr/bin/env python3
"""Bad input, kept tested: seeded mutations of real packed and signed images (cuts, flipped
bytes, swapped resource entries, loops and shared tables in the resource tree, a damaged
signature) through inspect, verify and extract. Every run must end as the tool promises: exit
1 or 2 (extract may also succeed) with nothing on standard error but one "error:" line, never
a traceback, and within a generous time bound that only pathological slowness exceeds.

The cases are fixed (one seed), so a failure comes back on every run and names its case."""

import concurrent.futures
import os
import random
import struct
import subprocess
import sys
import time

from tool_test_support import (CONFIG, ScratchTestCase, main, make_certificate, read, run_tool,
                               tool_package)

SEED = 20261220
RANDOM_MUTATIONS_PER_IMAGE = 24
# Seconds one command may take on one damaged image: a small image is read in well under a
# second; only work that grows with something an attacker chose (tables, sizes) takes longer.
TIME_LIMIT_SECONDS = 15
# An attacker's resource directory whose three levels share one table each, N entries a level.
SHARED_TABLE_ENTRIES = 200
DIRECTORY_TABLE_BYTES, DIRECTORY_ENTRY_BYTES = 16, 8
TABLE_FLAG = 0x80000000


class Layout:
    """Where the parts a mutation aims at lie in one image: the headers, the resource
    directory (its root table's entries and the tables they lead to) and the certificate
    table."""

    def __init__(self, path):
        from sorrel_bootstrap.inspection import payload_items
        from sorrel_bootstrap.pe_image import DIRECTORY_RESOURCE, DIRECTORY_SECURITY, PeImage
        from sorrel_bootstrap.resource_tree import read_resources
        with PeImage(path) as image:
            setup = payload_items(read_resources(image))[0]["setup"][0]
            self.setup = image.rva_to_offset(setup.rva)
            self.size = image.size
            self.headers = image.optional_header.header_bytes
            rva, self.resource_bytes = image.directory(DIRECTORY_RESOURCE)
            self.resource_rva = rva
            self.resources = image.rva_to_offset(rva)
            self.certificates, self.certificate_bytes = image.directory(DIRECTORY_SECURITY)
            data = read(path)
        self.root_entries = self.entries(data, 0)

    def entries(self, data, table):
        """[(file offset of the entry, its target)] of the table at `table` (directory offset)."""
        at = self.resources + table
        named, numbered = struct.unpack_from("<HH", data, at + 12)
        first = at + DIRECTORY_TABLE_BYTES
        return [(first + DIRECTORY_ENTRY_BYTES * index,
                 struct.unpack_from("<I", data, first + DIRECTORY_ENTRY_BYTES * index + 4)[0])
                for index in range(named + numbered)]


def put(data, offset, value):
    changed = bytearray(data)
    struct.pack_into("<I", changed, offset, value)
    return bytes(changed)


def structural_mutations(data, layout):
    """The named mutations every image gets: edges and the resource tree's own shapes."""
    root = layout.root_entries
    first_type_table = root[0][1] & ~TABLE_FLAG
    name_entries = layout.entries(data, first_type_table)
    cases = [
        ("cut one byte short", data[:-1]),
        ("cut inside the headers", data[:layout.headers // 2]),
        ("cut inside the resource directory", data[:layout.resources + 40]),
        ("a name table that leads back to the root", put(data, name_entries[0][0] + 4,
                                                         TABLE_FLAG)),
        ("a name table that leads to itself", put(data, name_entries[0][0] + 4,
                                                  TABLE_FLAG | first_type_table)),
        ("a root entry that leads to its own table", put(data, root[0][0] + 4, TABLE_FLAG)),
        ("two types sharing one name table", put(data, root[-1][0] + 4, root[0][1])),
        ("a data entry where a table belongs", put(data, root[0][0] + 4, first_type_table)),
        ("a table claiming 65535 entries", data[:layout.resources + 14] + b"\xff\xff"
         + data[layout.resources + 16:]),
        ("swapped type entries", swap(data, root[0][0], root[-1][0], DIRECTORY_ENTRY_BYTES)),
    ]
    if layout.certificates:
        table = layout.certificates
        cases += [
            ("cut inside the certificate table", data[:table + layout.certificate_bytes // 2]),
            ("a certificate table longer than the file",
             put(data, security_entry(data) + 4, layout.certificate_bytes + 4096)),
            ("a PKCS#7 length of 4 GiB", data[:table + 8 + 1] + b"\x84\xff\xff\xff\xff"
             + data[table + 8 + 6:]),
        ]
    return cases


def security_entry(data):
    """The file offset of the certificate table's directory entry (a PE32+ image)."""
    return struct.unpack_from("<I", data, 0x3C)[0] + 24 + 112 + 8 * 4


def swap(data, first, second, size):
    changed = bytearray(data)
    changed[first:first + size], changed[second:second + size] = (data[second:second + size],
                                                                  data[first:first + size])
    return bytes(changed)


def random_mutations(data, layout, chance):
    """Seeded cuts, flips and swaps, aimed at what is parsed (headers, resource directory, the
    setup's first bytes, the signature) rather than at the payload's bytes."""
    regions = [(0, layout.headers), (layout.resources, layout.resources + 512),
               (layout.setup, layout.setup + 512)]
    if layout.certificates:
        regions += [(layout.certificates, layout.size)] * 2
    cases = []
    while len(cases) < RANDOM_MUTATIONS_PER_IMAGE:
        start, end = chance.choice(regions)
        kind = chance.choice(("cut", "flip", "flip", "swap"))
        if kind == "swap":
            # Swapped entries of the resource tables (a swap elsewhere may keep the checksum
            # and change only payload bytes, which an unsigned image cannot tell).
            start, end = layout.resources, layout.resources + 512
        if kind == "cut":
            at = chance.randrange(start, end)
            changed, name = data[:at], "cut at %d" % at
        elif kind == "flip":
            changed = bytearray(data)
            places = [chance.randrange(start, end) for _ in range(chance.randint(1, 4))]
            for place in places:
                changed[place] ^= 1 << chance.randrange(8)
            changed, name = bytes(changed), "bits flipped at %s" % places
        else:
            first, second = (start + 8 * chance.randrange((end - start) // 8 - 1)
                             for _ in range(2))
            changed, name = swap(data, first, second, 8), "8 bytes swapped at %d, %d" % (
                first, second)
        if changed != data:
            cases.append((name, changed))
    return cases


def may_stay_sound(image_name, name):
    """Whether the mutation may leave a sound image: swapped words keep the checksum, so a
    swap in an unsigned image (two icons' data entries, say) can make another sound image."""
    return image_name == "unsigned" and " swapped at " in name


def shared_table_directory(layout, entries):
    """A resource directory of three tables, each with `entries` entries that all lead to the
    next table; the last leads to one data entry. It reads as entries^3 resources."""
    def table(target):
        head = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, entries)
        return head + b"".join(struct.pack("<II", index + 1, target) for index in range(entries))

    size = DIRECTORY_TABLE_BYTES + DIRECTORY_ENTRY_BYTES * entries
    data_entry = 3 * size
    return (table(TABLE_FLAG | size) + table(TABLE_FLAG | 2 * size) + table(data_entry)
            + struct.pack("<IIII", layout.resource_rva, 1, 0, 0))


def with_directory(data, layout, directory):
    return data[:layout.resources] + directory + data[layout.resources + len(directory):]


class BadInput(ScratchTestCase):

    def setUp(self):
        super().setUp()
        tool_package()
        self.certificate = make_certificate(self.scratch)
        self.ecdsa = make_certificate(self.scratch, key="ECDSA P-256", name="ecdsa")

    def seed_images(self):
        """Real images: unsigned with a program in an MSZIP cabinet, the same signed with
        RSA, and one signed with ECDSA whose plain setup is itself a signed program."""
        archive = self.write("archive.7z", b"A stand-in archive.\n" * 300)
        folder = self.path("cabinet")
        os.makedirs(folder)
        with open(os.path.join(folder, "setup.exe"), "wb") as output:
            output.write(read(CONFIG["BARE"]))
        subprocess.run(["gcab", "--create", "--zip", "--nopath", self.path("setup.cab"),
                        "setup.exe"], cwd=folder, check=True, capture_output=True)
        rsa = ["--sign-pkcs12", self.certificate["pkcs12"], "--sign-password-file",
               self.certificate["password_file"], "--sign-time", "1700000000"]
        ecdsa = ["--sign-cert", self.ecdsa["cert"], "--sign-key", self.ecdsa["key"],
                 "--sign-password-file", self.ecdsa["password_file"]]
        signed_setup = self.path("signed-setup.exe")
        run_tool("sign", CONFIG["BARE"], "-o", signed_setup, *rsa, check=True)
        payload = ["--archive", archive, "--setup", self.path("setup.cab")]
        images = []
        for name, options in (("unsigned", payload), ("rsa", payload + rsa),
                              ("ecdsa", ["--archive", archive, "--setup", signed_setup,
                                         "--setup-type", "BN"] + ecdsa)):
            path = self.path(name + ".exe")
            self.pack(path, *options, check=True)
            images.append((name, path))
        return images

    def cases(self):
        chance = random.Random(SEED)
        cases = []
        for image_name, path in self.seed_images():
            data, layout = read(path), Layout(path)
            for name, changed in (structural_mutations(data, layout)
                                  + random_mutations(data, layout, chance)):
                self.assertNotEqual(changed, data, name)
                cases.append(("%s: %s" % (image_name, name), changed,
                              may_stay_sound(image_name, name)))
        return cases

    def run_commands(self, index, name, data, sound=False):
        path = self.write("case-%d.exe" % index, data)
        results = []
        for command in (["inspect", path], ["verify", path],
                        ["extract", path, "--setup", "-o", self.path("out-%d" % index)]):
            started = time.monotonic()
            try:
                completed = subprocess.run([sys.executable, CONFIG["TOOL"], *command],
                                           capture_output=True, text=True,
                                           timeout=4 * TIME_LIMIT_SECONDS)
                code, stdout, stderr = completed.returncode, completed.stdout, completed.stderr
            except subprocess.TimeoutExpired:
                code, stdout, stderr = None, "", "killed after %d s" % (4 * TIME_LIMIT_SECONDS)
            results.append((name, command[0], code, stdout, stderr,
                            time.monotonic() - started, sound and command[0] != "verify"))
        return results

    def check(self, name, command, code, stdout, stderr, seconds, may_succeed):
        with self.subTest(name, command=command):
            self.assertNotIn("Traceback", stdout + stderr)
            self.assertIn(code, (0, 1, 2) if command == "extract" or may_succeed else (1, 2),
                          stderr)
            if code == 2:
                self.assertRegex(stderr, r"^sorrel-bootstrap: error: [^\n]+\n$")
            else:
                self.assertEqual(stderr, "")
            self.assertLess(seconds, TIME_LIMIT_SECONDS, "pathologically slow")

    def test_damaged_images_end_in_one_line_with_exit_1_or_2(self):
        cases = self.cases()
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = [pool.submit(self.run_commands, index, name, data, sound)
                    for index, (name, data, sound) in enumerate(cases)]
            for run in runs:
                for result in run.result():
                    self.check(*result)

    def test_resource_tables_shared_by_many_entries_are_not_walked_again(self):
        _, path = self.seed_images()[0]
        data, layout = read(path), Layout(path)
        changed = with_directory(data, layout, shared_table_directory(
            layout, SHARED_TABLE_ENTRIES))
        for result in self.run_commands(0, "tables shared by %d entries a level"
                                        % SHARED_TABLE_ENTRIES, changed):
            self.check(*result)


if __name__ == "__main__":
    main()
