#!/usr/bin/env python3
"""manifest winget: every manifest written validates against the published winget 1.10.0
schemas (Debian's python3-yaml and python3-jsonschema, run as /usr/bin/python3), carries what
the image says and what the options say, and every missing or unfit input is refused in one
line without a file written."""

import hashlib
import json
import os

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, main, make_certificate, read,
                               run_tool, tool_package, winget_schema_check as schema_check)

OWN_CODES = (101, 105, 107, 108, 109, 110, 111, 112, 115, 116, 117, 118, 119, 120, 121, 122,
             123, 124)
PASSED_THROUGH = {3010: "rebootRequiredToFinish", 1641: "rebootInitiated",
                  1618: "installInProgress"}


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
        return run_tool("manifest", "winget", image, "--identifier", "Acme.WidgetStudio",
                        "--url", "https://downloads.example.com/WidgetSetup.exe", "--license",
                        "Proprietary", "--short-description", "Widgets, drawn: 100% \"fast\"",
                        *options, "-o", self.path(output))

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
        cases = [
            ("no license", ["--license"], "needs a License: give --license"),
            ("no short description", ["--short-description"], "needs a ShortDescription"),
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
        ]
        for name, options, message in cases:
            with self.subTest(name):
                arguments = ["manifest", "winget", image, "--identifier", "Acme.Widget",
                             "--url", "https://example.com/x.exe", "--license", "Proprietary",
                             "--short-description", "Widgets", "-o", self.path("out")]
                if len(options) == 1:  # leave the option out
                    index = arguments.index(options[0])
                    del arguments[index:index + 2]
                else:
                    arguments += options
                completed = run_tool(*arguments)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertEqual(len(completed.stderr.splitlines()), 1, completed.stderr)
                self.assertIn(message, completed.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
        for name, options, message in [
                ("no publisher", ["--version-string", "CompanyName="], "has no CompanyName"),
                ("publisher of one letter", ["--version-string", "CompanyName=A"],
                 "Publisher 'A' (from the image's version block) has 1 characters"),
                ("a version winget cannot hold", ["--version-string", "ProductVersion=4/2"],
                 "holds a character a winget PackageVersion cannot hold")]:
            with self.subTest(name):
                completed = self.manifest(self.image(*options), output="out")
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertIn(message, completed.stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_an_unbranded_image_is_told_of(self):
        completed = self.manifest(self.image())
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertIn("the image carries the bootstrapper's own names", completed.stderr)
        self.validated(self.path("manifest"))


if __name__ == "__main__":
    main()
