#!/usr/bin/env python3
"""What pack, sign and extract do with their output: an output that is one of the inputs (by
any spelling, a symbolic or a hard link) is refused and nothing changes; nothing appears under
the output name before the tool ends, and an existing file there survives a late failure; OS
errors name the file; extract writes to standard output when told "-"."""

import collections
import contextlib
import hashlib
import io
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

if sys.platform != "win32":
    import resource  # a child's file-size limit, which Windows has no form of

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, command_line, main,
                               make_certificate, read, run_tool)

Case = collections.namedtuple("Case", "name arguments what")


def pack_arguments(test, output, *extra, archive=None):
    return ["pack", "--stub", test.stub, "--archive", archive or test.archive, "--setup",
            test.cabinet, *extra, "-o", output]


def signing(test):
    return ["--sign-cert", test.certificate["cert"], "--sign-key", test.certificate["key"],
            "--sign-password-file", test.certificate["password_file"]]


def linked(test, target, name, symbolic):
    (os.symlink if symbolic else os.link)(target, test.path(name))
    return test.path(name)


def other_spelling(test, path):
    """The same file through ./../<folder>/: another name, the same file."""
    return os.path.join(".", "..", os.path.basename(test.scratch), os.path.basename(path))


# Each case gives a command line whose output is one of its inputs, and what that input is.
CASES = [
    Case("pack onto its archive", lambda t: pack_arguments(t, t.archive), "archive"),
    Case("pack onto its archive, spelt another way",
         lambda t: pack_arguments(t, other_spelling(t, t.archive)), "archive"),
    Case("pack onto a symbolic link to its setup",
         lambda t: pack_arguments(t, linked(t, t.cabinet, "link.exe", True)), "setup"),
    Case("pack onto a hard link to its bare image",
         lambda t: pack_arguments(t, linked(t, t.stub, "hard.exe", False)), "bare image"),
    Case("pack onto its previous-version file",
         lambda t: pack_arguments(t, t.version_file, "--previous-version-file", t.version_file),
         "previous-version file"),
    Case("pack onto its certificate",
         lambda t: pack_arguments(t, t.certificate["cert"], *signing(t)), "certificate"),
    Case("pack onto its key", lambda t: pack_arguments(t, t.certificate["key"], *signing(t)),
         "key"),
    Case("pack onto its password file",
         lambda t: pack_arguments(t, t.certificate["password_file"], *signing(t)),
         "password file"),
    Case("pack onto its PKCS#12 file",
         lambda t: pack_arguments(t, t.certificate["pkcs12"], "--sign-pkcs12",
                                  t.certificate["pkcs12"], "--sign-password-file",
                                  t.certificate["password_file"]), "PKCS#12 file"),
    Case("extract onto the image", lambda t: ["extract", t.image, "--archive", "-o", t.image],
         "image"),
    Case("extract onto a hard link to the image",
         lambda t: ["extract", t.image, "--setup", "-o", linked(t, t.image, "hard.exe", False)],
         "image"),
    Case("sign onto its key",
         lambda t: ["sign", t.image, "-o", t.certificate["key"], *signing(t)], "key"),
]


def folder_state(folder):
    """Every file of the folder (links not followed) with its content's hash."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            state[name] = "-> " + os.readlink(path)
        elif os.path.isfile(path):
            state[name] = hashlib.sha256(read(path)).hexdigest()
    return state


def limit_file_size(limit):
    """For a child: files may not grow beyond `limit` bytes, and a write that would makes the
    call fail (EFBIG) instead of killing the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def fill_volume(path):
    """Writes zeros into a new file at `path` until its volume has no room left."""
    with open(path, "wb", buffering=0) as filler:
        for piece in (1 << 20, 4096, 512):
            try:
                while True:
                    filler.write(bytes(piece))
            except OSError:
                pass


class Outputs(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.certificate = make_certificate(self.scratch)
        self.archive = self.write("archive.7z", b"An archive.\n" * 1000)
        self.cabinet = self.write("setup.cab", read(CONFIG["CABINET"]))
        self.stub = self.write("bare.exe", read(CONFIG["BARE"]))
        self.version_file = self.write("version.txt", b"4.1.0")
        self.image = self.path("image.exe")
        run_tool(*pack_arguments(self, self.image), check=True)

    def test_an_output_that_is_an_input_is_refused_and_nothing_changes(self):
        for case in CASES:
            with self.subTest(case.name):
                arguments = case.arguments(self)
                before = folder_state(self.scratch)
                completed = subprocess.run([sys.executable, CONFIG["TOOL"], *arguments],
                                           capture_output=True, text=True, cwd=self.scratch)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertRegex(completed.stderr, r"^sorrel-bootstrap: error: [^\n]*: the output "
                                 r"is the %s \([^\n]*\); writing it would replace that input"
                                 % case.what.replace("#", r"\#"))
                self.assertEqual(len(completed.stderr.splitlines()), 1, completed.stderr)
                self.assertEqual(folder_state(self.scratch), before)
                for name in ("link.exe", "hard.exe"):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))

    def test_sign_in_place_is_the_one_output_that_may_be_an_input(self):
        completed = run_tool("sign", self.image, "-o", self.image, *signing(self),
                             "--sign-time", SIGN_TIME)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        completed = run_tool("inspect", "--json", self.image, check=True)
        self.assertIn('"signed_digest_matches": true', completed.stdout)
        self.assertEqual(sorted(n for n in os.listdir(self.scratch) if n.startswith(".")), [])

    def test_an_existing_output_survives_a_pack_that_fails_late(self):
        output = self.write("bootstrapper.exe", b"the bootstrapper of the last release")
        # The signer runs once the image is complete, the last step before the rename: it
        # tells what the output name holds then, and fails.
        signer = self.write("signer.py", b"import sys\n"
                            b"with open(sys.argv[3], 'w') as seen:\n"
                            b"    seen.write(open(sys.argv[4], 'rb').read().decode())\n"
                            b"sys.exit(1)\n")
        before = folder_state(self.scratch)
        seen = self.path("seen.txt")
        completed = run_tool(*pack_arguments(
            self, output, "--sign-command",
            command_line(sys.executable, signer, "{in}", "{out}", seen, output)))
        self.assertEqual(completed.returncode, 2, completed.stderr)
        self.assertRegex(completed.stderr, r"bootstrapper\.exe: signing failed \(exit code 1\)")
        self.assertEqual(read(seen), b"the bootstrapper of the last release")
        os.remove(seen)
        self.assertEqual(folder_state(self.scratch), before)

    def test_nothing_appears_under_the_output_name_before_the_tool_ends(self):
        archive = self.path("large.7z")
        with open(archive, "wb") as sparse:
            sparse.truncate(600 << 20)
        output = self.path("bootstrapper.exe")
        process = subprocess.Popen(
            [sys.executable, CONFIG["TOOL"], *pack_arguments(self, output, archive=archive)],
            stderr=subprocess.PIPE, text=True)
        # The rename into place is the tool's last step: whenever the name is there, it is the
        # whole image.
        looks, first_seen = 0, None
        while process.poll() is None and first_seen is None:
            if os.path.lexists(output):
                first_seen = os.path.getsize(output)
            looks += 1
            time.sleep(0.001)
        _, errors = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, errors)
        self.assertGreater(looks, 10)
        self.assertIn(first_seen, (None, os.path.getsize(output)))
        self.assertGreater(os.path.getsize(output), 600 << 20)

    @unittest.skipIf(sys.platform == "win32", "needs POSIX file-size limits (RLIMIT_FSIZE)")
    def test_an_os_error_names_the_output(self):
        os.makedirs(self.path("out"))
        self.assert_large_writes_fail(self.path("out"), "file too large",
                                      preexec_fn=limit_file_size(1 << 20))

    @unittest.skipUnless(sys.platform == "win32", "needs the small NTFS volume that the Windows "
                         "CI makes (SMALL_VOLUME)")
    def test_a_full_volume_is_told_with_the_output_and_leaves_nothing_there(self):
        # Windows' counterpart of the file-size limit above: a volume filled to its last
        # cluster.
        folder = tempfile.mkdtemp(prefix="tool-outputs.", dir=CONFIG["SMALL_VOLUME"])
        try:
            os.makedirs(os.path.join(folder, "out"))
            fill_volume(os.path.join(folder, "filler"))
            self.assert_large_writes_fail(os.path.join(folder, "out"), "no space left on device")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def assert_large_writes_fail(self, folder, error, **options):
        """pack, extract and sign, each writing 3 MiB into `folder` (run with subprocess.run's
        `options`), fail with the OS error `error` naming their output, and leave nothing in
        `folder`."""
        archive = self.write("large.7z", b"\1" * (3 << 20))
        output = os.path.join(folder, "written.bin")
        for name, arguments in (
                ("pack", pack_arguments(self, output, archive=archive)),
                ("extract", ["extract", self.packed_large(archive), "--archive", "-o", output]),
                ("sign", ["sign", self.packed_large(archive), "-o", output, *signing(self)])):
            with self.subTest(name):
                completed = subprocess.run([sys.executable, CONFIG["TOOL"], *arguments],
                                           capture_output=True, text=True, **options)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: %s\n"
                                 % (output, error))
                self.assertEqual(os.listdir(folder), [])

    def packed_large(self, archive):
        image = self.path("large.exe")
        if not os.path.exists(image):
            run_tool(*pack_arguments(self, image, archive=archive), check=True)
        return image

    @unittest.skipIf(sys.platform == "win32", "needs POSIX renames of a file that is open, "
                     "which Windows refuses while the tool holds the file")
    def test_a_temporary_file_swapped_for_a_link_changes_no_other_file(self):
        # Someone who may write to the output's folder puts a link to another file under the
        # temporary file's name while the tool writes: that file keeps its bytes and its mode,
        # and no link appears under the output name.
        sys.path.insert(0, os.path.dirname(CONFIG["TOOL"]))
        from sorrel_bootstrap import output_file
        from sorrel_bootstrap.errors import ToolError
        victim = self.write("victim.txt", b"another user's file")
        os.chmod(victim, 0o600)
        output = self.path("out.bin")

        def write_and_swap(partial):
            partial.file.write(b"first part")
            os.rename(partial.path, partial.path + ".moved")
            os.symlink(victim, partial.path)
            partial.file.write(b"second part")

        for step in ("publish", "move into a private folder"):
            with self.subTest(step):
                partial = output_file.write_beside(output, write_and_swap)
                with self.assertRaisesRegex(ToolError, "the temporary file was replaced"):
                    if step == "publish":
                        output_file.publish(partial, output)
                    else:
                        partial.move_into(self.path())
                output_file.discard(partial)
                self.assertEqual(read(victim), b"another user's file")
                self.assertEqual(os.stat(victim).st_mode & 0o777, 0o600)
                self.assertFalse(os.path.lexists(output))
                self.assertTrue(os.path.lexists(partial.path), "the link was taken for ours")
                os.remove(partial.path)
                os.remove(partial.path + ".moved")

    def tool_in_process(self, *arguments):
        """(exit code, error output) of the tool's main() run in this process, so that a test
        can put itself between the tool and the system."""
        sys.path.insert(0, os.path.dirname(CONFIG["TOOL"]))
        from sorrel_bootstrap import cli
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            code = cli.main(list(arguments))
        return code, errors.getvalue()

    def test_an_input_that_changes_size_while_it_is_copied_is_refused(self):
        # Grown once its bytes were copied, or cut before they are: either way the copy is not
        # the file, and nothing is written.
        sys.path.insert(0, os.path.dirname(CONFIG["TOOL"]))
        from sorrel_bootstrap import packing
        real_copy_range = packing.copy_range
        output = self.path("out.exe")
        for command, changed, rule in (
                (pack_arguments(self, output), self.archive, "while it was packed"),
                (["sign", self.image, "-o", output, *signing(self)], self.image,
                 "while it was copied")):
            for change in ("grown after its copy", "cut before its copy"):
                original = read(changed)

                def copy_range(source, target, size):
                    if os.path.realpath(source.name) != os.path.realpath(changed):
                        return real_copy_range(source, target, size)
                    if change.startswith("cut"):
                        os.truncate(changed, len(original) // 2)
                        return real_copy_range(source, target, size)
                    copied = real_copy_range(source, target, size)
                    with open(changed, "ab") as growing:
                        growing.write(b"grown")
                    return copied

                with self.subTest(command[0], change=change):
                    before = sorted(os.listdir(self.scratch))
                    with unittest.mock.patch.object(packing, "copy_range", copy_range):
                        code, errors = self.tool_in_process(*command)
                    self.assertEqual(code, 2, errors)
                    self.assertRegex(errors, r"^sorrel-bootstrap: error: %s: the file changed "
                                     r"its size %s\n$" % (re.escape(changed), rule))
                    self.assertEqual(sorted(os.listdir(self.scratch)), before)
                with open(changed, "wb") as restored:
                    restored.write(original)

    def test_a_temporary_file_replaced_just_before_its_rename_is_not_published(self):
        # The check before the rename passed; between it and the rename another file takes the
        # temporary name. pack renames it to the output name, sign into its private folder:
        # what was renamed is checked again there, and no other file is left under the output
        # name.
        output = self.path("out.exe")
        intruder = self.write("intruder.exe", b"another user's file")
        for command, renaming in ((pack_arguments(self, output), "replace"),
                                  (["sign", self.image, "-o", output, *signing(self)],
                                   "rename")):
            # The intruder is put in place with os.replace: Windows' os.rename keeps a name that
            # exists.
            real_replace, real_renaming = os.replace, getattr(os, renaming)

            def rename_after_a_swap(source, destination, *rest):
                if os.path.basename(source).startswith(".out.exe."):
                    real_replace(intruder, source)
                return real_renaming(source, destination, *rest)

            with self.subTest(command[0]):
                with unittest.mock.patch.object(os, renaming, rename_after_a_swap):
                    code, errors = self.tool_in_process(*command)
                self.assertEqual(code, 2, errors)
                self.assertIn("the temporary file was replaced by another while it was "
                              "written; nothing was written under the output name", errors)
                self.assertFalse(os.path.lexists(output))
                self.assertEqual([name for name in os.listdir(self.scratch)
                                  if name.startswith(".out.exe.")], [])
            intruder = self.write("intruder.exe", b"another user's file")

    @unittest.skipIf(sys.platform == "win32", "needs POSIX FIFOs, device nodes and "
                     "/proc/self/fd")
    def test_an_output_that_is_no_file_is_written_through_or_refused_never_renamed_over(self):
        # In a scratch folder: a character device like /dev/null (as root), a FIFO, a link to
        # the tool's own standard output (a pipe here), a link to a file and one to nothing.
        # extract writes through a device or FIFO as a shell's redirection would; everything
        # else, and pack, sign and manifest always, refuse; nothing is replaced by a file.
        victim = self.write("victim.txt", b"another file")
        specials = [  # name, how it is made, what the refusal calls it, extract writes through
            ("fifo", os.mkfifo, "a FIFO, not a file", True),
            ("stdout-link", lambda path: os.symlink("/proc/self/fd/1", path), "a FIFO, not a file",
             True),
            ("file-link", lambda path: os.symlink(victim, path),
             "a symbolic link (to %s)" % victim, False),
            ("dangling-link", lambda path: os.symlink(self.path("nothing"), path),
             "a symbolic link (to %s)" % self.path("nothing"), False)]
        if os.geteuid() == 0:
            specials.append(("null", lambda path: os.mknod(path, 0o666 | stat.S_IFCHR,
                                                           os.makedev(1, 3)),
                             "a character device, not a file", True))
        branded = self.path("branded.exe")  # one a winget manifest can be written of
        run_tool(*pack_arguments(self, branded, "--product-version", "4.2.0.0",
                                 "--version-string", "CompanyName=Acme Inc.",
                                 "--version-string", "ProductName=Acme Product"), check=True)
        os.makedirs(self.path("manifests"))
        for name, make, kind, written_through in specials:
            output = self.path(name)
            make(output)
            before = os.lstat(output)
            with self.subTest("extract", output=name):
                reader = None
                if name == "fifo":
                    reader = subprocess.Popen(["cat", output], stdout=subprocess.PIPE)
                try:
                    completed = subprocess.run([sys.executable, CONFIG["TOOL"], "extract",
                                                self.image, "--archive", "-o", output],
                                               capture_output=True, text=True)
                    self.assertEqual(completed.returncode, 0 if written_through else 2,
                                     completed.stderr)
                    if reader:
                        self.assertEqual(reader.communicate(timeout=60)[0], read(self.archive))
                finally:
                    if reader and reader.poll() is None:  # the tool never opened the FIFO
                        reader.kill()
                        reader.wait()
                if name == "stdout-link":
                    self.assertEqual(completed.stdout, read(self.archive).decode())
                if not written_through:
                    self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: the output "
                                     "is %s; a file put in its place would replace the link, so "
                                     "give the file it leads to, or remove the link\n"
                                     % (output, kind))
            # manifest writes its files into a folder: there the file's name is the link.
            manifest_file = self.path("manifests", "Acme.Product.yaml")
            if os.path.lexists(manifest_file):
                os.remove(manifest_file)
            os.symlink(output, manifest_file)
            for command, named, named_kind in (
                    (pack_arguments(self, output), output, kind),
                    (["sign", self.image, "-o", output, *signing(self)], output, kind),
                    (["manifest", "winget", branded, "--identifier", "Acme.Product",
                      "--url", "https://example.com/a.exe", "--license", "MIT",
                      "--short-description", "A product", "--silent", "/S",
                      "--silent-with-progress", "/S", "-o", self.path("manifests")],
                     manifest_file, kind if written_through else
                     "a symbolic link (to %s)" % output)):
                with self.subTest(command[0], output=name):
                    completed = run_tool(*command)
                    self.assertEqual(completed.returncode, 2, completed.stderr)
                    self.assertIn("sorrel-bootstrap: error: %s: the output is %s"
                                  % (named, named_kind), completed.stderr)
            after = os.lstat(output)
            self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode), name)
        self.assertEqual(read(victim), b"another file")
        self.assertEqual(sorted(n for n in os.listdir(self.scratch) if n.endswith(".partial")),
                         [])
        self.assertEqual(os.listdir(self.path("manifests")), ["Acme.Product.yaml"])

    @unittest.skipUnless(sys.platform == "win32", "needs Windows' NUL device")
    def test_windows_nul_device_is_written_through_by_extract_and_never_renamed_over(self):
        # NUL is Windows' /dev/null: extract writes into it as a redirection would; pack and
        # sign refuse it, since their image is renamed into place. No file of that name, or
        # temporary file beside it, appears in the current folder.
        for device in ("NUL", "nul", "\\\\.\\NUL"):
            self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode), device)
            before = sorted(os.listdir(self.scratch))
            with self.subTest("extract", output=device):
                completed = subprocess.run([sys.executable, CONFIG["TOOL"], "extract",
                                            self.image, "--archive", "-o", device],
                                           capture_output=True, text=True, cwd=self.scratch)
                self.assertEqual((completed.returncode, completed.stderr), (0, ""))
            for command in (pack_arguments(self, device),
                            ["sign", self.image, "-o", device, *signing(self)]):
                with self.subTest(command[0], output=device):
                    completed = subprocess.run([sys.executable, CONFIG["TOOL"], *command],
                                               capture_output=True, text=True, cwd=self.scratch)
                    self.assertEqual(completed.returncode, 2, completed.stderr)
                    self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: the output "
                                     "is a character device, not a file; a file put in its "
                                     "place would replace it, so give the name of a file to "
                                     "write\n" % device)
            self.assertEqual(sorted(os.listdir(self.scratch)), before)
            self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode), device)

    def test_an_empty_output_name_names_the_option(self):
        for command in (pack_arguments(self, ""), ["sign", self.image, "-o", "", *signing(self)],
                        ["extract", self.image, "--setup", "-o", ""],
                        ["manifest", "winget", self.image, "--identifier", "Acme.Product",
                         "--url", "https://example.com/a.exe", "-o", ""]):
            with self.subTest(command[0]):
                completed = subprocess.run([sys.executable, CONFIG["TOOL"], *command],
                                           capture_output=True, text=True, cwd=self.scratch)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertRegex(completed.stderr, r"\nsorrel-bootstrap [a-z ]+: error: argument "
                                 r"-o/--output: an empty name; give the file to write\n$")

    def test_extract_to_standard_output(self):
        for option, source in (("--archive", self.archive), ("--setup", self.cabinet)):
            with self.subTest(option):
                completed = subprocess.run(
                    [sys.executable, CONFIG["TOOL"], "extract", self.image, option, "-o", "-"],
                    capture_output=True, cwd=self.scratch)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                self.assertEqual(completed.stdout, read(source))
                self.assertEqual(completed.stderr, b"")
                self.assertFalse(os.path.exists(self.path("-")))

    @unittest.skipIf(sys.platform == "win32", "needs POSIX's /dev/full")
    def test_extract_to_a_full_standard_output_names_it(self):
        with open("/dev/full", "wb") as full:  # a volume that is always full
            completed = subprocess.run(
                [sys.executable, CONFIG["TOOL"], "extract", self.image, "--archive", "-o", "-"],
                stdout=full, stderr=subprocess.PIPE, text=True)
        self.assertEqual(completed.returncode, 2, completed.stderr)
        self.assertEqual(completed.stderr, "sorrel-bootstrap: error: standard output: no space "
                         "left on device\n")


if __name__ == "__main__":
    main()
