#!/usr/bin/env python3
"""The vendor guide's worked example, tried: a setup built by Debian's makensis from the guide's NSIS
snippet, packed with a 7z archive into a signed, branded image, run under Wine with arguments
that hold a quoted value; setup reads the archive switch and every argument after it, its exit
code 3010 comes back whole, and the winget manifest of the image validates."""

import json
import os
import re
import subprocess

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, main, make_certificate, read,
                               run_tool, run_under_wine, winget_schema_check)

# The setup the test builds around the snippet: it writes what it read beside the bootstrapper's
# folder (the work directory's parent) under the demo setup's report name, and ends with 3010.
HARNESS = r"""Target amd64-unicode
OutFile "setup.exe"
RequestExecutionLevel user
!include "snippet.nsh"
Function .onInit
  Call ReadBootstrapperCommandLine
FunctionEnd
Section
  FileOpen $9 "$EXEDIR\..\sorrel-demo-setup.txt" w
  FileWrite $9 "switch=$ArchiveSwitch$\n"
  FileWrite $9 "archive=$ArchivePath$\n"
  FileWrite $9 "previous=$PreviousVersion$\n"
  FileWrite $9 "arguments=$OwnArguments$\n"
  IfFileExists "$ArchivePath" 0 +2
    FileWrite $9 "archive exists$\n"
  IfSilent 0 +2
    FileWrite $9 "silent$\n"
  FileClose $9
  SetErrorLevel 3010
SectionEnd
"""
ARGUMENTS = ("/S", "--name", "a value with spaces", "last")


def guide_snippet():
    with open(os.path.join(CONFIG["SOURCE_DIR"], "docs", "vendor-guide.md"),
              encoding="utf-8") as guide:
        text = guide.read()
    blocks = re.findall(r"```nsis\n(.*?)```", text, re.DOTALL)
    if len(blocks) != 1:
        raise AssertionError("docs/vendor-guide.md holds %d NSIS blocks, not one" % len(blocks))
    return blocks[0]


class VendorExample(ScratchTestCase):

    def test_the_guide_snippet_reads_the_switch_and_the_arguments_after_it(self):
        with open(self.path("snippet.nsh"), "w", encoding="utf-8") as output:
            output.write(guide_snippet())
        with open(self.path("setup.nsi"), "w", encoding="utf-8") as output:
            output.write(HARNESS)
        built = subprocess.run(["makensis", "-V2", "setup.nsi"], cwd=self.scratch,
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        certificate = make_certificate(self.scratch)
        info = self.write("version.json", json.dumps({
            "file_version": "4.2.0.7", "product_version": "4.2.0.0",
            "strings": {"CompanyName": "Acme Inc.", "ProductName": "Acme Product",
                        "FileDescription": "Acme Product Setup",
                        "LegalCopyright": "\u00a9 2026 Acme Inc.", "InternalName": "ProductSetup",
                        "OriginalFilename": "ProductSetup.exe"}}).encode())
        image = self.path("ProductSetup.exe")
        self.pack(image, "--archive", CONFIG["DEMO_ARCHIVE"], "--setup", self.path("setup.exe"),
                  "--setup-type", "BN", "--previous-version", "4.1.0", "--icon", CONFIG["ICON"],
                  "--version-info", info, "--sign-pkcs12", certificate["pkcs12"],
                  "--sign-password-file", certificate["password_file"], "--sign-time", SIGN_TIME,
                  check=True)
        verified = run_tool("verify", image, "--ca-file", certificate["cert"], "--archive",
                            CONFIG["DEMO_ARCHIVE"], "--setup", self.path("setup.exe"))
        self.assertEqual(verified.returncode, 0, verified.stdout)

        exit_code, report, left = run_under_wine(image, "sorrel-nsis-example", ARGUMENTS)
        self.assertEqual(exit_code, 3010, report)
        self.assertEqual(left, [])
        lines = report.splitlines()
        self.assertEqual(lines[0], "switch=install-archive")
        self.assertRegex(lines[1], r"^archive=C:\\sorrel-nsis-example\\TQ_[0-9A-F]{5}\.tmp"
                                   r"\\SORREL\.PACKED\.7Z$")
        self.assertEqual(lines[2:], ["previous=4.1.0",
                                     'arguments=/S --name "a value with spaces" last',
                                     "archive exists", "silent"])

        written = run_tool("manifest", "winget", image, "--identifier", "Acme.Product", "--url",
                           "https://downloads.example.com/4.2.0/ProductSetup.exe", "--silent",
                           "/S", "--silent-with-progress", "/S", "--license", "Proprietary",
                           "--short-description", "Acme's product", "-o", self.path("manifests"))
        self.assertEqual(written.returncode, 0, written.stderr)
        folder = self.path("manifests")
        report = winget_schema_check(*(os.path.join(folder, name) for name in sorted(os.listdir(folder))))
        for path, result in report.items():
            self.assertEqual(result["errors"], [], path)
        installer = read(os.path.join(folder, "Acme.Product.installer.yaml")).decode()
        self.assertIn('PackageVersion: "4.2.0.0"', installer)

    def test_wine_hands_a_linux_shell_only_the_low_8_bits(self):
        # The README's advice for testing under Wine: the shell sees 3010 as 194; cmd sees it
        # whole.
        environment = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=CONFIG["WINEPREFIX"])
        shell = subprocess.run(["wine", "cmd", "/c", "exit 3010"], env=environment,
                               capture_output=True)
        self.assertEqual(shell.returncode, 3010 & 0xFF)
        whole = subprocess.run(["wine", "cmd", "/v:on", "/c",
                                "cmd /c exit 3010 & echo !errorlevel!"],
                               env=environment, capture_output=True, text=True)
        self.assertEqual(whole.stdout.strip(), "3010")


if __name__ == "__main__":
    main()
