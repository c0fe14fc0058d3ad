#!/usr/bin/env python3
"""pack refuses what it cannot make a sound bootstrapper of: each case with its message, exit
code 2, and nothing written under the output name or beside it. The payload rules give the same
message as the CMake build's make_payload_rc.py. An interrupted pack leaves nothing behind."""

import collections
import json
import os
import re
import signal
import struct
import subprocess
import sys
import textwrap
import time
import unittest

from tool_test_support import CONFIG, ScratchTestCase, main, read, run_tool, make_certificate

GIB = 1 << 30
FILE_ALIGNMENT_OFFSET = 36  # in the optional header
# The cases that send signals to the tool, its process group or its workers, and read their
# state in /proc: Windows has no process groups to signal, no SIGTERM that a process can take
# and no /proc.
POSIX_SIGNALS = unittest.skipIf(sys.platform == "win32", "needs POSIX signals, process groups "
                                "and /proc")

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


def live_processes_of_group(group, within):
    """The processes (not zombies) of process group `group`, waited for up to `within` s."""
    deadline = time.monotonic() + within
    while True:
        live = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[2]) == group and fields[0] != "Z":
                live.append(int(entry))
        if not live or time.monotonic() > deadline:
            return live
        time.sleep(0.05)


def signal_bit(number):
    return 1 << (number - 1)


TOOL_SIGNAL_BITS = signal_bit(signal.SIGINT) | signal_bit(signal.SIGTERM)


def signal_masks(pid):
    """{"SigBlk": mask, "SigIgn": mask} from /proc/<pid>/status; None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            return {key: int(value, 16) for key, _, value in
                    (line.partition(":") for line in status) if key in ("SigBlk", "SigIgn")}
    except OSError:
        return None


def signal_masks_once_let_through(pid, within):
    """The process's signal masks once it holds neither Ctrl+C nor SIGTERM back any more, or
    as they are after `within` seconds."""
    deadline = time.monotonic() + within
    masks = signal_masks(pid)
    while masks and masks["SigBlk"] & TOOL_SIGNAL_BITS and time.monotonic() < deadline:
        time.sleep(0.01)
        masks = signal_masks(pid)
    return masks


def ended(pid, within):
    """Whether the process has ended (gone, or a zombie) within `within` seconds."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.01)
    return False


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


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


def program_for(machine):
    """The bare image as a plain setup program for `machine`."""
    def change(data):
        struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4, machine)
    return change


def as_dll(data):
    """The bare image with IMAGE_FILE_DLL set in its file header's Characteristics."""
    characteristics = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 18
    struct.pack_into("<H", data, characteristics,
                     struct.unpack_from("<H", data, characteristics)[0] | 0x2000)


def plain_setup(test, setup):
    return test.payload(setup=setup) + ["--setup-type", "BN", "--setup-name", "SETUP.BIN"]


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
    Case("plain setup that is no program",
         lambda t: plain_setup(t, t.write("setup.bin", b"a text, not a program")),
         r"setup file '[^']*setup\.bin' is not a program \(no MZ header\), but a \"BN\" setup is "
         r"the setup program itself", True),
    Case("plain setup with an MZ header but no PE image",
         lambda t: plain_setup(t, t.write("setup.bin", b"MZ" + b"\0" * 62 + b"more text")),
         r"setup file '[^']*setup\.bin' is not a PE image \(no PE signature\)", True),
    Case("plain setup for ARM64",
         lambda t: plain_setup(t, bare_copy(t, "arm64.exe", program_for(0xAA64))),
         r"setup file '[^']*arm64\.exe' is a PE image for machine 0xAA64; a setup must be for "
         r"x64 \(0x8664\) or x86 \(0x014C\)", True),
    Case("plain setup that is a DLL",
         lambda t: plain_setup(t, bare_copy(t, "library.dll", as_dll)),
         r"setup file '[^']*library\.dll' is a DLL, which Windows cannot start as a program; a "
         r"\"BN\" setup must be the setup program", True),
    Case("previous version with a byte-order mark",
         lambda t: t.payload() + ["--previous-version", "\ufeff4.1.0"],
         r"the previous-version text contains the invisible format character U\+FEFF \(zero "
         r"width no-break space\)", True),
    Case("previous version with a zero-width space",
         lambda t: t.payload() + ["--previous-version", "4.1\u200b.0"],
         r"invisible format character U\+200B \(zero width space\)", True),
    Case("previous version with a bidirectional override",
         lambda t: t.payload() + ["--previous-version", "4.1.0\u202e"],
         r"invisible format character U\+202E \(right-to-left override\)", True),
    Case("previous version with a C1 control character",
         lambda t: t.payload() + ["--previous-version", "4.1\x85"],
         r"the previous-version text contains the control character U\+0085", True),
    Case("previous-version file that is empty",
         lambda t: t.payload() + ["--previous-version-file", t.write("version.txt", b"")],
         r"version\.txt: the previous-version file is empty", False),
    Case("previous-version file that holds a byte-order mark only",
         lambda t: t.payload() + ["--previous-version-file",
                                  t.write("version.txt", b"\xef\xbb\xbf")],
         r"version\.txt: the previous-version file is empty", False),
    Case("previous-version file with a second byte-order mark",
         lambda t: t.payload() + ["--previous-version-file",
                                  t.write("version.txt", b"\xef\xbb\xbf\xef\xbb\xbf4.1.0")],
         r"invisible format character U\+FEFF", False),
    Case("previous-version file with a space before the text",
         lambda t: t.payload() + ["--previous-version-file", t.write("version.txt", b" 4.1.0\n")],
         r"version\.txt: the previous-version text ' 4\.1\.0' begins or ends with a space",
         False),
    Case("previous-version file with a no-break space after the text",
         lambda t: t.payload() + ["--previous-version-file",
                                  t.write("version.txt", b"4.1.0\xc2\xa0\r\n")],
         r"version\.txt: the previous-version text '4\.1\.0\xa0' begins or ends with a space",
         False),
    Case("previous-version file with two line ends",
         lambda t: t.payload() + ["--previous-version-file", t.write("version.txt", b"4.1.0\n\n")],
         r"the previous-version text contains the control character U\+000A", False),
    Case("previous-version file with a line end only",
         lambda t: t.payload() + ["--previous-version-file", t.write("version.txt", b"\r\n")],
         r"version\.txt: the previous-version file is empty", False),
    Case("previous version too long", lambda t: t.payload() + ["--previous-version", "9" * 472],
         r"the previous-version text has 472 units; setup's command line leaves room for at most "
         r"471", True),
    Case("previous version too long for a patch",
         lambda t: t.payload(setup=t.write("setup.patch", b"patch"))
         + ["--setup-name", "SETUP.PATCH", "--setup-type", "B7", "--previous-version", "9" * 260],
         r"the previous-version text has 260 units; with a \"B7\" setup patch", True),
    Case("empty product key", lambda t: t.payload() + ["--product-key", ""],
         r"the product key is empty; give the key path below the hive", True),
    Case("product key with a leading backslash",
         lambda t: t.payload() + ["--product-key", "\\Software\\Vendor"],
         r"begins or ends with '\\'; give the key path below the hive", True),
    Case("product key with a trailing backslash",
         lambda t: t.payload() + ["--product-key", "Software\\Vendor\\"],
         r"begins or ends with '\\'", True),
    Case("product key with an empty key name",
         lambda t: t.payload() + ["--product-key", "Software\\\\Vendor"],
         r"holds two backslashes in a row, an empty key name", True),
    Case("product key that names the hive",
         lambda t: t.payload() + ["--product-key", "HKEY_LOCAL_MACHINE\\Software\\Vendor"],
         r"begins with the hive HKEY_LOCAL_MACHINE; give the path below it", True),
    Case("product key with the hive's short name",
         lambda t: t.payload() + ["--product-key", "hkcu\\Software\\Vendor"],
         r"begins with the hive hkcu", True),
    Case("product key with slashes",
         lambda t: t.payload() + ["--product-key", "Software/Vendor/Product"],
         r"contains '/'; the names of a key path are joined by '\\'", True),
    Case("product key with a key name of 256 units",
         lambda t: t.payload() + ["--product-key", "Software\\" + "v" * 256],
         r"holds a key name of 256 units; the registry allows at most 255", True),
    Case("product key with a control character",
         lambda t: t.payload() + ["--product-key", "Software\\Ven\tdor"],
         r"contains the control character U\+0009", True),
    Case("product key with an invisible format character",
         lambda t: t.payload() + ["--product-key", "Software\\Ven\u200bdor"],
         r"contains the invisible format character U\+200B", True),
    Case("product key with a semicolon",
         lambda t: t.payload() + ["--product-key", "Software\\Ven;dor"],
         r"contains ';', which CMake takes as a list separator", True),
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
         r"the signing time 'yesterday' from --sign-time is not a count of seconds since 1970",
         False),
    Case("signing time in milliseconds",
         lambda t: t.payload() + ["--sign-pkcs12", t.cabinet, "--sign-time", "1700000000000"],
         r"the signing time 1700000000000 from --sign-time lies outside the years 1970 to 9999 "
         r"\(253402300799 seconds since 1970 at most; a value in milliseconds\?\)", False),
    Case("signing time before 1970",
         lambda t: t.payload() + ["--sign-pkcs12", t.cabinet, "--sign-time=-1"],
         r"the signing time -1 from --sign-time lies outside the years 1970 to 9999", False),
    Case("signing time for a signer command",
         lambda t: t.payload() + ["--sign-command", "signer {in} {out}", "--sign-time",
                                  "1700000000"],
         r"--sign-time cannot be passed to a --sign-command signer", False),
    Case("time-stamp server for a signer command",
         lambda t: t.payload() + ["--sign-command", "signer {in} {out}", "--timestamp-url",
                                  "http://127.0.0.1:9/"],
         r"--sign-command signs by itself; give it without .*--timestamp-url", False),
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
                for name in os.listdir(self.path("out")):  # what a failed case left
                    os.remove(self.path("out", name))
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
        if "--product-key" in options:
            command += ["--product-key", options["--product-key"]]
        if "--previous-version" in options:
            command += ["--previous-version-file", self.write(
                "previous_version.txt", options["--previous-version"].encode("utf-8"))]
        completed = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(completed.returncode, 1)
        self.assertRegex(completed.stderr, message)

    @POSIX_SIGNALS
    def test_an_interrupted_or_terminated_pack_leaves_nothing_behind(self):
        archive = sparse(self, "big.7z", 3 * GIB)
        output = self.path("out", "bootstrapper.exe")
        # Ctrl+C in a terminal reaches the whole process group, the checksum's worker processes
        # too; a CI cancel sends SIGTERM to the tool or to its group. Waited for until the
        # workers run (the temporary file holds more than two parts), or not.
        workers_run = 3 * (32 << 20)
        for whom, sent, started, code, told in (
                ("the tool", signal.SIGINT, 1, 130, "interrupted"),
                ("its process group", signal.SIGINT, workers_run, 130, "interrupted"),
                ("the tool", signal.SIGTERM, workers_run, 143, "terminated"),
                ("its process group", signal.SIGTERM, workers_run, 143, "terminated"),
                ("the tool", signal.SIGTERM, 1, 143, "terminated")):
            with self.subTest(whom, signal=sent.name, after_bytes=started):
                process = subprocess.Popen(
                    [sys.executable, CONFIG["TOOL"], "pack", "--stub", CONFIG["BARE"],
                     "--archive", archive, "--setup", self.cabinet, "-o", output],
                    stderr=subprocess.PIPE, text=True, start_new_session=True)
                try:
                    deadline = time.monotonic() + 60
                    while (sum(os.path.getsize(self.path("out", name))
                               for name in os.listdir(self.path("out"))) < started
                           and time.monotonic() < deadline):
                        time.sleep(0.01)
                    self.assertTrue(os.listdir(self.path("out")), "no temporary file appeared")
                    if whom == "the tool":
                        process.send_signal(sent)
                    else:
                        os.killpg(process.pid, sent)
                    _, errors = process.communicate(timeout=120)
                    self.assertEqual(process.returncode, code, errors)
                    self.assertEqual(errors, "sorrel-bootstrap: %s; nothing was written under "
                                     "the output name\n" % told)
                    self.assertEqual(os.listdir(self.path("out")), [])
                    self.assertEqual(live_processes_of_group(process.pid, within=10), [])
                finally:
                    kill_group(process)

    @POSIX_SIGNALS
    def test_a_signal_to_the_group_while_checksum_workers_start_is_the_tools_alone(self):
        # Forked workers run the tool's own handlers until they set theirs: a SIGTERM to the
        # group that met a worker in between ran the tool's cleanup there and printed a
        # traceback. The group is signalled at once after the workers were started, while the
        # last of them are still starting, many times over.
        script = textwrap.dedent("""\
            import os, signal, sys
            sys.path.insert(0, sys.argv[1])
            from sorrel_bootstrap import checksum, output_file
            output_file.take_termination_like_interrupts()
            accumulator = checksum.ChecksumAccumulator(0)
            try:
                accumulator.update_from_file(8, sys.argv[2], 8, 64 << 20)
                os.killpg(0, signal.SIGTERM)
                accumulator.value()
            except output_file.Terminated:
                accumulator.close()
                sys.exit(143)
            """)
        source = sparse(self, "zeros.bin", (64 << 20) + 8)
        package_folder = os.path.dirname(os.path.abspath(CONFIG["TOOL"]))
        for attempt in range(40):
            with self.subTest(attempt=attempt):
                process = subprocess.Popen([sys.executable, "-c", script, package_folder, source],
                                           stderr=subprocess.PIPE, text=True,
                                           start_new_session=True)
                try:
                    _, errors = process.communicate(timeout=60)
                    self.assertEqual((process.returncode, errors), (143, ""))
                    self.assertEqual(live_processes_of_group(process.pid, within=10), [])
                finally:
                    kill_group(process)

    @POSIX_SIGNALS
    def test_every_checksum_worker_takes_ctrl_c_and_sigterm_once_started(self):
        # Workers start with both signals held (see above); each must let them through once its
        # own handlers are set: Ctrl+C ignored (the tool stops its workers itself), SIGTERM
        # ending it. A worker that kept them held would outlive a SIGTERM sent to it alone.
        script = textwrap.dedent("""\
            import json, sys
            sys.path.insert(0, sys.argv[1])
            from sorrel_bootstrap import checksum, output_file
            output_file.take_termination_like_interrupts()
            accumulator = checksum.ChecksumAccumulator(0)
            accumulator.update_from_file(8, sys.argv[2], 8, 64 << 20)
            for _, _, future in accumulator.pending:
                future.result()
            # The pool's own record of its worker processes (CPython's ProcessPoolExecutor).
            print(json.dumps(sorted(accumulator.pool._processes)), flush=True)
            sys.stdin.read()
            """)
        source = sparse(self, "zeros.bin", (64 << 20) + 8)
        package_folder = os.path.dirname(os.path.abspath(CONFIG["TOOL"]))
        process = subprocess.Popen([sys.executable, "-c", script, package_folder, source],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                   start_new_session=True)
        try:
            workers = json.loads(process.stdout.readline())
            self.assertGreater(len(workers), 1)
            for worker in workers:
                with self.subTest(worker=worker):
                    masks = signal_masks_once_let_through(worker, within=10)
                    self.assertEqual(masks["SigBlk"] & TOOL_SIGNAL_BITS, 0, "held")
                    self.assertEqual(masks["SigIgn"] & TOOL_SIGNAL_BITS,
                                     signal_bit(signal.SIGINT))
            # All at once: the pool ends the other workers (with SIGTERM) when one of them ends.
            for worker in workers:
                os.kill(worker, signal.SIGTERM)
            for worker in workers:
                self.assertTrue(ended(worker, within=10), "worker %d outlived SIGTERM" % worker)
        finally:
            kill_group(process)

    @unittest.skipIf(sys.platform == "win32", "needs POSIX SIGINT, sent to one process")
    def test_ctrl_c_while_the_tool_starts_prints_no_traceback_of_the_tool(self):
        image = packed_bare(self)
        # Ctrl+C at times spread over the first 60 ms: while Python starts, while the tool
        # imports its modules, while it reads the image. Python's own start (its site module,
        # the first instruction of the script, "line 0") comes before any line of the tool and
        # may still die with a traceback of its own; no traceback may pass through a line of
        # the tool's script or a module of its package.
        tool_frame = re.compile(r'File "(%s", line [1-9]|%s)' % (
            re.escape(CONFIG["TOOL"]),
            re.escape(os.path.join(os.path.dirname(CONFIG["TOOL"]), "sorrel_bootstrap"))))
        for step in range(40):
            delay = step * 0.0015
            with self.subTest(delay=delay):
                process = subprocess.Popen([sys.executable, CONFIG["TOOL"], "inspect", image],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True)
                time.sleep(delay)
                process.send_signal(signal.SIGINT)
                _, errors = process.communicate(timeout=60)
                self.assertIsNone(tool_frame.search(errors), errors)
                if process.returncode == 130:
                    self.assertEqual(errors, "sorrel-bootstrap: interrupted; nothing was "
                                     "written under the output name\n")

    def test_python_older_than_3_9_is_refused_with_exit_code_2(self):
        pretend = ("import runpy, sys; sys.version_info = (3, 8, 18, 'final', 0); "
                   "runpy.run_path(sys.argv[1], run_name='__main__')")
        completed = subprocess.run([sys.executable, "-c", pretend, CONFIG["TOOL"], "--help"],
                                   capture_output=True, text=True)
        self.assertEqual(completed.returncode, 2, completed.stderr)
        self.assertEqual(completed.stderr, "sorrel-bootstrap: error: Python 3.8 runs this; the "
                         "tool needs Python 3.9 or later\n")
        self.assertEqual(completed.stdout, "")

    def test_a_previous_version_file_is_read_as_editors_and_shells_write_it(self):
        # Notepad and PowerShell 5 write a byte-order mark; echo writes a LF, PowerShell's
        # Set-Content a CRLF. One of each goes; what is left is the text.
        for written, text in ((b"\xef\xbb\xbf4.1.0", "4.1.0"), (b"4.1.0\n", "4.1.0"),
                              (b"4.1.0\r\n", "4.1.0"), (b"\xef\xbb\xbf4.1.0\r\n", "4.1.0"),
                              (b"4.1 beta 2\n", "4.1 beta 2")):
            with self.subTest(written=written):
                version_file = self.write("version.txt", written)
                image = self.path("out", "bootstrapper.exe")
                run_tool("pack", "--stub", CONFIG["BARE"], *self.payload(),
                         "--previous-version-file", version_file, "-o", image, check=True)
                facts = json.loads(run_tool("inspect", "--json", image, check=True).stdout)
                self.assertEqual(facts["previous_version"], text)

    def test_a_payload_name_stored_in_upper_case_gets_the_builds_note(self):
        for options, note in (
                (["--archive-name", "Sorrel.Data"], "the archive resource 'Sorrel.Data' is stored "
                 "as 'SORREL.DATA', and written in the work directory as 'SORREL.DATA'"),
                (["--setup-name", "setup.program", "--setup-type", "BN"], "the setup resource "
                 "'setup.program' is stored as 'SETUP.PROGRAM', and written in the work "
                 "directory as 'setup.exe'"),
                (["--archive-name", "SORREL.DATA"], None)):
            with self.subTest(options=options):
                setup = bare_copy(self, "program.exe", program_for(0x8664))
                completed = run_tool("pack", "--stub", CONFIG["BARE"], *self.payload(
                    setup=setup if "BN" in options else None), *options,
                    "-o", self.path("out", "bootstrapper.exe"))
                self.assertEqual(completed.returncode, 0, completed.stderr)
                self.assertEqual(completed.stderr,
                                 "sorrel-bootstrap: note: %s\n" % note if note else "")

    def test_the_product_key_is_carried_as_rcdata_2_and_inspect_shows_it(self):
        key = "Software\\Vendor Inc\\Gr\u00fcn Product"
        image = self.path("out", "bootstrapper.exe")
        for options, shown in (([], None), (["--product-key", key], key)):
            with self.subTest(shown):
                run_tool("pack", "--stub", CONFIG["BARE"], *self.payload(), *options,
                         "-o", image, check=True)
                facts = json.loads(run_tool("inspect", "--json", image, check=True).stdout)
                self.assertEqual(facts["product_key"], shown)
                self.assertEqual(facts["problems"], [])
                text = run_tool("inspect", image, check=True).stdout
                self.assertIn("product_key: %s\n" % (shown or "none"), text)
        # A key changed inside the image (V to a backslash: an empty key name) is a problem.
        data = read(image)
        ours = key.encode("utf-16-le") + b"\0\0"
        self.assertEqual(data.count(ours), 1)
        broken = self.write("broken.exe", data.replace(ours, ours.replace(b"V\0", b"\\\0", 1)))
        completed = run_tool("inspect", "--json", broken)
        self.assertEqual(completed.returncode, 1, completed.stderr)
        self.assertIn("holds two backslashes in a row, an empty key name",
                      " ".join(json.loads(completed.stdout)["problems"]))

    def test_a_patch_without_a_previous_version_packs_with_a_warning(self):
        patch = self.write("setup.patch", b"a patch")
        for name, options, warned in (
                ("without a previous version", [], True),
                ("with a previous version", ["--previous-version", "4.1.0"], False)):
            with self.subTest(name):
                completed = run_tool("pack", "--stub", CONFIG["BARE"],
                                     *self.payload(setup=patch), "--setup-name", "SETUP.PATCH",
                                     "--setup-type", "B7", *options,
                                     "-o", self.path("out", "bootstrapper.exe"))
                self.assertEqual(completed.returncode, 0, completed.stderr)
                warning = ("sorrel-bootstrap: warning: the \"B7\" setup is a patch, but no "
                           "previous version is embedded: the bootstrapper then runs the setup "
                           "of whatever version is installed to apply it\n")
                self.assertEqual(completed.stderr, warning if warned else "")

    def test_a_plain_setup_for_x64_or_x86_is_taken(self):
        for machine in (0x8664, 0x014C):
            with self.subTest(machine="0x%04X" % machine):
                program = bare_copy(self, "program.exe", program_for(machine))
                completed = run_tool("pack", "--stub", CONFIG["BARE"], *plain_setup(self, program),
                                     "-o", self.path("out", "bootstrapper.exe"))
                self.assertEqual(completed.returncode, 0, completed.stderr)

    def test_a_good_payload_packs_and_leaves_only_the_output(self):
        completed = run_tool("pack", "--stub", CONFIG["BARE"], *self.payload(),
                             "-o", self.path("out", "bootstrapper.exe"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(os.listdir(self.path("out")), ["bootstrapper.exe"])
        self.assertTrue(os.access(self.path("out", "bootstrapper.exe"), os.X_OK))


if __name__ == "__main__":
    main()
