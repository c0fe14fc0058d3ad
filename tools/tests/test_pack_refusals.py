#!/usr/bin/env python3
"""pack refuses what it cannot make a sound bootstrapper of: each case with its message, exit
code 2, and nothing written under the output name or beside it. The payload rules give the same
message as the CMake build's make_payload_rc.py. An interrupted pack leaves nothing behind."""

import collections
import os
import signal
import struct
import subprocess
import sys
import time

from tool_test_support import CONFIG, ScratchTestCase, main, read, run_tool, make_certificate

GIB = 1 << 30
FILE_ALIGNMENT_OFFSET = 36  # in the optional header

Case = collections.namedtuple("Case", "name arguments message rule")


def bare_copy(test, name, change):
    data = bytearray(read(CONFIG["BARE"]))
    change(data)
    return test.write(name, bytes(data))


def optional_header_offset(data):
    return struct.unpack_from("<I", data, 0x3C)[0] + 24


def with_file_alignment_512(data):
    struct.pack_into("<I", data, optional_header_offset(data) + FILE_ALIGNMENT_OFFSET, 512)


def with_other_description(data):
    ours = "Sorrel installer bootstrapper".encode("utf-16-le")
    other = "Larkspur other program here!!".encode("utf-16-le")
    assert len(ours) == len(other) and ours in data
    data[:] = data.replace(ours, other)


def sparse(test, name, size):
    subprocess.run(["truncate", "-s", str(size), test.path(name)], check=True)
    return test.path(name)


def signed_bare(test):
    certificate = make_certificate(test.scratch)
    subprocess.run(["osslsigncode", "sign", "-pkcs12", certificate["pkcs12"], "-readpass",
                    certificate["password_file"], "-h", "sha256", "-in", CONFIG["BARE"], "-out",
                    test.path("signed.exe")], check=True, capture_output=True)
    return test.path("signed.exe")


def packed_bare(test):
    run_tool("pack", "--stub", CONFIG["BARE"], "--archive", test.archive, "--setup", test.cabinet,
             "-o", test.path("packed.exe"), check=True)
    return test.path("packed.exe")


def grown_cabinet(test):
    return test.write("grown.cab", read(CONFIG["CABINET"]) + b"x")


# Each case gives the pack arguments (after --stub, which a case may set itself) for a test.
CASES = [
    Case("signed stub", lambda t: ["--stub", signed_bare(t)] + t.payload(),
         r"signed\.exe: the image is signed; pack the unsigned bare image", False),
    Case("stub that carries a payload", lambda t: ["--stub", packed_bare(t)] + t.payload(),
         r"packed\.exe: the image already carries a payload \(resource B7 SORREL\.PACKED\.7Z\)",
         False),
    Case("stub with data after its last section",
         lambda t: ["--stub", t.write("appended.exe", read(CONFIG["BARE"]) + b"appended")]
         + t.payload(), r"appended\.exe: the image has 8 bytes after its last section", False),
    Case("stub with file alignment 512",
         lambda t: ["--stub", bare_copy(t, "aligned.exe", with_file_alignment_512)] + t.payload(),
         r"aligned\.exe: the image's file alignment is 512; a bare image has 4096", False),
    Case("stub of another program",
         lambda t: ["--stub", bare_copy(t, "other.exe", with_other_description)] + t.payload(),
         r"other\.exe: not a bootstrapper image of this project", False),
    Case("stub that is no PE image",
         lambda t: ["--stub", t.write("text.exe", b"MZ but nothing more")] + t.payload(),
         r"text\.exe: not a PE image", False),
    Case("result of 4 GiB", lambda t: t.payload(archive=sparse(t, "huge.7z", 4 * GIB - 1)),
         r"the bootstrapper would have \d+ bytes; an image must stay under 4 GiB", False),
    Case("archive of 4 GiB", lambda t: t.payload(archive=sparse(t, "huge.7z", 4 * GIB)),
         r"archive file '[^']*huge\.7z' has 4294967296 bytes; a resource holds at most "
         r"4294967295", True),
    Case("missing archive", lambda t: t.payload(archive=t.path("missing.7z")),
         r"archive file '[^']*missing\.7z' does not exist or is not a regular file", True),
    Case("empty archive", lambda t: t.payload(archive=t.write("empty.7z", b"")),
         r"archive file '[^']*empty\.7z' is empty; the bootstrapper would find no archive", True),
    Case("cabinet setup that is no cabinet",
         lambda t: t.payload(setup=t.write("text.cab", b"plain text")),
         r"setup file '[^']*text\.cab' is not a Microsoft Cabinet", True),
    Case("damaged cabinet setup", lambda t: t.payload(setup=grown_cabinet(t)),
         r"setup file '[^']*grown\.cab' says it has \d+ bytes but has \d+; it is damaged", True),
    Case("archive name without its prefix",
         lambda t: t.payload() + ["--archive-name", "xsorrel.7z"],
         r"archive name 'xsorrel\.7z' does not begin with 'sorrel' \(ASCII case ignored\)", True),
    Case("archive name with a path separator",
         lambda t: t.payload() + ["--archive-name", "sorrel/x.7z"],
         r"archive name 'sorrel/x\.7z' contains the path separator '/'", True),
    Case("archive name too long", lambda t: t.payload() + ["--archive-name", "sorrel" + "A" * 238],
         r"archive name 'sorrelA+' has 244 units; .* may have at most 243", True),
    Case("cabinet setup named setup.exe", lambda t: t.payload() + ["--setup-name", "Setup.exe"],
         r"setup name 'Setup\.exe' is the name of the setup program that the bootstrapper makes",
         True),
    Case("lower-case type", lambda t: t.payload() + ["--archive-type", "b7"],
         r"the archive type 'b7' is not a payload type; use one of B7, BL, BN \(types are upper "
         r"case\)", True),
    Case("previous version with a quote", lambda t: t.payload() + ["--previous-version", '4.1"'],
         r"the previous-version text contains '\"'", True),
    Case("previous version too long", lambda t: t.payload() + ["--previous-version", "9" * 472],
         r"the previous-version text has 472 units; setup's command line leaves room for at most "
         r"471", True),
    Case("previous version too long for a patch",
         lambda t: t.payload(setup=t.write("setup.patch", b"patch"))
         + ["--setup-name", "SETUP.PATCH", "--setup-type", "B7", "--previous-version", "9" * 260],
         r"the previous-version text has 260 units; with a \"B7\" setup patch", True),
    Case("signer command with a path inside an argument",
         lambda t: t.payload() + ["--sign-command", "signer --in={in} {out}"],
         r"the signer command's argument '--in=\{in\}' holds a path inside other text", False),
    Case("signer command without {out}",
         lambda t: t.payload() + ["--sign-command", "signer {in}"],
         r"the signer command must hold \{out\} as an argument of its own", False),
    Case("missing password file",
         lambda t: t.payload() + ["--sign-pkcs12", t.cabinet, "--sign-password-file",
                                  t.path("no-password.txt")],
         r"no-password\.txt: the signing file does not exist", False),
    Case("certificate without a key", lambda t: t.payload() + ["--sign-cert", t.cabinet],
         r"--sign-cert and --sign-key go together", False),
    Case("signing time that is no number",
         lambda t: t.payload() + ["--sign-pkcs12", t.cabinet, "--sign-time", "yesterday"],
         r"the signing time 'yesterday' is not a count of seconds since 1970", False),
    Case("usage: no setup", lambda t: ["--archive", t.archive],
         r"the following arguments are required: --setup", False),
]


class PackRefusals(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.archive = self.write("archive.7z", b"A stand-in archive.\n")
        self.cabinet = CONFIG["CABINET"]
        os.makedirs(self.path("out"))

    def payload(self, archive=None, setup=None):
        return ["--archive", archive or self.archive, "--setup", setup or self.cabinet]

    def test_each_refusal_has_its_message_and_writes_nothing(self):
        for case in CASES:
            with self.subTest(case.name):
                arguments = case.arguments(self)
                if "--stub" not in arguments:
                    arguments = ["--stub", CONFIG["BARE"]] + arguments
                output = self.path("out", "bootstrapper.exe")
                completed = run_tool("pack", *arguments, "-o", output)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertRegex(completed.stderr, case.message)
                self.assertEqual(os.listdir(self.path("out")), [], "something was written")
                for line in completed.stderr.splitlines():
                    self.assertTrue(line.startswith(("sorrel-bootstrap", "usage:", " ")), line)
                if case.rule:
                    self.assert_build_refuses_alike(arguments, case.message)

    def assert_build_refuses_alike(self, arguments, message):
        """make_payload_rc.py, which the CMake build runs, refuses with the same message."""
        options = dict(zip(arguments[::2], arguments[1::2]))
        rules = os.path.join(CONFIG["SOURCE_DIR"], "cmake", "make_payload_rc.py")
        command = [sys.executable, rules, "generate",
                   "--archive-name", options.get("--archive-name", "SORREL.PACKED.7Z"),
                   "--archive-type", options.get("--archive-type", "B7"),
                   "--setup-name", options.get("--setup-name", "SETUP.EX_"),
                   "--setup-type", options.get("--setup-type", "BL"),
                   "--archive", options["--archive"], "--setup", options["--setup"],
                   "--output", self.path("payload.rc")]
        if "--previous-version" in options:
            command += ["--previous-version-file", self.write(
                "previous_version.txt", options["--previous-version"].encode("utf-8"))]
        completed = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(completed.returncode, 1)
        self.assertRegex(completed.stderr, message)

    def test_an_interrupted_pack_leaves_nothing_behind(self):
        archive = sparse(self, "big.7z", 3 * GIB)
        output = self.path("out", "bootstrapper.exe")
        # Ctrl+C in a terminal reaches the whole process group, the checksum's worker processes
        # too (waited for until they run: the temporary file holds more than two parts).
        for whom, started in (("the tool", 1), ("its process group", 3 * (32 << 20))):
            with self.subTest(whom):
                process = subprocess.Popen(
                    [sys.executable, CONFIG["TOOL"], "pack", "--stub", CONFIG["BARE"],
                     "--archive", archive, "--setup", self.cabinet, "-o", output],
                    stderr=subprocess.PIPE, text=True, start_new_session=True)
                deadline = time.monotonic() + 60
                while (sum(os.path.getsize(self.path("out", name))
                           for name in os.listdir(self.path("out"))) < started
                       and time.monotonic() < deadline):
                    time.sleep(0.01)
                self.assertTrue(os.listdir(self.path("out")), "no temporary file appeared")
                if whom == "the tool":
                    process.send_signal(signal.SIGINT)
                else:
                    os.killpg(process.pid, signal.SIGINT)
                _, errors = process.communicate(timeout=120)
                self.assertEqual(process.returncode, 130, errors)
                self.assertEqual(errors, "sorrel-bootstrap: interrupted; nothing was written "
                                 "under the output name\n")
                self.assertEqual(os.listdir(self.path("out")), [])

    def test_a_good_payload_packs_and_leaves_only_the_output(self):
        completed = run_tool("pack", "--stub", CONFIG["BARE"], *self.payload(),
                             "-o", self.path("out", "bootstrapper.exe"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(os.listdir(self.path("out")), ["bootstrapper.exe"])
        self.assertTrue(os.access(self.path("out", "bootstrapper.exe"), os.X_OK))


if __name__ == "__main__":
    main()
