#!/usr/bin/env python3
"""inspect and extract, checked against the source files of the payload and against readers
that share no code with the tool: llvm-readobj-19 and Debian's python3-pefile."""

import collections
import hashlib
import json
import os
import re
import struct
import subprocess
import sys

from tool_test_support import (CONFIG, ScratchTestCase, main, make_certificate, read, run_tool,
                               tool_package)

Shape = collections.namedtuple("Shape", "name options archive_type setup_type previous_version "
                                        "archive_name setup_name setup_file_name")

SHAPES = [
    Shape("defaults", [], "B7", "BL", None, "SORREL.PACKED.7Z", "SETUP.EX_", "SETUP.EX_"),
    Shape("previous version outside the BMP", ["--previous-version", "5.0 \U0001F331 Grün"],
          "B7", "BL", "5.0 \U0001F331 Grün", "SORREL.PACKED.7Z", "SETUP.EX_", "SETUP.EX_"),
    Shape("plain setup program, uncompressed archive",
          ["--archive-name", "Sorrel.Data-1", "--archive-type", "BN", "--setup-type", "BN",
           "--setup-name", "Setup.bin", "--previous-version", ""],
          "BN", "BN", "", "SORREL.DATA-1", "SETUP.BIN", "setup.exe"),
]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def cabinet_checksum(data, seed=0):
    """A cabinet data block's checksum: its 32-bit words XORed, the last bytes first high."""
    whole = len(data) // 4 * 4
    total = seed
    for word, in struct.iter_unpack("<I", data[:whole]):
        total ^= word
    tail = 0
    for byte in data[whole:]:
        tail = (tail << 8) | byte
    return total ^ tail


def assert_refused_or_not_verified(test, completed, command, image, reason):
    """A damaged image is refused in one line (exit 2) by the commands that read it, and is
    not verified (exit 1), with the reason, by verify."""
    if command != "verify":
        test.assertEqual(completed.returncode, 2, completed.stderr)
        test.assertRegex(completed.stderr, r"^sorrel-bootstrap: error: %s: %s\n$" % (image, reason))
        return
    test.assertEqual(completed.returncode, 1, completed.stdout + completed.stderr)
    test.assertEqual(completed.stderr, "")
    test.assertRegex(completed.stdout, r"^(%s): the image cannot be read \(%s\)\n\1: NOT verified "
                     r"\(1 problem\); checked: nothing; not checked: everything else \(the image "
                     r"cannot be read\)\n$" % (image, reason))


class InspectAndExtract(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.archive = self.write("archive.7z", bytes(range(256)) * 41 + b"tail")
        # A plain setup must be a program: the bare image stands in for one.
        self.program = self.write("setup_program.exe", read(CONFIG["BARE"]))

    def packed(self, shape):
        setup = self.program if shape.setup_type == "BN" else CONFIG["CABINET"]
        image = self.path("image.exe")
        self.pack(image, "--archive", self.archive, "--setup", setup, *shape.options, check=True)
        return image, setup

    def inspect(self, image):
        completed = run_tool("inspect", "--json", image)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        facts = json.loads(completed.stdout)
        self.assertEqual(completed.stdout.strip(), json.dumps(facts, indent=2, sort_keys=True))
        return facts

    def test_inspect_tells_the_source_files_and_agrees_with_other_readers(self):
        for shape in SHAPES:
            with self.subTest(shape.name):
                image, setup = self.packed(shape)
                facts = self.inspect(image)
                self.assertEqual(facts["format_version"], 1)
                self.assertEqual(facts["problems"], [])
                expected = {
                    "archive": {"type": shape.archive_type, "name": shape.archive_name,
                                "language": 1033, "file_name": shape.archive_name,
                                "size": len(read(self.archive)),
                                "sha256": sha256(read(self.archive))},
                    "setup": {"type": shape.setup_type, "name": shape.setup_name,
                              "language": 1033, "file_name": shape.setup_file_name,
                              "size": len(read(setup)), "sha256": sha256(read(setup)),
                              # The cabinet holds no program; the plain setup is an
                              # unsigned one, which runs as invoker.
                              "signature_present": None if shape.setup_type == "BL" else False,
                              "requested_level": None if shape.setup_type == "BL"
                              else "asInvoker"}}
                self.assertEqual(facts["payload"], expected)
                self.assertEqual(facts["previous_version"], shape.previous_version)
                self.assertEqual(facts["signature"]["present"], False)
                self.assertEqual(facts["version"]["strings"]["ProductName"], "Sorrel")
                self.assert_pefile_agrees(image, facts)
                self.assert_readobj_agrees(image, facts)
                self.assert_human_form_agrees(image, facts)

    def assert_pefile_agrees(self, image, facts):
        completed = subprocess.run([CONFIG["DEBIAN_PYTHON"], CONFIG["PEFILE_READER"], image],
                                   capture_output=True, text=True, check=True)
        independent = json.loads(completed.stdout)
        self.assertEqual(independent["checksum_stored"], independent["checksum_computed"])
        self.assertEqual(facts["image"]["checksum"],
                         {"stored": independent["checksum_stored"],
                          "computed": independent["checksum_computed"]})
        for role in ("archive", "setup"):
            item = facts["payload"][role]
            self.assertIn({"type": item["type"], "name": item["name"], "language": 1033,
                           "size": item["size"], "sha256": item["sha256"]},
                          independent["resources"])
        self.assertEqual(independent["certificate_table"], [0, 0])

    def assert_readobj_agrees(self, image, facts):
        headers = subprocess.run([CONFIG["READOBJ"], "--file-headers", image],
                                 capture_output=True, text=True, check=True).stdout
        stored = int(re.search(r"CheckSum: (0x[0-9A-F]+)", headers).group(1), 16)
        self.assertEqual(stored, facts["image"]["checksum"]["stored"])
        for flag in facts["image"]["dll_characteristics"]:
            self.assertIn("IMAGE_DLL_CHARACTERISTICS_%s " % flag, headers)
        resources = subprocess.run([CONFIG["READOBJ"], "--coff-resources", image],
                                   capture_output=True, text=True, check=True).stdout
        for role in ("archive", "setup"):
            item = facts["payload"][role]
            # The type's table, then (before the next type's) the name's, then its size.
            pattern = r"Type: %s \[(?:(?!Type: )[\s\S])*Name: %s \[[^]]*DataSize: %d\n" % (
                item["type"], re.escape(item["name"]), item["size"])
            self.assertTrue(re.search(pattern, resources), "llvm-readobj does not show the %s"
                            % role)

    def assert_human_form_agrees(self, image, facts):
        completed = run_tool("inspect", image)
        self.assertEqual(completed.returncode, 0)
        for role in ("archive", "setup"):
            self.assertIn("sha256: %s" % facts["payload"][role]["sha256"], completed.stdout)
            self.assertIn("name: %s" % facts["payload"][role]["name"], completed.stdout)

    def test_extract_gives_the_source_files_byte_for_byte(self):
        for shape in SHAPES:
            with self.subTest(shape.name):
                image, setup = self.packed(shape)
                for option, source in (("--archive", self.archive), ("--setup", setup)):
                    run_tool("extract", image, option, "-o", self.path("out"), check=True)
                    self.assertEqual(read(self.path("out")), read(source))
                completed = run_tool("extract", image, "--previous-version", "-o",
                                     self.path("out"))
                if shape.previous_version is None:
                    self.assertEqual(completed.returncode, 2)
                    self.assertIn("carries no previous-version text", completed.stderr)
                else:
                    self.assertEqual(completed.returncode, 0, completed.stderr)
                    self.assertEqual(read(self.path("out")).decode("utf-8"),
                                     shape.previous_version)

    def test_inspect_reports_problems_with_exit_code_1(self):
        image, _ = self.packed(SHAPES[0])
        data = read(image)
        checksum_offset = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
        cabinet_at = data.index(read(CONFIG["CABINET"])[:36])
        cases = [
            ("wrong checksum", data[:checksum_offset] + b"\1\2\3\4" + data[checksum_offset + 4:],
             r"the stored checksum 0x04030201 is not the image's checksum"),
            ("appended bytes", data + b"appended", r"8 bytes follow the last section"),
            ("cut cabinet", data[:cabinet_at + 8] + b"\xff" + data[cabinet_at + 9:],
             r"setup resource SETUP.EX_ says it has \d+ bytes but has \d+"),
        ]
        # The icon images' entries (ids 1 and 2): Windows finds a resource by binary search.
        first, second = type_name_entries(data, RT_ICON)[:2]
        first_id, second_id = data[first:first + 4], data[second:second + 4]
        out_of_order = "the resource directory's entries are out of order or repeated"
        cases += [
            ("two entries out of order", data[:first] + second_id + data[first + 4:second]
             + first_id + data[second + 4:], out_of_order),
            ("an entry's id repeated", data[:second] + first_id + data[second + 4:],
             out_of_order),
        ]
        for name, changed, problem in cases:
            with self.subTest(name):
                path = self.write("changed.exe", changed)
                completed = run_tool("inspect", "--json", path)
                self.assertEqual(completed.returncode, 1, completed.stderr)
                self.assertTrue(any(re.search(problem, p)
                                    for p in json.loads(completed.stdout)["problems"]),
                                completed.stdout)

    def test_a_payload_summed_by_worker_processes_gets_the_checksum_pefile_computes(self):
        archive = self.write("large.7z", bytes(range(251)) * ((40 << 20) // 251) + b"odd")
        image = self.path("large.exe")
        self.pack(image, "--archive", archive, "--setup", CONFIG["CABINET"], check=True)
        independent = json.loads(subprocess.run(
            [CONFIG["DEBIAN_PYTHON"], CONFIG["PEFILE_READER"], image], capture_output=True,
            text=True, check=True).stdout)
        self.assertEqual(independent["checksum_stored"], independent["checksum_computed"])
        # The same sum in this process alone, without worker processes.
        sys.path.insert(0, os.path.dirname(CONFIG["TOOL"]))
        from sorrel_bootstrap import checksum
        from sorrel_bootstrap.pe_image import PeImage
        workers, checksum.WORKERS = checksum.WORKERS, 1
        try:
            with PeImage(image) as opened:
                alone = checksum.file_checksum(opened.file, opened.checksum_offset)
        finally:
            checksum.WORKERS = workers
        self.assertEqual(alone, independent["checksum_stored"])

    def test_inspect_refuses_what_is_no_image(self):
        completed = run_tool("inspect", self.write("text.exe", b"just text"))
        self.assertEqual(completed.returncode, 2)
        self.assertRegex(completed.stderr, r"^sorrel-bootstrap: error: .*text\.exe: not a PE image")

    def test_extract_to_a_folder_or_into_a_missing_folder_is_refused_and_leaves_nothing(self):
        image, _ = self.packed(SHAPES[0])
        os.makedirs(self.path("folder"))
        for output, rule in ((self.path("folder"), "the output is a folder"),
                             (self.path("missing", "setup.cab"),
                              "the output's folder does not exist")):
            with self.subTest(rule):
                completed = run_tool("extract", image, "--setup", "-o", output)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertRegex(completed.stderr, r"^sorrel-bootstrap: error: %s: %s[^\n]*\n$"
                                 % (re.escape(output), re.escape(rule)))
                self.assertEqual(sorted(os.listdir(self.scratch)),
                                 ["archive.7z", "folder", "image.exe", "setup_program.exe"])
                self.assertEqual(os.listdir(self.path("folder")), [])

    def test_inspect_writes_texts_the_output_cannot_encode_escaped(self):
        image, _ = self.packed(SHAPES[1])
        data = read(image)
        text = "5.0 \U0001F331 Grün".encode("utf-16-le")
        lone_surrogate = data.replace(text, text[:2] + b"\x00\xd8" + text[4:])
        for name, path, encoding, shown in (
                ("outside the Windows code page", image, "cp1252",
                 "previous_version: 5.0 \\U0001f331 Grün"),
                ("a lone surrogate", self.write("surrogate.exe", lone_surrogate), "utf-8",
                 "previous_version: 5\\ud8000 \U0001F331 Grün")):
            with self.subTest(name):
                completed = subprocess.run(
                    [sys.executable, CONFIG["TOOL"], "inspect", path], capture_output=True,
                    env=dict(os.environ, PYTHONIOENCODING=encoding))
                self.assertIn(completed.returncode, (0, 1), completed.stderr)
                self.assertEqual(completed.stderr, b"")
                self.assertIn(shown.encode(encoding), completed.stdout)

    def test_control_and_format_characters_of_an_images_texts_reach_no_terminal(self):
        # DEL, C1 controls (U+009B is a terminal's CSI) and format characters (bidirectional
        # overrides and isolates, which reorder what follows them, invisible ones, a tag beyond
        # the BMP) are written escaped by inspect's text form and by verify.
        image, _ = self.packed(SHAPES[0]._replace(options=["--previous-version", "4.1.0.."]))
        data = read(image)
        placeholder = "4.1.0..".encode("utf-16-le")
        self.assertEqual(data.count(placeholder), 1)
        archive_name = "SORREL.PACKED.7Z".encode("utf-16-le")
        self.assertEqual(data.count(archive_name), 1)
        for character, escaped in (("\x7f", "\\x7f"), ("\x85", "\\x85"), ("\x9b", "\\x9b"),
                                   ("\u202e", "\\u202e"), ("\u2066", "\\u2066"),
                                   ("\u200b", "\\u200b"), ("\ufeff", "\\ufeff"),
                                   ("\U000e0041", "\\U000e0041")):
            # Two UTF-16 units in place of "..", and of the archive name's first two.
            padding = "." if ord(character) <= 0xFFFF else ""
            slot, shown_slot = character + padding, escaped + padding
            changed = data.replace(placeholder, ("4.1.0" + slot).encode("utf-16-le")).replace(
                archive_name, (slot + "RREL.PACKED.7Z").encode("utf-16-le"))
            path = self.write("texts.exe", changed)
            for command, shown in (
                    ("inspect", "previous_version: 4.1.0" + shown_slot),
                    ("inspect", "the resource B7 %sRREL.PACKED.7Z" % shown_slot),
                    ("verify", "the resource B7 %sRREL.PACKED.7Z" % shown_slot)):
                with self.subTest(hex(ord(character)), command=command, shown=shown):
                    completed = subprocess.run(
                        [sys.executable, CONFIG["TOOL"], command, path], capture_output=True,
                        env=dict(os.environ, PYTHONIOENCODING="utf-8"))
                    self.assertEqual(completed.returncode, 1, completed.stderr)
                    self.assertIn(shown.encode(), completed.stdout)
                    self.assertNotIn(character.encode(), completed.stdout)

    def test_a_damaged_image_is_refused_in_one_line_by_every_reading_command(self):
        image, _ = self.packed(SHAPES[0])
        data = read(image)
        sections = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 240
        rdata_raw_offset = sections + 40 + 20  # the load configuration lies in .rdata
        extract = ["extract", "--setup", "-o", self.path("out")]
        cabinet = read(CONFIG["CABINET"])
        cabinet_end = data.index(cabinet) + len(cabinet)
        version_key = "VS_VERSION_INFO".encode("utf-16-le")
        version_start = data.index(version_key) - 6
        version_end = version_start + struct.unpack_from("<H", data, version_start)[0]
        signed = self.path("signed.exe")
        certificate = make_certificate(self.scratch)
        run_tool("sign", image, "-o", signed, "--sign-pkcs12", certificate["pkcs12"],
                 "--sign-password-file", certificate["password_file"], check=True)
        file_ends = (r"the file ends inside the data at RVA 0x[0-9A-F]+ \(\d+ bytes\)")
        cases = [
            ("cut inside the resource directory", data[:len(data) // 2],
             (["inspect"], ["verify"], extract), file_ends),
            # A read that ends one byte beyond the end of the file.
            ("cut one byte inside the setup's end", data[:cabinet_end - 1],
             (["inspect"], ["verify"], extract), file_ends),
            ("cut one byte inside the version block's end", data[:version_end - 1],
             (["inspect"], ["verify"]), file_ends),
            ("section data beyond the end of the file",
             data[:rdata_raw_offset] + struct.pack("<I", 0x6C000000)
             + data[rdata_raw_offset + 4:], (["inspect"], ["verify"]), file_ends),
            # The byte after the section's data is there (the file goes on), but it is not the
            # resource's.
            ("a resource ending one byte past its section's data, the file going on",
             self.setup_grown_past_its_section(image) + bytes(4096),
             (["inspect"], ["verify"], extract),
             r"RVA 0x[0-9A-F]+ \(\d+ bytes\) lies outside the sections' file data"),
            ("a signed image cut one byte inside its certificate table", read(signed)[:-1],
             (["inspect"], ["verify"]),
             r"the certificate table \(offset \d+, \d+ bytes\) lies outside the file"),
        ]
        for name, changed, commands, rule in cases:
            path = self.write("damaged.exe", changed)
            for command in commands:
                command = command[:1] + [path] + command[1:]
                with self.subTest(name, command=command[0]):
                    assert_refused_or_not_verified(self, run_tool(*command), command[0],
                                                   r".*damaged\.exe", rule)

    def setup_grown_past_its_section(self, image):
        """The image's bytes with the setup resource's size made to end one byte past the file
        data of its section."""
        package = tool_package()
        with package.pe_image.PeImage(image) as opened:
            resources = package.resource_tree.read_resources(opened)
            setup = package.inspection.payload_items(resources)[0]["setup"][0]
            section = opened.section_of_rva(setup.rva)
        data = read(image)
        entry = struct.pack("<II", setup.rva, setup.size)
        self.assertEqual(data.count(entry), 1)
        grown = section.virtual_address + section.raw_size + 1 - setup.rva
        return data.replace(entry, struct.pack("<II", setup.rva, grown))

    def cabinet(self, name, files, compressed):
        folder = self.path(name + "-files")
        os.makedirs(folder)
        for file_name, data in files:
            with open(os.path.join(folder, file_name), "wb") as output:
                output.write(data)
        subprocess.run(["gcab", "--create", "--nopath", *(["--zip"] if compressed else []),
                        self.path(name), *(file_name for file_name, _ in files)], cwd=folder,
                       check=True, capture_output=True)
        return self.path(name)

    def test_inspect_tells_the_signing_and_whether_the_setup_inside_is_signed(self):
        certificate = make_certificate(self.scratch)
        signing = ["--sign-pkcs12", certificate["pkcs12"], "--sign-password-file",
                   certificate["password_file"]]
        unsigned_setup = read(CONFIG["BARE"])  # any PE image serves as a setup here
        signed_setup = self.path("signed_setup.exe")
        run_tool("sign", CONFIG["BARE"], "-o", signed_setup, *signing, check=True)
        signed_setup = read(signed_setup)
        other = bytes(range(256)) * 200
        nsis_setup = self.nsis_setup()  # a real 32-bit setup, as vendors ship them
        signed_nsis = self.path("signed_nsis.exe")
        subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-pkcs12", certificate["pkcs12"],
                        "-readpass", certificate["password_file"], "-in", nsis_setup, "-out",
                        signed_nsis], check=True, capture_output=True)
        warning = ("the setup inside (%s) is not signed: Windows judges setup by its own "
                   "signature when it runs from the work directory (AppLocker, WDAC, "
                   "SmartScreen)")
        cases = [
            ("plain setup, signed", self.write("s.exe", signed_setup), ["--setup-type", "BN"],
             True, None),
            ("plain setup, unsigned", self.write("u.exe", unsigned_setup),
             ["--setup-type", "BN"], False, warning % "setup.exe"),
            ("MSZIP cabinet, signed", self.cabinet("s.cab", [("setup.exe", signed_setup)], True),
             [], True, None),
            ("MSZIP cabinet of two files, unsigned",
             self.cabinet("u.cab", [("setup.exe", unsigned_setup), ("readme.txt", other)],
                          True), [], False, warning % "SETUP.EX_"),
            ("stored cabinet, signed", self.cabinet("t.cab", [("setup.exe", signed_setup)],
                                                    False), [], True, None),
            ("NSIS setup in a cabinet, unsigned",
             self.cabinet("n.cab", [("setup.exe", read(nsis_setup))], True), [], False,
             warning % "SETUP.EX_"),
            ("NSIS setup in a cabinet, signed",
             self.cabinet("m.cab", [("setup.exe", read(signed_nsis))], True), [], True, None),
            ("plain NSIS setup, signed", signed_nsis, ["--setup-type", "BN"], True, None),
            ("cabinet of no program", CONFIG["CABINET"], [], None, None),
            ("patch", self.write("setup.patch", b"a patch"),
             ["--setup-type", "B7", "--setup-name", "SETUP.PATCH", "--previous-version", "4.1"],
             None, None),
        ]
        for name, setup, options, present, shown in cases:
            with self.subTest(name):
                image = self.path("image.exe")
                self.pack(image, "--archive", self.archive, "--setup", setup, *options,
                          *signing, "--sign-time", "1700000000", check=True)
                facts = self.inspect(image)
                self.assertEqual(facts["payload"]["setup"]["signature_present"], present)
                self.assertEqual(facts["warnings"], [shown] if shown else [])
                verified = run_tool("verify", image)
                self.assertEqual(verified.returncode, 0, verified.stdout)
                if shown:
                    self.assertIn("%s: warning: %s\n" % (image, shown), verified.stdout)
        signature = facts["signature"]
        self.assertEqual(signature["signing_time"], "2023-11-14T22:13:20Z")
        dates = subprocess.run(["openssl", "x509", "-in", certificate["cert"], "-noout",
                                "-startdate", "-enddate", "-dateopt", "iso_8601"],
                               capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(signature["signer_validity"], {
            "not_before": dates[0].split("=")[1] + "T" + dates[1],
            "not_after": dates[2].split("=")[1] + "T" + dates[3]})
        self.assertEqual(signature["signer_key"], "RSA 2048 bits")

    def nsis_setup(self, level=b"user"):
        script = self.write("setup-%s.nsi" % level.decode(),
                            b'Unicode true\nOutFile "nsis-setup-%s.exe"\n'
                            b'RequestExecutionLevel %s\nSection\nSectionEnd\n' % (level, level))
        subprocess.run([CONFIG["MAKENSIS"], "-V1", script], cwd=self.scratch, check=True,
                       capture_output=True)
        setup = self.path("nsis-setup-%s.exe" % level.decode())
        self.assertEqual(read(setup)[struct.unpack_from("<I", read(setup), 0x3C)[0] + 24:][:2],
                         b"\x0b\x01", "NSIS made no PE32 image")
        return setup

    def test_pack_warns_and_inspect_tells_of_a_setup_that_asks_for_elevation(self):
        bare = read(CONFIG["BARE"])
        element = b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
        self.assertIn(element, bare)

        def with_level(text, machine=0x8664):
            """The bare image as a setup whose manifest's level element is `text` (padded with
            spaces to the element's length), for `machine`."""
            data = bytearray(bare.replace(element, text.ljust(len(element))))
            struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4, machine)
            return bytes(data)

        warning = ("setup %s: the bootstrapper asks for no elevation, so a run that is not "
                   "started elevated ends with exit code 124 (Windows error 740, elevation "
                   "required); ship the bootstrapper to be started elevated, or build setup with "
                   "\"asInvoker\"")
        asks = 'requests the execution level "%s"'
        no_level = ("is a 32-bit program without a requested execution level, which installer "
                    "detection runs elevated")
        programs = [
            ("requireAdministrator", with_level(b'<requestedExecutionLevel '
                                                b'level="requireAdministrator"/>'),
             "requireAdministrator", asks % "requireAdministrator"),
            ("highestAvailable", with_level(b"<requestedExecutionLevel level='highestAvailable'/>"),
             "highestAvailable", asks % "highestAvailable"),
            ("asInvoker", bare, "asInvoker", None),
            ("no level, 64-bit", with_level(b"<!-- no level -->"), "none (runs as invoker)",
             None),
            ("no level, 32-bit", with_level(b"<!-- no level -->", 0x014C),
             "none (a 32-bit program: installer detection asks for elevation)", no_level),
            ("NSIS, RequestExecutionLevel admin", read(self.nsis_setup(b"admin")),
             "requireAdministrator", asks % "requireAdministrator"),
            ("NSIS, RequestExecutionLevel user", read(self.nsis_setup(b"user")), "asInvoker",
             None),
        ]
        for number, (name, program, level, what) in enumerate(programs):
            forms = [("plain", self.write("p%d.exe" % number, program), ["--setup-type", "BN"]),
                     ("in a cabinet", self.cabinet("c%d.cab" % number,
                                                   [("setup.exe", program)], True), [])]
            for form, setup, options in forms:
                with self.subTest(name, form=form):
                    image = self.path("image.exe")
                    packed = self.pack(image, "--archive", self.archive, "--setup", setup,
                                       *options)
                    self.assertEqual(packed.returncode, 0, packed.stderr)
                    shown = warning % what if what else None
                    self.assertEqual("sorrel-bootstrap: warning: %s\n" % shown in packed.stderr,
                                     bool(shown), packed.stderr)
                    self.assertNotIn("elevat", "" if shown else packed.stderr)
                    facts = self.inspect(image)
                    self.assertEqual(facts["payload"]["setup"]["requested_level"], level)
                    self.assertEqual(facts["warnings"], [shown] if shown else [])
                    text = run_tool("inspect", image).stdout
                    self.assertIn("requested_level: %s\n" % level, text)

    def test_the_first_file_of_a_cabinet_is_read_across_its_blocks(self):
        tool_package()
        from sorrel_bootstrap import embedded_setup
        text = b"".join(b"line %d of a setup that compresses well\n" % i for i in range(9000))
        noise = hashlib.sha512(b"seed").digest() * 2000
        makers = [("gcab, MSZIP", lambda name, files: read(self.cabinet(name, files, True))),
                  ("gcab, stored", lambda name, files: read(self.cabinet(name, files, False))),
                  # gcab starts each block afresh; makecab's blocks refer back into the one
                  # before, which this cabinet does too (gcab expands it as a check).
                  ("blocks with history", self.cabinet_with_history)]
        for number, (maker, make) in enumerate(makers):
            for index, (first, second) in enumerate(((text, noise), (noise, text))):
                with self.subTest(maker, first=index):
                    cabinet = make("c%d-%d.cab" % (number, index),
                                   [("one", first), ("two", second)])

                    def reader(offset, count):
                        return cabinet[offset:offset + count]

                    head, size = embedded_setup.cabinet_first_file_head(reader, len(cabinet),
                                                                        200000)
                    self.assertEqual((head, size), (first[:200000], len(first)))

    def cabinet_with_history(self, name, files):
        """An MSZIP cabinet of one folder whose blocks each take the previous block as their
        deflate dictionary."""
        import zlib
        data = b"".join(content for _, content in files)
        blocks, previous = [], b""
        for start in range(0, len(data), 32768):
            piece = data[start:start + 32768]
            packer = (zlib.compressobj(9, zlib.DEFLATED, -15, zdict=previous) if previous
                      else zlib.compressobj(9, zlib.DEFLATED, -15))
            packed = b"CK" + packer.compress(piece) + packer.flush()
            sizes = struct.pack("<HH", len(packed), len(piece))
            blocks.append(struct.pack("<I", cabinet_checksum(sizes, cabinet_checksum(packed)))
                          + sizes + packed)
            previous = piece
        names = [file_name.encode() + b"\0" for file_name, _ in files]
        files_offset = 36 + 8
        data_offset = files_offset + sum(16 + len(n) for n in names)
        body = b"".join(blocks)
        header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, data_offset + len(body), 0,
                             files_offset, 0, 3, 1, 1, len(files), 0, 0, 0)
        folder = struct.pack("<IHH", data_offset, len(blocks), 1)
        entries, offset = b"", 0
        for (_, content), file_name in zip(files, names):
            entries += struct.pack("<IIHHHH", len(content), offset, 0, 0x5821, 0, 0x20) + file_name
            offset += len(content)
        cabinet = self.write(name, header + folder + entries + body)
        os.makedirs(self.path(name + "-out"))
        subprocess.run(["gcab", "--extract", "--directory", self.path(name + "-out"), cabinet],
                       check=True, capture_output=True)
        for file_name, content in files:
            self.assertEqual(read(self.path(name + "-out", file_name)), content)
        return read(cabinet)


    def test_two_archives_or_two_setups_are_problems_and_extract_refuses_them(self):
        image, _ = self.packed(SHAPES[0])
        data = read(image)
        for role, other, name, renamed in (
                ("archive", "setup", "SETUP.EX_", "SORRELEX_"),
                ("setup", "archive", "SORREL.PACKED.7Z", "SETUP.PACKED.7Z_")):
            with self.subTest(role):
                # The other role's resource renamed into this role: two of it, none of the other.
                name, renamed = name.encode("utf-16-le"), renamed.encode("utf-16-le")
                self.assertEqual(data.count(name), 1)
                path = self.write("two.exe", data.replace(name, renamed))
                for command in (["inspect", path], ["verify", path]):
                    completed = run_tool(*command)
                    self.assertEqual(completed.returncode, 1, completed.stderr)
                    self.assertIn("2 %s resources; the bootstrapper takes exactly one" % role,
                                  completed.stdout)
                    self.assertIn("no %s resource" % other, completed.stdout)
                completed = run_tool("extract", path, "--" + role, "-o", self.path("out"))
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertIn("two.exe: the image carries 2 %s resources; extract needs exactly "
                              "one" % role, completed.stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_resource_tables_that_two_entries_share_or_that_loop_are_refused(self):
        image, _ = self.packed(SHAPES[0])
        data = read(image)
        root = rsrc_raw_offset(data)
        names, ids = struct.unpack_from("<HH", data, root + 12)
        first_target = struct.unpack_from("<I", data, root + 16 + 4)[0]
        type_table = root + (first_target & 0x7FFFFFFF)
        shared, looped, crowded = bytearray(data), bytearray(data), bytearray(data)
        for index in range(1, names + ids):  # every type leads to the first type's names
            struct.pack_into("<I", shared, root + 16 + 8 * index + 4, first_target)
        struct.pack_into("<I", looped, type_table + 16 + 4, 0x80000000)  # back to the root
        struct.pack_into("<HH", crowded, root + 12, 0xFFFF, 0xFFFF)
        for name, changed, rule in (
                ("shared", shared, r"two entries lead to one table"),
                ("looped", looped, r"two entries lead to one table"),
                ("too many entries", crowded, r"more than 65536 entries")):
            with self.subTest(name):
                path = self.write("tables.exe", bytes(changed))
                for command in ("inspect", "verify"):
                    assert_refused_or_not_verified(
                        self, run_tool(command, path), command, r".*tables\.exe",
                        r"the resource directory is damaged \(%s\)" % rule)

    def test_a_version_block_nested_2000_levels_deep_is_read_as_damaged(self):
        deep = nested_version_block(2000)
        self.archive = self.write("archive.7z", deep)
        image, _ = self.packed(SHAPES[0])
        data = bytearray(read(image))
        sys.path.insert(0, os.path.dirname(CONFIG["TOOL"]))
        from sorrel_bootstrap.pe_image import PeImage
        from sorrel_bootstrap.resource_tree import RT_VERSION, read_resources
        with PeImage(image) as opened:
            resources = read_resources(opened)
        version = next(r for r in resources if r.type == RT_VERSION)
        archive = next(r for r in resources if r.type == "B7")
        # The version resource's data entry now gives the archive's bytes, the deep block.
        entry = struct.pack("<II", version.rva, version.size)
        self.assertEqual(data.count(entry), 1)
        at = data.index(entry)
        data[at:at + 8] = struct.pack("<II", archive.rva, archive.size)
        completed = run_tool("inspect", "--json", self.write("deep.exe", bytes(data)))
        self.assertEqual(completed.stderr, "")
        self.assertIn(completed.returncode, (0, 1))
        self.assertIsNone(json.loads(completed.stdout)["version"])

    def test_an_image_whose_previous_version_holds_an_invisible_character_has_a_problem(self):
        image, _ = self.packed(SHAPES[0]._replace(options=["--previous-version", "4.1.0"]))
        data = read(image)
        text = "4.1.0".encode("utf-16-le")
        self.assertEqual(data.count(text), 1)
        path = self.write("invisible.exe", data.replace(text, "\ufeff4.1.".encode("utf-16-le")))
        completed = run_tool("inspect", "--json", path)
        self.assertEqual(completed.returncode, 1, completed.stderr)
        facts = json.loads(completed.stdout)
        self.assertEqual(facts["previous_version"], "\ufeff4.1.")
        self.assertIn("the previous-version text contains the invisible format character U+FEFF "
                      "(zero width no-break space); the installed version's text, which looks "
                      "the same, would not match it", facts["problems"])


RT_ICON = 3


def type_name_entries(data, resource_type):
    """The file offsets of the name entries of the numbered type `resource_type`, in the
    table's order, read from the resource directory."""
    root = rsrc_raw_offset(data)

    def entries(table):
        named, numbered = struct.unpack_from("<HH", data, table + 12)
        return [table + 16 + 8 * index for index in range(named + numbered)]

    for entry in entries(root):
        key, target = struct.unpack_from("<II", data, entry)
        if key == resource_type:
            return entries(root + (target & 0x7FFFFFFF))
    raise AssertionError("no resources of type %d" % resource_type)


def rsrc_raw_offset(data):
    """The file offset of the .rsrc section, read from the section table."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_bytes = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    table = pe + 24 + optional_bytes
    for index in range(count):
        header = table + 40 * index
        if data[header:header + 8].rstrip(b"\0") == b".rsrc":
            return struct.unpack_from("<I", data, header + 20)[0]
    raise AssertionError("no .rsrc section")


def nested_version_block(levels):
    """A version block VS_VERSION_INFO with `levels` nodes, each the only child of the last."""
    def node(key, children):
        head = key.encode("utf-16-le") + b"\0\0"
        head += b"\0" * (-(6 + len(head)) % 4)
        body = head + children
        return struct.pack("<HHH", 6 + len(body), 0, 1) + body
    block = b""
    for _ in range(levels - 1):
        block = node("A", block)
    return node("VS_VERSION_INFO", block)


if __name__ == "__main__":
    main()
