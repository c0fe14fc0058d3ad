#!/usr/bin/env python3
"""manifest winget: every manifest written validates against the published winget 1.10.0
schemas (Debian's python3-yaml and python3-jsonschema, run as /usr/bin/python3), carries what
the image says and what the options say, and every missing or unfit input is refused in one
line without a file written."""

import hashlib
import json
import os
import re
import subprocess
import sys

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, main, make_certificate, read,
                               run_tool, tool_package, winget_schema_check as schema_check)

OWN_CODES = (101, 105, 107, 108, 109, 110, 111, 112, 115, 116, 117, 118, 119, 120, 121, 122,
             123, 124, 125)
PASSED_THROUGH = {3010: "rebootRequiredToFinish", 1641: "rebootInitiated",
                  1618: "installInProgress"}


# A YAML 1.2 double-quoted scalar's escapes (ns-esc-char) and the digits of its hex escapes.
YAML_ESCAPES = {"0": "\0", "a": "\a", "b": "\b", "t": "\t", "\t": "\t", "n": "\n", "v": "\v",
                "f": "\f", "r": "\r", "e": "\x1b", " ": " ", '"': '"', "/": "/", "\\": "\\",
                "N": "\x85", "_": "\xa0", "L": "\u2028", "P": "\u2029"}
YAML_HEX_ESCAPES = {"x": 2, "u": 4, "U": 8}


def yaml_printable(character):
    """c-printable of YAML 1.2, without the byte-order mark, which may not stand in a scalar."""
    code = ord(character)
    return (character in "\t\n\r" or 0x20 <= code <= 0x7E or code == 0x85
            or 0xA0 <= code <= 0xD7FF or 0xE000 <= code <= 0xFFFD and code != 0xFEFF
            or 0x10000 <= code <= 0x10FFFF)


def strict_double_quoted(scalar):
    """A one-line YAML 1.2 double-quoted scalar read by the letter of the 1.2 grammar: each
    character printable, each escape one that 1.2 defines, no raw line break; else ValueError."""
    if len(scalar) < 2 or scalar[0] != '"' or scalar[-1] != '"':
        raise ValueError("not a double-quoted scalar: %r" % scalar)
    body, text, index = scalar[1:-1], [], 0
    while index < len(body):
        character = body[index]
        if not yaml_printable(character) or character in "\r\n\x85\u2028\u2029":
            raise ValueError("%r: U+%04X may not stand unescaped" % (scalar, ord(character)))
        if character == '"':
            raise ValueError("%r: an unescaped quote" % scalar)
        if character != "\\":
            text.append(character)
            index += 1
            continue
        escape = body[index + 1:index + 2]
        if escape in YAML_ESCAPES:
            text.append(YAML_ESCAPES[escape])
            index += 2
        elif escape in YAML_HEX_ESCAPES:
            digits = body[index + 2:index + 2 + YAML_HEX_ESCAPES[escape]]
            if not re.fullmatch(r"[0-9A-Fa-f]{%d}" % YAML_HEX_ESCAPES[escape], digits):
                raise ValueError("%r: a cut hex escape" % scalar)
            text.append(chr(int(digits, 16)))
            index += 2 + len(digits)
        else:
            raise ValueError("%r: \\%s is no YAML 1.2 escape" % (scalar, escape))
    return "".join(text)


def strictly_read(path, key):
    """The value of `key` in the file, a `key: "..."` line or the list of "- ..." lines after
    `key:`, read by strict_double_quoted."""
    with open(path, encoding="utf-8") as source:
        lines = source.read().split("\n")
    for number, line in enumerate(lines):
        if line.strip().startswith(key + ": "):
            return strict_double_quoted(line.split(": ", 1)[1])
        if line == key + ":":
            items = []
            for item in lines[number + 1:]:
                if not item.startswith("- "):
                    break
                items.append(strict_double_quoted(item[2:]))
            return items
    raise AssertionError("%s holds no %s" % (path, key))


class WingetManifest(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.archive = self.write("archive.7z", b"a stand-in archive")

    def image(self, *options):
        image = self.path("WidgetSetup.exe")
        self.pack(image, "--archive", self.archive, "--setup", CONFIG["CABINET"], *options,
                  check=True)
        return image

    def branded(self, *extra):
        return self.image("--product-version", "4.2.0.0", "--version-string",
                          "CompanyName=Acme \"Widgets\": Inc.", "--version-string",
                          "ProductName=Widget Studio f\u00fcr Gr\u00fcn \U0001F331", *extra)

    def manifest(self, image, *options, output="manifest"):
        defaults = {"--identifier": "Acme.WidgetStudio",
                    "--url": "https://downloads.example.com/WidgetSetup.exe",
                    "--license": "Proprietary",
                    "--short-description": "Widgets, drawn: 100% \"fast\"",
                    "--silent": "/S", "--silent-with-progress": "/S"}
        given = dict(zip(options[::2], options[1::2]))
        defaults = [item for option, value in defaults.items() if option not in given
                    for item in (option, value)]
        return run_tool("manifest", "winget", image, *defaults, *options, "-o", self.path(output))

    def validated(self, folder):
        files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
        report = schema_check(*files)
        for path, result in report.items():
            self.assertEqual(result["errors"], [], path)
        return {os.path.basename(path): result["document"] for path, result in report.items()}

    def test_a_signed_branded_image_gives_a_manifest_that_validates(self):
        certificate = make_certificate(self.scratch)
        # An image of several read pieces, so that the installer's SHA-256 covers them all.
        self.archive = self.write("archive.7z", bytes(range(256)) * 12289)
        image = self.branded("--sign-pkcs12", certificate["pkcs12"], "--sign-password-file",
                             certificate["password_file"], "--sign-time", SIGN_TIME)
        self.assertGreater(os.path.getsize(image), 2 * tool_package().pe_image.PIECE_BYTES)
        completed = self.manifest(image, "--silent", "/S /quiet", "--silent-with-progress",
                                  "/S", "--locale", "de-DE", "--setup-return-code",
                                  "1602=cancelledByUser", "--setup-return-code",
                                  "0x80070005=blockedByPolicy", "--setup-return-code",
                                  "3010=rebootRequiredForInstall")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        documents = self.validated(self.path("manifest"))
        self.assertEqual(sorted(documents), ["Acme.WidgetStudio.installer.yaml",
                                             "Acme.WidgetStudio.locale.de-DE.yaml",
                                             "Acme.WidgetStudio.yaml"])
        version = documents["Acme.WidgetStudio.yaml"]
        locale = documents["Acme.WidgetStudio.locale.de-DE.yaml"]
        installer = documents["Acme.WidgetStudio.installer.yaml"]
        for document in (version, locale, installer):
            self.assertEqual((document["PackageIdentifier"], document["PackageVersion"],
                              document["ManifestVersion"]),
                             ("Acme.WidgetStudio", "4.2.0.0", "1.10.0"))
        self.assertEqual(version["DefaultLocale"], "de-DE")
        self.assertEqual((locale["Publisher"], locale["PackageName"], locale["License"],
                          locale["ShortDescription"], locale["PackageLocale"]),
                         ("Acme \"Widgets\": Inc.", "Widget Studio f\u00fcr Gr\u00fcn \U0001F331",
                          "Proprietary", "Widgets, drawn: 100% \"fast\"", "de-DE"))
        self.assertEqual(installer["InstallerType"], "exe")
        (entry,) = installer["Installers"]
        self.assertEqual(entry["Architecture"], "x64")
        self.assertEqual(entry["InstallerSha256"], hashlib.sha256(read(image)).hexdigest().upper())
        self.assertEqual(entry["InstallerSwitches"], {"Silent": "/S /quiet",
                                                      "SilentWithProgress": "/S"})
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"]
                 for c in installer["ExpectedReturnCodes"]}
        expected = dict(PASSED_THROUGH)
        expected.update({3010: "rebootRequiredForInstall", 1602: "cancelledByUser",
                         0x80070005: "blockedByPolicy"})
        self.assertEqual({code: codes[code] for code in expected}, expected)
        self.assertEqual(sorted(set(codes) - set(expected)), list(OWN_CODES))
        self.assertEqual(len(codes), len(installer["ExpectedReturnCodes"]))

    def test_the_schema_check_finds_a_broken_manifest(self):
        # The control: the checker reports what the schema forbids.
        completed = self.manifest(self.branded())
        self.assertEqual(completed.returncode, 0, completed.stderr)
        path = self.path("manifest", "Acme.WidgetStudio.locale.en-US.yaml")
        with open(path, encoding="utf-8") as source:
            text = source.read()
        with open(path, "w", encoding="utf-8") as output:
            output.write(text.replace('License: "Proprietary"\n', 'License: "X"\n'))
        report = schema_check(path)
        self.assertEqual(len(report[path]["errors"]), 1, report)

    def test_exit_codes_winget_block_validates(self):
        completed = run_tool("exit-codes", "--format", "winget")
        block = self.write("codes.yaml", completed.stdout.encode())
        report = schema_check("--return-codes", block)
        self.assertEqual(report[block]["errors"], [])
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"]
                 for c in report[block]["document"]["ExpectedReturnCodes"]}
        self.assertEqual({code: codes[code] for code in PASSED_THROUGH}, PASSED_THROUGH)

    def test_what_a_manifest_cannot_be_made_of_is_refused(self):
        image = self.branded()
        for option in ("--license", "--short-description", "--silent", "--silent-with-progress"):
            with self.subTest("no " + option):
                arguments = ["manifest", "winget", image, "--identifier", "Acme.Widget", "--url",
                             "https://example.com/x.exe", "--license", "Proprietary",
                             "--short-description", "Widgets", "--silent", "/S",
                             "--silent-with-progress", "/S", "-o", self.path("out")]
                index = arguments.index(option)
                del arguments[index:index + 2]
                completed = run_tool(*arguments)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertRegex(completed.stderr, r"error: the following arguments are "
                                 r"required: %s\n$" % option)
                self.assertFalse(os.path.exists(self.path("out")))
        help_text = run_tool("manifest", "winget", "--help").stdout
        usage = " ".join(help_text.split("\n\n")[0].split())
        for option in ("--license TEXT", "--short-description TEXT", "--silent ARGS",
                       "--silent-with-progress ARGS"):
            self.assertIn(option, usage)
            self.assertNotIn("[" + option, usage, "shown as optional")
        cases = [
            ("one-part identifier", ["--identifier", "Widget"], "is not Publisher.Product"),
            ("identifier with a space", ["--identifier", "Acme.Widget Studio"],
             "is not Publisher.Product"),
            ("ftp URL", ["--url", "ftp://example.com/x.exe"], "is not an http:// or https://"),
            ("locale", ["--locale", "english"], "is not a locale"),
            ("short license", ["--license", "no"], "a winget manifest takes 3 to 512"),
            ("return code 0", ["--setup-return-code", "0=custom"], "is not one a winget"),
            ("own code", ["--setup-return-code", "112=custom"],
             "is one of the bootstrapper's own codes"),
            ("unknown response", ["--setup-return-code", "5=broken"],
             "is not one of winget's"),
            ("not CODE=RESPONSE", ["--setup-return-code", "cancelledByUser"],
             "is not CODE=RESPONSE"),
            ("a code given twice", ["--setup-return-code", "1602=cancelledByUser",
                                    "--setup-return-code", "0x642=custom"],
             "the setup return code 1602 is given twice (1602=cancelledByUser and 0x642=custom)"),
            ("a URL with a space", ["--url", "https://example.com/Widget Setup.exe"],
             "holds a space or a control character; write it percent-encoded"),
            ("a publisher URL with a tab", ["--publisher-url", "https://example.com/\tx"],
             "the PublisherUrl 'https://example.com/\\tx' (--publisher-url) holds a space"),
            ("a release notes URL that is none", ["--release-notes-url", "example.com/notes"],
             "the ReleaseNotesUrl 'example.com/notes' (--release-notes-url) is not an http://"),
            ("a tag of 41 characters", ["--tag", "x" * 41], "the Tag 'xxxx"),
            ("a tag given twice", ["--tag", "widgets", "--tag", "widgets"],
             "2 tags, 1 of them different; a winget manifest takes at most 16, each once"),
            ("17 tags", [item for n in range(17) for item in ("--tag", "tag%d" % n)],
             "17 tags, 17 of them different"),
            ("a scope winget does not know", ["--scope", "everyone"], "invalid choice"),
            ("an empty silent switch", ["--silent", ""], "the Silent '' (--silent) has 0 "),
        ]
        for name, options, message in cases:
            with self.subTest(name):
                arguments = ["manifest", "winget", image, "--identifier", "Acme.Widget",
                             "--url", "https://example.com/x.exe", "--license", "Proprietary",
                             "--short-description", "Widgets", "--silent", "/S",
                             "--silent-with-progress", "/S", "-o", self.path("out")] + options
                completed = run_tool(*arguments)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                if "invalid choice" not in message:
                    self.assertEqual(len(completed.stderr.splitlines()), 1, completed.stderr)
                self.assertIn(message, completed.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
        named = ["--product-version", "4.2.0.0", "--version-string", "CompanyName=Acme Inc.",
                 "--version-string", "ProductName=Widget Studio"]
        for name, options, message in [
                ("no publisher", named + ["--version-string", "CompanyName="],
                 "the version block's CompanyName is empty, so the manifest has no Publisher; "
                 "pack with --version-string CompanyName=..."),
                ("publisher of one letter", named + ["--version-string", "CompanyName=A"],
                 "Publisher 'A' (from the image's version block) has 1 characters"),
                ("a version winget cannot hold", named + ["--version-string",
                                                          "ProductVersion=4/2"],
                 "holds a character a winget PackageVersion cannot hold"),
                ("the bootstrapper's own names", [],
                 "the version block's CompanyName is the bootstrapper's own ('Larkspur'), not "
                 "your product's; pack with --version-string CompanyName=..."),
                ("the bootstrapper's own product name",
                 ["--version-string", "CompanyName=Acme Inc."],
                 "the version block's ProductName is the bootstrapper's own ('Sorrel')"),
                ("an empty product version", named + ["--version-string", "ProductVersion="],
                 "the version block's ProductVersion is empty, so the manifest has no "
                 "PackageVersion; pack with --product-version A.B.C.D or --version-string "
                 "ProductVersion=..."),
                ("a right-to-left override in the publisher",
                 named + ["--version-string", "CompanyName=Acme \u202eexe.Inc"],
                 "the Publisher 'Acme \\u202eexe.Inc' (from the image's version block) holds "
                 "the invisible format character U+202E (right-to-left override)"),
                ("a zero-width joiner in the name",
                 named + ["--version-string", "ProductName=Widget\u200dStudio"],
                 "invisible format character U+200D (zero width joiner)"),
                ("a bidi isolate in the version", named + ["--version-string",
                                                           "ProductVersion=4.2\u2066"],
                 "invisible format character U+2066 (left-to-right isolate)"),
                ("a copyright of two characters",
                 named + ["--version-string", "LegalCopyright=\u00a9 "],
                 "the Copyright '\u00a9 ' (the version block's LegalCopyright) has 2 "
                 "characters")]:
            with self.subTest(name):
                completed = self.manifest(self.image(*options), output="out")
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertEqual(len(completed.stderr.splitlines()), 1, completed.stderr)
                self.assertIn(message, completed.stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_every_yaml_reader_reads_each_text_as_it_was_given(self):
        # DEL, the C1 range (NEL is a line break to YAML 1.1), U+2028, U+2029, a byte-order
        # mark and U+FFFE must be escaped; quotes, backslashes, '#', ': ' and line ends too.
        publisher = "Acme\x85Widgets\x7f \"#1\": Inc."
        name = "Widget\u2028Studio\u2029\x80\x9f"
        license_text = "Proprietary\ufeff\ufffe \\ no # comment"
        description = "line one\nline two\ttab \x1b end"
        copyright_text = "\u00a9 2026 Acme\x85"
        tags = ["tag\x85one", "tag\u2028two"]
        image = self.image("--product-version", "4.2.0.0", "--version-string",
                           "CompanyName=" + publisher, "--version-string", "ProductName=" + name,
                           "--version-string", "LegalCopyright=" + copyright_text)
        completed = self.manifest(image, "--license", license_text, "--short-description",
                                  description, "--silent", "/S /D=\u2028", "--tag", tags[0],
                                  "--tag", tags[1])
        self.assertEqual(completed.returncode, 0, completed.stderr)
        folder = self.path("manifest")
        report = schema_check(*(os.path.join(folder, n) for n in sorted(os.listdir(folder))))
        locale_path = os.path.join(folder, "Acme.WidgetStudio.locale.en-US.yaml")
        installer_path = os.path.join(folder, "Acme.WidgetStudio.installer.yaml")
        for path, key, expected in (
                (locale_path, "Publisher", publisher), (locale_path, "PackageName", name),
                (locale_path, "License", license_text),
                (locale_path, "ShortDescription", description),
                (locale_path, "Copyright", copyright_text), (locale_path, "Tags", tags),
                (installer_path, "Silent", "/S /D=\u2028")):
            with self.subTest(key):
                self.assertEqual(report[path]["errors"], [])
                document, ruamel = report[path]["document"], report[path]["ruamel"]
                if key == "Silent":
                    document, ruamel = (d["Installers"][0]["InstallerSwitches"]
                                        for d in (document, ruamel))
                self.assertEqual(document[key], expected, "PyYAML")
                self.assertEqual(ruamel[key], expected, "ruamel.yaml")
                self.assertEqual(strictly_read(path, key), expected, "YAML 1.2")

    def test_the_strict_yaml_reader_refuses_what_yaml_1_2_does_not_take(self):
        # The control of the reader above.
        self.assertEqual(strict_double_quoted('"a\\u0085\\N\\x7f\\"b"'), "a\x85\x85\x7f\"b")
        for scalar in ('"a\x7fb"', '"a\x85b"', '"a\u2028b"', '"a\ufeffb"', '"a\\qb"',
                       '"a\\u00"', '"a"b"'):
            with self.subTest(scalar=scalar):
                with self.assertRaises(ValueError):
                    strict_double_quoted(scalar)

    def test_optional_fields_and_the_repository_layout(self):
        certificate = make_certificate(self.scratch)
        image = self.branded("--version-string", "LegalCopyright=\u00a9 2026 Acme Inc.",
                             "--sign-pkcs12", certificate["pkcs12"], "--sign-password-file",
                             certificate["password_file"], "--sign-time", SIGN_TIME)
        completed = self.manifest(image, "--publisher-url", "https://acme.example.com/",
                                  "--release-notes-url", "http://acme.example.com/4.2/notes",
                                  "--tag", "widgets", "--tag", "drawing", "--scope", "machine",
                                  "--setup-return-code", "-1=custom", "--setup-return-code",
                                  "-2147024891=blockedByPolicy", "--layout", "repository",
                                  output="repository")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stderr, "sorrel-bootstrap: warning: the ReleaseNotesUrl "
                         "http://acme.example.com/4.2/notes (--release-notes-url) is not "
                         "https://: anyone on the way can change what is downloaded or shown\n")
        folder = self.path("repository", "manifests", "a", "Acme", "WidgetStudio", "4.2.0.0")
        self.assertEqual(completed.stdout.splitlines(), [
            os.path.join(folder, name) for name in (
                "Acme.WidgetStudio.yaml", "Acme.WidgetStudio.locale.en-US.yaml",
                "Acme.WidgetStudio.installer.yaml")])
        documents = self.validated(folder)
        locale = documents["Acme.WidgetStudio.locale.en-US.yaml"]
        installer = documents["Acme.WidgetStudio.installer.yaml"]
        self.assertEqual((locale["Copyright"], locale["PublisherUrl"], locale["ReleaseNotesUrl"],
                          locale["Tags"], installer["Scope"]),
                         ("\u00a9 2026 Acme Inc.", "https://acme.example.com/",
                          "http://acme.example.com/4.2/notes", ["widgets", "drawing"], "machine"))
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"]
                 for c in installer["ExpectedReturnCodes"]}
        self.assertEqual((codes[-1], codes[-2147024891]), ("custom", "blockedByPolicy"))

    def test_an_unsigned_image_is_warned_of(self):
        completed = self.manifest(self.branded())
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stderr, "sorrel-bootstrap: warning: the image is not signed: "
                         "signing it changes its SHA-256, so this manifest's InstallerSha256 "
                         "will not match the signed image; write the manifest of the image as "
                         "it is published\n")
        self.validated(self.path("manifest"))

    def test_a_full_volume_is_told_with_the_file_and_leaves_no_partial_file(self):
        if not hasattr(os, "geteuid") or os.geteuid() != 0 or sys.platform != "linux":
            self.skipTest("mounting the small tmpfs needs Linux and root")
        image = self.branded()
        volume = self.path("volume")
        os.makedirs(volume)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12k", "tmpfs", volume], check=True)
        try:
            with open(os.path.join(volume, "filler"), "wb", buffering=0) as filler:
                try:
                    while True:
                        filler.write(b"\0" * 1024)
                        filler.flush()
                except OSError:
                    pass
            completed = self.manifest(image, output=os.path.join("volume", "manifest"))
            self.assertEqual(completed.returncode, 2, completed.stderr)
            self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: no space left on "
                             "device\n" % os.path.join(volume, "manifest",
                                                       "Acme.WidgetStudio.yaml"))
            self.assertEqual(os.listdir(os.path.join(volume, "manifest")), [])
        finally:
            subprocess.run(["umount", volume], check=True)


if __name__ == "__main__":
    main()
