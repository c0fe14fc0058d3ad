#!/usr/bin/env python3
"""pack's branding: the vendor's icon and version block, read back by readers that share no code
with the tool (the system's own calls under Wine, Debian's python3-pefile), inspected, signed
and run; and every input a version block or an icon file cannot be made of refused in one line.
"""

import collections
import json
import os
import struct
import subprocess

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, main, make_certificate, read,
                               run_tool, run_under_wine)

# The vendor icon the build draws (make_test_icon.py): its images in file order.
ICON_SIZES = (16, 32, 48, 256)
ICON_BIT_COUNTS = (4, 32, 8, 32)
ICON_FORMATS = ("bmp", "bmp", "bmp", "png")
STANDARD_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                 "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
                 "ProductVersion", "Comments")
VENDOR_STRINGS = collections.OrderedDict([
    ("CompanyName", "Acme Widgets, Inc."),
    ("FileDescription", "Widget Studio Setup"),
    ("InternalName", "widget-setup"),
    ("LegalCopyright", "\u00a9 2026 Acme; \"all\" rights reserved"),
    ("LegalTrademarks", "Widget\u2122"),
    ("OriginalFilename", "WidgetStudioSetup.exe"),
    ("ProductName", "Widget Studio f\u00fcr Gr\u00fcn"),
    ("Comments", "line one\nline two\ttabbed \\ backslash"),
    ("Build Flavour", "nightly"),
])
# Outside the Basic Multilingual Plane: two UTF-16 units. pefile 2023.2.7 misreads such texts
# (it steps over a surrogate pair as if it were 12 units), so only the system's calls check it.
OUTSIDE_THE_BMP = ("Comments", "sprout \U0001F331 ok")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Branding(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.archive = self.write("archive.7z", b"a stand-in archive")

    def branded(self, name, *options, setup=None):
        image = self.path(name)
        self.pack(image, "--archive", CONFIG.get("DEMO_ARCHIVE", self.archive), "--setup",
                  setup or CONFIG.get("DEMO_SETUP", CONFIG["CABINET"]), *options, check=True)
        return image

    def vendor_options(self, *extra):
        options = ["--icon", CONFIG["ICON"], "--file-version", "3.2.1.65535",
                   "--product-version", "3.2.0.0"]
        for key, text in VENDOR_STRINGS.items():
            options += ["--version-string", "%s=%s" % (key, text)]
        return options + list(extra)

    def expected_strings(self, **changes):
        strings = {"FileVersion": "3.2.1.65535", "ProductVersion": "3.2.0.0"}
        strings.update(VENDOR_STRINGS)
        strings.update(changes)
        return strings

    def read_under_wine(self, image, keys):
        report = self.path("report.txt")
        completed = subprocess.run(
            [CONFIG["WINE_RUN"], CONFIG["VERSION_ICON_READER"], windows_path(image),
             windows_path(report), *keys], capture_output=True, text=True, timeout=240)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        facts = {"strings": {}, "extracted": {}, "loaded": {}}
        string_lines = [line for line in read(report).decode("ascii").splitlines()
                        if line.startswith("string ")]
        self.assertEqual(len(string_lines), len(keys))
        for key, line in zip(keys, string_lines):
            units = line.rsplit(" ", 1)[1] if not line.endswith(" ") else ""
            facts["strings"][key] = None if units == "-" else b"".join(
                struct.pack("<H", int(units[i:i + 4], 16)) for i in range(0, len(units), 4)
            ).decode("utf-16-le")
        for line in read(report).decode("ascii").splitlines():
            words = line.split()
            if words[0] == "fixed":
                facts["fixed"] = (words[1], words[2])
            elif words[0] == "translation":
                facts["translation"] = (words[1], words[2])
            elif words[0] == "extracted":
                facts["extracted"][int(words[1])] = tuple(int(w) for w in words[2:])
            elif words[0] == "loaded":
                facts["loaded"][int(words[1])] = tuple(int(w) for w in words[2:])
        return facts

    def test_the_systems_calls_under_wine_read_every_text_number_and_icon_size(self):
        key, text = OUTSIDE_THE_BMP
        image = self.branded("branded.exe", *self.vendor_options("--version-string",
                                                                 "%s=%s" % (key, text)))
        expected = self.expected_strings(**{key: text})
        keys = list(expected) + ["NotThere"]
        facts = self.read_under_wine(image, keys)
        self.assertEqual(facts["fixed"], ("3.2.1.65535", "3.2.0.0"))
        self.assertEqual(facts["translation"], ("0409", "04B0"))
        self.assertEqual(facts["strings"], dict(expected, NotThere=None))
        for number, size in enumerate(ICON_SIZES, 1):
            with self.subTest(size=size):
                # The icon id PrivateExtractIconsW picked, and the icon's own size.
                self.assertEqual(facts["extracted"][size], (number, size, size))
                self.assertEqual(facts["loaded"][size], (size, size))

    def test_an_image_without_branding_keeps_the_bootstrappers_block_and_icon(self):
        image = self.branded("plain.exe")
        facts = self.read_under_wine(image, ["CompanyName", "ProductName", "FileVersion"])
        self.assertEqual(facts["strings"], {"CompanyName": "Larkspur", "ProductName": "Sorrel",
                                            "FileVersion": "1.0.0"})
        self.assertEqual(facts["fixed"], ("1.0.0.0", "1.0.0.0"))
        self.assertEqual(facts["extracted"][16], (1, 16, 16))
        self.assertEqual(facts["extracted"][32], (2, 32, 32))

    def test_pefile_and_inspect_read_the_same_block_and_icons(self):
        image = self.branded("branded.exe", *self.vendor_options())
        completed = run_tool("inspect", "--json", image)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        facts = json.loads(completed.stdout)
        expected = {"file_version": "3.2.1.65535", "product_version": "3.2.0.0",
                    "strings": self.expected_strings()}
        self.assertEqual(facts["version"], expected)
        self.assertEqual(
            [(i["id"], i["width"], i["height"], i["bit_count"], i["format"])
             for i in facts["icon"]["images"]],
            [(n, s, s, b, f) for n, (s, b, f) in enumerate(zip(ICON_SIZES, ICON_BIT_COUNTS,
                                                                ICON_FORMATS), 1)])
        text = run_tool("inspect", image).stdout
        self.assertIn("format png, height 256", text)
        self.assertIn("ProductName: Widget Studio f\u00fcr Gr\u00fcn", text)
        # A text's control characters are escaped, so every key keeps one line.
        self.assertIn("Comments: line one\\x0aline two\\x09tabbed \\ backslash\n", text)

        independent = json.loads(subprocess.run(
            [CONFIG["DEBIAN_PYTHON"], CONFIG["PEFILE_READER"], image], capture_output=True,
            text=True, check=True).stdout)
        self.assertEqual(independent["version"], expected)
        icons = [(r["name"], r["size"]) for r in independent["resources"] if r["type"] == 3]
        self.assertEqual(icons, [(i["id"], i["size"]) for i in facts["icon"]["images"]])
        self.assertEqual(sorted(r["type"] for r in independent["resources"]
                                if isinstance(r["type"], int)), [3, 3, 3, 3, 14, 16, 24])

    def test_inspect_tells_an_icon_group_that_names_a_missing_icon(self):
        image = self.branded("branded.exe", "--icon", CONFIG["ICON"])
        data = bytearray(read(image))
        # The group's last entry (the 256x256 image, icon 4) ends with its 16-bit icon id.
        group = data.index(struct.pack("<HHH", 0, 1, 4) + struct.pack("<BBBB", 16, 16, 0, 0))
        last_id = group + 6 + 14 * 3 + 12
        self.assertEqual(struct.unpack_from("<H", data, last_id), (4,))
        struct.pack_into("<H", data, last_id, 9)
        damaged = self.write("damaged.exe", bytes(data))
        completed = run_tool("inspect", "--json", damaged)
        self.assertEqual(completed.returncode, 1)
        facts = json.loads(completed.stdout)
        self.assertEqual([i["format"] for i in facts["icon"]["images"]],
                         ["bmp", "bmp", "bmp", None])
        self.assertIn("the icon group names icon 9, which the image does not carry",
                      facts["problems"])

    def test_the_options_win_over_the_file_and_a_version_sets_its_text(self):
        info = self.write("version.json", json.dumps({
            "file_version": "9.9.9.9", "strings": {"CompanyName": "From the file",
                                                   "ProductName": "From the file"}}).encode())
        cases = [
            ("a version sets its text", ["--product-version", "2.0.0.0"],
             {"product_version": "2.0.0.0", "ProductVersion": "2.0.0.0", "FileVersion": "1.0.0"}),
            ("a text given wins over the version's",
             ["--file-version", "2.0.0.0", "--version-string", "FileVersion=2.0 beta"],
             {"file_version": "2.0.0.0", "FileVersion": "2.0 beta"}),
            ("the options win over the file",
             ["--version-info", info, "--version-string", "ProductName=From the option"],
             {"file_version": "9.9.9.9", "FileVersion": "9.9.9.9", "CompanyName": "From the file",
              "ProductName": "From the option"}),
        ]
        for name, options, changes in cases:
            with self.subTest(name):
                image = self.branded("image.exe", *options)
                version = json.loads(run_tool("inspect", "--json", image).stdout)["version"]
                for key, value in changes.items():
                    found = version.get(key) if key.islower() else version["strings"].get(key)
                    self.assertEqual(found, value, key)
                os.remove(image)

    def test_a_version_file_with_a_byte_order_mark_is_read(self):
        info = self.write("version.json", b"\xef\xbb\xbf" + json.dumps({
            "strings": {"CompanyName": "Acme \u00c4rger", "ProductName": "Product"}}).encode())
        image = self.branded("image.exe", "--version-info", info)
        version = json.loads(run_tool("inspect", "--json", image).stdout)["version"]
        self.assertEqual((version["strings"]["CompanyName"], version["strings"]["ProductName"]),
                         ("Acme \u00c4rger", "Product"))

    def test_a_signed_branded_image_verifies_and_runs(self):
        certificate = make_certificate(self.scratch)
        image = self.branded("signed.exe", *self.vendor_options(
            "--sign-pkcs12", certificate["pkcs12"], "--sign-password-file",
            certificate["password_file"], "--sign-time", SIGN_TIME))
        verified = run_tool("verify", image, "--ca-file", certificate["cert"])
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("verified; signer: O=Larkspur Tests, CN=Sorrel Test Signer; checked: "
                      "payload rules, the signed digest is the image's, the signer's signature",
                      verified.stdout)
        completed = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate["cert"],
                                    "-in", image], capture_output=True, text=True)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        if "DEMO_RUNNER" in CONFIG:
            exit_code, report, left = run_under_wine(image, "sorrel-branded-run")
            self.assertEqual((exit_code, left), (0, []), report)


def icon_bytes(entries, body):
    """An icon file from directory fields (reserved, type, count) and (w, h, colours, reserved,
    planes, bits, size, offset) entries."""
    return (struct.pack("<HHH", *entries[0])
            + b"".join(struct.pack("<BBBBHHII", *e) for e in entries[1:]) + body)


def bitmap(size=16, bits=32, header=40, planes=1):
    return (struct.pack("<IiiHHIIiiII", header, size, 2 * size, planes, bits, 0, 0, 0, 0, 0, 0)
            + b"\0" * (size * size * 4 + size * 4))


class Refusals(ScratchTestCase):
    """Each input refused with exit code 2, in one line that names the rule, writing nothing."""

    def test_inputs_that_no_icon_or_version_block_can_hold_are_refused(self):
        good = bitmap()
        archive = self.write("archive.7z", b"a stand-in archive")
        icons = {
            "empty.ico": (b"", "fewer than an icon directory"),
            "cursor.ico": (icon_bytes([(0, 2, 1), (16, 16, 0, 0, 1, 32, len(good), 22)], good),
                           "does not begin with an icon directory"),
            "none.ico": (icon_bytes([(0, 1, 0)], b""), "it holds no image"),
            "short.ico": (icon_bytes([(0, 1, 2), (16, 16, 0, 0, 1, 32, len(good), 22)], b""),
                          "directory of 2 images is cut short"),
            "outside.ico": (icon_bytes([(0, 1, 1), (16, 16, 0, 0, 1, 32, len(good) + 1, 22)],
                                       good), "does not lie inside the file"),
            "junk.ico": (icon_bytes([(0, 1, 1), (16, 16, 0, 0, 1, 32, 64, 22)], b"x" * 64),
                         "neither a PNG image nor a bitmap"),
            "planes.ico": (icon_bytes([(0, 1, 1), (16, 16, 0, 0, 1, 32, len(good), 22)],
                                      bitmap(planes=2)), "bitmap with 2 planes"),
            "png.ico": (icon_bytes([(0, 1, 1), (0, 0, 0, 0, 1, 32, 20, 22)],
                                   b"\x89PNG\r\n\x1a\n" + b"\0" * 12), "PNG image cut short"),
        }
        long_text = "x" * 33000
        cases = [(["--icon", self.write(name, data)], message)
                 for name, (data, message) in sorted(icons.items())]
        cases += [
            (["--icon", self.path("missing.ico")], "the icon file cannot be read"),
            (["--file-version", "1.2.3"], "the file version '1.2.3' is not four numbers"),
            (["--file-version", "1.2.3.-4"], "is not four numbers"),
            (["--product-version", "1.65536.0.0"], "has a number above 65535"),
            (["--version-string", "CompanyName"], "is not KEY=VALUE"),
            (["--version-string", "=value"], "a version string key is empty"),
            (["--version-string", "Comments=" + long_text, "--version-string",
              "Other=" + long_text], "more than the 65535 bytes a version block holds"),
            (["--version-info", self.write("list.json", b"[]")], "holds no JSON object"),
            (["--version-info", self.write("bad.json", b"{")], "is not JSON in UTF-8"),
            (["--version-info", self.write("member.json", b'{"strings": {}, "icon": "x"}')],
             "unknown member 'icon'"),
            (["--version-info", self.write("nul.json", b'{"strings": {"A": "b\\u0000c"}}')],
             "holds a NUL character"),
            (["--version-info", self.write("number.json", b'{"strings": {"A": 5}}')],
             "is not a text"),
            (["--version-info", self.write("surrogate.json", b'{"strings": {"A": "\\ud800"}}')],
             "lone surrogate"),
            (["--version-info", self.write("version.json", b'{"file_version": "70000.0.0.0"}')],
             "has a number above 65535"),
            (["--version-info", self.write("twice.json", b'{"strings": {"CompanyName": "A", '
                                                         b'"CompanyName": "B"}}')],
             "gives the member 'CompanyName' twice in one object"),
            (["--version-info", self.write("twice-outside.json",
                                           b'{"file_version": "1.0.0.0", '
                                           b'"file_version": "2.0.0.0"}')],
             "gives the member 'file_version' twice in one object"),
            (["--version-info", self.write("case.json", b'{"strings": {"Comments": "A", '
                                                        b'"comments": "B"}}')],
             "the version string key 'comments' differs from the key 'Comments' only in case"),
            (["--version-string", "companyname=Acme"],
             "the version string key 'companyname' differs from the key 'CompanyName' only in "
             "case; Windows finds a text by its key without regard to case, so give "
             "'CompanyName'"),
        ]
        before = sorted(os.listdir(self.scratch))
        for options, message in cases:
            with self.subTest(options=[o[:40] for o in options]):
                completed = self.pack(self.path("out.exe"), "--archive", archive, "--setup",
                                      CONFIG["CABINET"], *options)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertEqual(len(completed.stderr.splitlines()), 1, completed.stderr)
                self.assertIn(message, completed.stderr)
                self.assertEqual(sorted(os.listdir(self.scratch)), before)


if __name__ == "__main__":
    main()
