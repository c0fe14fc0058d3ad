#!/usr/bin/env python3
"""Signing with a throwaway certificate made by openssl: the result verifies (by the tool, by
osslsigncode and by pefile's reading of its layout), is reproducible, ends with its certificate
table, and fails verify after one flipped payload byte or appended bytes. Passwords never reach
a command line; a signer command runs without a shell."""

import json
import os
import struct
import subprocess
import sys

from tool_test_support import (CONFIG, SIGN_TIME, ScratchTestCase, command_line, main,
                               make_certificate, path_without, read, run_tool, tool_package,
                               write_program)

SUBJECT = "O=Larkspur Tests, CN=Sorrel Test Signer"
SUBJECT_OPTION = "/CN=Sorrel Test Signer/O=Larkspur Tests"
NO_PASSWORD_FILE = ""
NOT_AUTHENTICODE = ("the key's algorithm is not an Authenticode algorithm (Ed25519 and Ed448 "
                    "are not); sign with an RSA or an ECDSA (P-256, P-384) key")


def forge(path, data):
    """`data`, a signed image, with one payload byte changed and its Authenticode digest, the
    signed content's messageDigest and the checksum rewritten to match: only the signer's
    signature over the signed attributes still tells the change."""
    import hashlib
    import struct
    from sorrel_bootstrap import authenticode, checksum, pkcs7
    from sorrel_bootstrap.pe_image import PeImage

    def opened(blob):
        with open(path, "wb") as output:
            output.write(blob)
        return PeImage(path)

    with opened(data) as image:
        signature = pkcs7.read_signature(path, authenticode.certificate_table(image).signed_data)
    at = data.index(b"A stand-in archive for signing.") + 3
    changed = data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:]
    with opened(changed) as image:
        digest = authenticode.image_digest(image, "sha256")
    content = signature.signed_content.replace(signature.signed_digest, digest)
    message_digest = hashlib.sha256(content).digest()
    for old, new in ((signature.signed_digest, digest),
                     (signature.signer.message_digest, message_digest)):
        assert changed.count(old) == 1
        changed = changed.replace(old, new)
    with opened(changed) as image:
        total = checksum.file_checksum(image.file, image.checksum_offset)
        offset = image.checksum_offset
    opened(changed[:offset] + struct.pack("<I", total) + changed[offset + 4:]).close()
    return path


class Signing(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.certificate = make_certificate(self.scratch)
        self.archive = self.write("archive.7z", b"A stand-in archive for signing.\n" * 999)
        self.payload = ["--archive", self.archive, "--setup", CONFIG["CABINET"]]
        self.unsigned = self.path("unsigned.exe")
        self.pack(self.unsigned, *self.payload, check=True)

    def pkcs12_options(self):
        return ["--sign-pkcs12", self.certificate["pkcs12"], "--sign-password-file",
                self.certificate["password_file"]]

    def signed(self, name="signed.exe"):
        self.pack(self.path(name), *self.payload, *self.pkcs12_options(), "--sign-time", SIGN_TIME,
                  check=True)
        return self.path(name)

    def verify(self, image, *options, environment=None):
        return run_tool("verify", image, "--ca-file", self.certificate["cert"], *options,
                        environment=environment)

    def test_a_signed_image_verifies_and_ends_with_its_certificate_table(self):
        image = self.signed()
        completed = self.verify(image, "--archive", self.archive, "--setup", CONFIG["CABINET"],
                                "--expect-subject", SUBJECT)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        self.assertEqual(completed.stdout, "%s: verified; signer: %s; checked: payload rules, "
                         "archive is %s, setup is %s, the signed digest is the image's, the "
                         "signer's signature (RSA 2048 bits), the signer's certificate is one for "
                         "code signing, the signer is the one expected, the certificate chain "
                         "against %s; not checked: nothing\n"
                         % (image, SUBJECT, self.archive, CONFIG["CABINET"],
                            self.certificate["cert"]))
        facts = json.loads(run_tool("inspect", "--json", image, check=True).stdout)
        signature = facts["signature"]
        self.assertEqual((signature["present"], signature["digest_algorithm"],
                          signature["signer_subject"], signature["signed_digest_matches"],
                          signature["signer_signature_valid"],
                          signature["bytes_after_certificate_table"]),
                         (True, "sha256", SUBJECT, True, True, 0))
        subprocess.run(["osslsigncode", "verify", "-in", image, "-CAfile",
                        self.certificate["cert"]], check=True, capture_output=True)
        independent = json.loads(subprocess.run(
            [CONFIG["DEBIAN_PYTHON"], CONFIG["PEFILE_READER"], image], check=True,
            capture_output=True, text=True).stdout)
        offset, size = independent["certificate_table"]
        self.assertEqual(offset + size, independent["file_size"], "the table is not last")
        self.assertEqual(offset, os.path.getsize(self.unsigned))
        self.assertEqual(independent["checksum_stored"], independent["checksum_computed"])

    def test_signing_is_reproducible_whichever_way_it_is_asked_for(self):
        expected = read(self.signed("first.exe"))
        ways = [
            ("pack with PKCS#12 and --sign-time", self.signed, {}),
            ("sign with SOURCE_DATE_EPOCH", lambda name: self.sign(
                name, *self.pkcs12_options()), {"SOURCE_DATE_EPOCH": SIGN_TIME}),
            ("sign with certificate and key files", lambda name: self.sign(
                name, "--sign-cert", self.certificate["cert"], "--sign-key",
                self.certificate["key"], "--sign-password-file",
                self.certificate["password_file"], "--sign-time", SIGN_TIME), {}),
        ]
        for name, sign, environment in ways:
            with self.subTest(name):
                old = dict(os.environ)
                os.environ.update(environment)
                try:
                    self.assertEqual(read(sign("again.exe")), expected)
                finally:
                    os.environ.clear()
                    os.environ.update(old)

    def sign(self, name, *options):
        run_tool("sign", self.unsigned, "-o", self.path(name), *options, check=True)
        return self.path(name)

    def test_a_changed_or_grown_signed_image_fails_verify(self):
        data = read(self.signed())
        at = data.index(b"A stand-in archive for signing.") + 5
        cases = [
            ("one flipped payload byte", data[:at] + bytes([data[at] ^ 1]) + data[at + 1:],
             "the image's digest is not the signed one"),
            ("bytes after the signature", data + b"appended after the signature",
             "28 bytes follow the certificate table"),
        ]
        for name, changed, message in cases:
            for checker, environment in (("with osslsigncode", None),
                                         ("without osslsigncode", self.path_without_signer())):
                with self.subTest(name, checker=checker):
                    completed = self.verify(self.write("changed.exe", changed),
                                            environment=environment)
                    self.assertEqual(completed.returncode, 1, completed.stdout)
                    self.assertIn(message, completed.stdout)

    def path_without_signer(self):
        return path_without(self.path("empty-path"), "osslsigncode")

    def test_verify_exits_0_only_for_what_it_checked(self):
        image = self.signed()
        impostor = make_certificate(self.scratch, name="impostor", subject=SUBJECT_OPTION)
        impostor_image = self.path("impostor.exe")
        self.pack(impostor_image, *self.payload, "--sign-pkcs12", impostor["pkcs12"],
                  "--sign-password-file", impostor["password_file"], check=True)
        without = self.path_without_signer()
        cert = self.certificate["cert"]
        archive, cabinet = read(self.archive), read(CONFIG["CABINET"])
        # The embedded files' look-alikes: one byte changed in the middle, or one byte more.
        lookalikes = {(role, kind): self.write("%s-%s" % (role, kind.replace(" ", "-")), changed)
                      for role, data in (("archive", archive), ("setup", cabinet))
                      for kind, changed in (
                          ("one byte different", data[:len(data) // 2]
                           + bytes([data[len(data) // 2] ^ 1]) + data[len(data) // 2 + 1:]),
                          ("one byte longer", data + b"\0"))}
        cases = [
            ("a CA file but no osslsigncode", image, ["--ca-file", cert], without, 1,
             "%s: the certificate chain was not checked against %s: osslsigncode (Debian "
             "package osslsigncode) is not in PATH's folders" % (image, cert)),
            ("an impostor of the same subject without osslsigncode", impostor_image,
             ["--ca-file", cert], without, 1, "the certificate chain was not checked"),
            ("an impostor of the same subject", impostor_image, ["--ca-file", cert], None, 1,
             "%s: osslsigncode does not verify the signature with a certificate chain to %s ("
             % (impostor_image, cert)),
            ("no CA file", image, [], without, 0,
             "%s: verified; signer: %s; checked: payload rules, the signed digest is the "
             "image's, the signer's signature (RSA 2048 bits), the signer's certificate is one "
             "for code signing; not checked: the archive's content (no --archive), the setup's "
             "content (no --setup), who the signer is (no --expect-subject or "
             "--expect-fingerprint), the certificate chain (no --ca-file)" % (image, SUBJECT)),
            ("the signer expected by its thumbprint", image,
             ["--expect-fingerprint", self.fingerprint(cert, "sha1", ":")], None, 0,
             "the signer's certificate is one for code signing, the signer is the one expected; "
             "not checked:"),
            ("an impostor of the same subject, expected by subject", impostor_image,
             ["--expect-subject", SUBJECT], None, 0, "the signer is the one expected"),
            ("an impostor of the same subject, expected by fingerprint", impostor_image,
             ["--expect-subject", SUBJECT, "--expect-fingerprint",
              self.fingerprint(cert, "sha256", "")], None, 1,
             "%s: the signer's certificate (SHA-256 %s) is not the one of the expected "
             "fingerprint %s" % (impostor_image, self.fingerprint(impostor["cert"], "sha256", ""),
                                 self.fingerprint(cert, "sha256", ""))),
            ("another signer expected", image, ["--expect-subject", "CN=Acme Inc."], None, 1,
             "%s: the signer is '%s', not the expected 'CN=Acme Inc.'" % (image, SUBJECT)),
            ("a signer expected of an unsigned image", self.unsigned,
             ["--payload-only", "--expect-subject", SUBJECT], None, 1,
             "%s: the image is not signed, so it has no signer to compare with the one "
             "expected" % self.unsigned),
            ("an unsigned image", self.unsigned, [], None, 1,
             "%s: the image is not signed (give --payload-only to check the payload alone)\n"
             "%s: NOT verified (1 problem); checked: payload rules; not checked: the archive's "
             "content (no --archive), the setup's content (no --setup), a signature (not "
             "signed)" % (self.unsigned, self.unsigned)),
            ("an unsigned image, payload only", self.unsigned,
             ["--payload-only", "--archive", self.archive], None, 0,
             "%s: verified; checked: payload rules, archive is %s; not checked: the setup's "
             "content (no --setup), a signature (not signed; --payload-only)"
             % (self.unsigned, self.archive)),
        ]
        cases += [("the %s compared with a file %s" % (role, kind), self.unsigned,
                   ["--payload-only", "--" + role, path], None, 1,
                   "%s: the embedded %s (%d bytes) is not the file %s (%d bytes)"
                   % (self.unsigned, role, len(data), path, os.path.getsize(path)))
                  for (role, kind), path in sorted(lookalikes.items())
                  for data in [archive if role == "archive" else cabinet]]
        for name, checked_image, options, environment, code, shown in cases:
            with self.subTest(name):
                completed = run_tool("verify", checked_image, *options, environment=environment)
                self.assertEqual(completed.returncode, code, completed.stdout + completed.stderr)
                self.assertIn(shown, completed.stdout)
                self.assertEqual(completed.stderr, "")
                verdict = completed.stdout.splitlines()[-1]
                self.assertTrue(verdict.startswith("%s: %s" % (checked_image, (
                    "verified;" if code == 0 else "NOT verified ("))), verdict)

    def test_a_subject_whose_value_holds_a_separator_is_not_taken_for_another(self):
        # The organisation's name "Acme, OU=Signing" would read as two parts: written escaped,
        # as RFC 4514 writes it, the subject is not the one expected.
        expected = "O=Acme, OU=Signing, CN=Release"
        for name, subject, shown, code in (
                ("the signer", "/CN=Release/OU=Signing/O=Acme", expected, 0),
                ("an impostor", "/CN=Release/O=Acme, OU=Signing",
                 "O=Acme\\, OU=Signing, CN=Release", 1)):
            with self.subTest(name):
                certificate = make_certificate(self.scratch, name=name.replace(" ", "-"),
                                               subject=subject)
                image = self.path(name.replace(" ", "-") + ".exe")
                self.pack(image, *self.payload, "--sign-pkcs12", certificate["pkcs12"],
                          "--sign-password-file", certificate["password_file"], check=True)
                completed = run_tool("verify", image, "--expect-subject", expected)
                self.assertEqual(completed.returncode, code, completed.stdout)
                self.assertIn("signer: %s;" % shown, completed.stdout.splitlines()[-1])
                facts = json.loads(run_tool("inspect", "--json", image).stdout)["signature"]
                self.assertEqual(facts["signer_subject"], shown)

    @staticmethod
    def fingerprint(certificate, digest, separator):
        """The certificate's fingerprint as openssl shows it, in lower case, with the hex pairs
        joined by `separator`."""
        shown = subprocess.run(["openssl", "x509", "-in", certificate, "-noout", "-fingerprint",
                                "-" + digest], check=True, capture_output=True, text=True)
        return shown.stdout.strip().split("=", 1)[1].lower().replace(":", separator)

    def test_ecdsa_signatures_are_checked_and_a_rewritten_digest_is_caught(self):
        tool_package()
        for key in ("ECDSA P-256", "ECDSA P-384", "RSA 2048"):
            with self.subTest(key):
                name = key.replace(" ", "_")
                certificate = make_certificate(self.scratch, key=key, name=name)
                image = self.path(name + ".exe")
                run_tool("sign", self.unsigned, "-o", image, "--sign-cert", certificate["cert"],
                         "--sign-key", certificate["key"], "--sign-password-file",
                         certificate["password_file"], check=True)
                completed = run_tool("verify", image, environment=self.path_without_signer())
                self.assertEqual(completed.returncode, 0, completed.stdout)
                self.assertIn("the signer's signature (%s)" % key.replace("2048", "2048 bits"),
                              completed.stdout)
                forged = forge(self.path(name + "-forged.exe"), read(image))
                for environment in (self.path_without_signer(), None):
                    completed = run_tool("verify", forged, environment=environment)
                    self.assertEqual(completed.returncode, 1, completed.stdout)
                    self.assertEqual(completed.stdout.splitlines()[0], "%s: the signer's "
                                     "signature over the signed digest does not hold" % forged)

    def test_a_certificate_windows_takes_for_no_code_signature_is_refused_and_reported(self):
        # Each certificate below signs (osslsigncode takes them all): sign refuses the result in
        # one line, verify reports the problem, inspect lists it. The signing time is SIGN_TIME,
        # 2023-11-14.
        cases = [
            ("expired at the signing time", {"validity": ("20200101000000Z", "20211231235959Z")},
             "the signer's certificate had expired at the signing time 2023-11-14T22:13:20Z (it "
             "was valid until 2021-12-31T23:59:59Z)"),
            ("not yet valid at the signing time",
             {"validity": ("20240101000000Z", "20991231235959Z")},
             "the signer's certificate was not yet valid at the signing time "
             "2023-11-14T22:13:20Z (it is valid from 2024-01-01T00:00:00Z)"),
            ("for servers only", {"extensions": ["extendedKeyUsage = serverAuth"]},
             "the signer's certificate is not for code signing: its extended key usage is "
             "serverAuth, without codeSigning"),
            ("a key usage without digitalSignature",
             {"extensions": ["extendedKeyUsage = codeSigning", "keyUsage = keyEncipherment"]},
             "the signer's certificate's key usage (keyEncipherment) lacks digitalSignature, "
             "which Windows needs to take its signature"),
            ("an RSA key of 1024 bits", {"key": "RSA 1024"},
             "the signer's RSA key has 1024 bits; Windows takes code signatures of RSA keys of "
             "2048 bits or more"),
            ("fit for code signing",
             {"extensions": ["extendedKeyUsage = codeSigning",
                             "keyUsage = critical, digitalSignature"]}, None),
        ]
        for number, (name, options, problem) in enumerate(cases):
            with self.subTest(name):
                certificate = make_certificate(self.scratch, name="case%d" % number, **options)
                signing = ["--sign-cert", certificate["cert"], "--sign-key", certificate["key"],
                           "--sign-password-file", certificate["password_file"]]
                output = self.path("case%d.exe" % number)
                completed = run_tool("sign", self.unsigned, "-o", output, *signing,
                                     "--sign-time", SIGN_TIME)
                if problem is None:
                    self.assertEqual(completed.returncode, 0, completed.stderr)
                    completed = run_tool("verify", output)
                    self.assertEqual(completed.returncode, 0, completed.stdout)
                    self.assertIn("the signer's certificate is one for code signing",
                                  completed.stdout)
                    continue
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: the signed "
                                 "image fails its check: %s\n" % (output, problem))
                self.assertFalse(os.path.exists(output))
                subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs",
                                certificate["cert"], "-key", certificate["key"], "-readpass",
                                certificate["password_file"], "-time", SIGN_TIME, "-in",
                                self.unsigned, "-out", output], check=True, capture_output=True)
                completed = run_tool("verify", output)
                self.assertEqual(completed.returncode, 1, completed.stdout)
                self.assertEqual(completed.stdout.splitlines()[0], "%s: %s" % (output, problem))
                self.assertNotIn("the signer's certificate is one for code signing",
                                 completed.stdout)
                completed = run_tool("inspect", "--json", output)
                self.assertEqual(completed.returncode, 1)
                facts = json.loads(completed.stdout)
                self.assertEqual(facts["problems"], [problem])
                self.assertIs(facts["signature"]["signer_certificate_for_code_signing"], False)

    def test_a_signature_the_tool_cannot_check_is_never_verified(self):
        certificate = make_certificate(self.scratch, key="ECDSA P-521", name="p521")
        image = self.path("p521.exe")
        signing = ["--sign-cert", certificate["cert"], "--sign-key", certificate["key"],
                   "--sign-password-file", certificate["password_file"]]
        # The tool does not sign with such a key, since it cannot check the result ...
        completed = run_tool("sign", self.unsigned, "-o", image, *signing)
        self.assertEqual(completed.returncode, 2)
        self.assertIn("the signed image fails its check: the signer's signature was not "
                      "checked", completed.stderr)
        self.assertFalse(os.path.exists(image))
        # ... nor does it take another signer's for verified.
        subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", certificate["cert"],
                        "-key", certificate["key"], "-readpass", certificate["password_file"],
                        "-in", self.unsigned, "-out", image], check=True, capture_output=True)
        completed = run_tool("verify", image, environment=self.path_without_signer())
        self.assertEqual(completed.returncode, 1, completed.stdout)
        self.assertEqual(completed.stdout.splitlines()[0], "%s: the signer's signature was not "
                         "checked: the signer's EC key is on curve 1.3.132.0.35; this tool checks "
                         "P-256 and P-384" % image)
        self.assertEqual(completed.stdout.splitlines()[-1], "%s: NOT verified (1 problem); "
                         "signer: %s; checked: payload rules, the signed digest is the image's, "
                         "the signer's certificate is one for code signing; not checked: the "
                         "archive's content (no --archive), the setup's content (no --setup), "
                         "the signer's signature (see above), who the signer is (no "
                         "--expect-subject or --expect-fingerprint), the certificate chain (no "
                         "--ca-file)" % (image, SUBJECT))
        facts = json.loads(run_tool("inspect", "--json", image).stdout)["signature"]
        self.assertEqual((facts["signer_signature_valid"], facts["signed_digest_matches"]),
                         (None, True))

    def test_the_password_reaches_osslsigncode_in_its_file_only(self):
        # What osslsigncode reads is the password file's first line alone, without its line
        # end, from a file in the private signing folder that is gone afterwards.
        recorder = self.write_program("osslsigncode", [
            "import os, stat, sys", "password = sys.argv[sys.argv.index('-readpass') + 1]",
            "mode = stat.S_IMODE(os.stat(os.path.dirname(password)).st_mode)",
            "open(%r, 'w').write(repr((sys.argv, open(password, 'rb').read(), oct(mode))))"
            % self.path("argv.txt"), "sys.exit(1)"])
        environment = dict(os.environ, PATH=os.path.dirname(recorder) + os.pathsep
                           + os.environ["PATH"])
        for written in (b"throwaway password\n", b"throwaway password\r\nsecond line\n",
                        b"\xef\xbb\xbfthrowaway password", b"throwaway password\r\n\r\n"):
            with self.subTest(password_file=written):
                password_file = self.write("password.txt", written)
                completed = run_tool("sign", self.unsigned, "-o", self.path("out.exe"),
                                     "--sign-pkcs12", self.certificate["pkcs12"],
                                     "--sign-password-file", password_file,
                                     environment=environment)
                self.assertEqual(completed.returncode, 2)
                self.assertIn("signing failed (exit code 1)", completed.stderr)
                argv, password, mode = eval(read(self.path("argv.txt")).decode())
                self.assertNotIn("throwaway password", repr(argv))
                self.assertEqual(password, b"throwaway password")
                if sys.platform != "win32":  # there the folder's ACL decides, not its mode
                    self.assertEqual(mode, "0o700")
                copy = argv[argv.index("-readpass") + 1]
                self.assertTrue(os.path.basename(os.path.dirname(copy)).endswith(".signing"))
                self.assertFalse(os.path.exists(copy))
                self.assertFalse(os.path.exists(self.path("out.exe")))

    def test_a_multi_line_password_file_signs_with_its_first_line(self):
        password_file = self.write("password.txt", b"throwaway password\r\nwritten by PowerShell\n")
        completed = run_tool("sign", self.unsigned, "-o", self.path("out.exe"),
                             "--sign-pkcs12", self.certificate["pkcs12"],
                             "--sign-password-file", password_file, "--sign-time", SIGN_TIME)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(read(self.path("out.exe")), read(self.signed()))

    def write_program(self, name, lines):
        return write_program(self.path("programs"), name, lines)

    def test_a_signer_command_gets_the_paths_as_whole_arguments_without_a_shell(self):
        signer = self.write_program("signer", [
            "import subprocess, sys",
            "subprocess.run(['osslsigncode', 'sign', '-pkcs12', %r, '-readpass', %r, '-h', "
            "'sha256', '-time', %r, '-in', sys.argv[1], '-out', sys.argv[2]], check=True)"
            % (self.certificate["pkcs12"], self.certificate["password_file"], SIGN_TIME)])
        output = self.path("out; touch injected 'quoted' $(touch injected2).exe")
        completed = run_tool("sign", self.unsigned, "-o", output, "--sign-command",
                             command_line(signer, "{in}", "{out}"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(read(output), read(self.signed()))
        self.assertFalse(any(name.startswith("injected") for name in os.listdir(self.scratch)))

    def test_a_signer_command_that_does_not_sign_is_caught_before_the_rename(self):
        copier = self.write_program("copier", [
            "import shutil, sys", "shutil.copyfile(sys.argv[1], sys.argv[2])"])
        completed = run_tool("sign", self.unsigned, "-o", self.path("out.exe"), "--sign-command",
                             command_line(copier, "{in}", "{out}"))
        self.assertEqual(completed.returncode, 2)
        # Told of the output: the temporary files it was made in are gone.
        self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: the signed image fails "
                         "its check: it carries no signature\n" % self.path("out.exe"))
        self.assertFalse(os.path.exists(self.path("out.exe")))
        self.assertFalse([n for n in os.listdir(self.scratch) if n.startswith(".out.exe")])

    def test_a_signer_command_must_give_back_the_image_it_was_given(self):
        other = self.path("other.exe")
        self.pack(other, "--archive", self.write("other.7z", b"Another archive.\n"),
                  "--setup", CONFIG["CABINET"], *self.pkcs12_options(), check=True)
        swapper = self.write_program("swapper", [
            "import shutil, sys", "open(%r, 'w').write(repr(sys.argv[1:]))" % self.path("argv"),
            "shutil.copyfile(%r, sys.argv[2])" % other])
        output = self.path("out.bin")
        completed = run_tool("sign", self.unsigned, "-o", output, "--sign-command",
                             command_line(swapper, "{in}", "{out}"))
        self.assertEqual(completed.returncode, 2, completed.stderr)
        self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: the signed image fails "
                         "its check: it is not the image given to the signer (its Authenticode "
                         "digest differs)\n" % output)
        self.assertFalse([n for n in os.listdir(self.scratch) if "out.bin" in n])
        # Signers choose how to sign by the extension: both names end in .exe.
        source, target = eval(read(self.path("argv")).decode())
        self.assertEqual((os.path.basename(source), os.path.basename(target)),
                         ("out.bin.exe", "out.bin.exe"))
        self.assertNotEqual(source, target)

    def test_a_signing_error_names_the_signing_file_at_fault(self):
        wrong = self.write("wrong-password.txt", b"not the password\n")
        empty = self.write("empty-password.txt", b"")
        ecdsa = make_certificate(self.scratch, key="ECDSA P-256", name="ecdsa")
        ed25519 = make_certificate(self.scratch, key="Ed25519", name="ed25519")
        pkcs12, cert, key = (self.certificate[kind] for kind in ("pkcs12", "cert", "key"))
        cases = [
            ("PKCS#12 with a wrong password", ["--sign-pkcs12", pkcs12], wrong, pkcs12,
             "the PKCS#12 file cannot be opened with this password (a wrong password?)"),
            ("PEM given as PKCS#12", ["--sign-pkcs12", cert], wrong, cert,
             "not a PKCS#12 file"),
            ("key with a wrong password", ["--sign-cert", cert, "--sign-key", key], wrong, key,
             "the private key cannot be read (not a key file, or a wrong password?)"),
            ("certificate file without a certificate",
             ["--sign-cert", self.archive, "--sign-key", key], None, self.archive,
             "holds no certificate (PEM or DER)"),
            ("key of another certificate", ["--sign-cert", ecdsa["cert"], "--sign-key", key],
             None, key, "the private key is not the key of the certificate in --sign-cert"),
            ("empty password file", ["--sign-pkcs12", pkcs12], empty, empty,
             "no password could be read from the password file (is it empty?)"),
            ("PKCS#12 with a password and no password file", ["--sign-pkcs12", pkcs12],
             NO_PASSWORD_FILE, pkcs12, "it cannot be read without a password (or is not a "
             "PKCS#12 file), and no --sign-password-file was given"),
            ("key with a password and no password file", ["--sign-cert", cert, "--sign-key", key],
             NO_PASSWORD_FILE, key, "it cannot be read without a password (or is not a private "
             "key), and no --sign-password-file was given"),
            ("Ed25519 key", ["--sign-cert", ed25519["cert"], "--sign-key", ed25519["key"]],
             ed25519["password_file"], ed25519["key"], NOT_AUTHENTICODE),
            ("Ed25519 PKCS#12 file", ["--sign-pkcs12", ed25519["pkcs12"]],
             ed25519["password_file"], ed25519["pkcs12"], NOT_AUTHENTICODE),
        ]
        for name, options, password_file, at_fault, rule in cases:
            with self.subTest(name):
                if password_file != NO_PASSWORD_FILE:
                    options += ["--sign-password-file",
                                password_file or self.certificate["password_file"]]
                completed = run_tool("sign", self.unsigned, "-o", self.path("out.exe"), *options)
                self.assertEqual(completed.returncode, 2)
                self.assertEqual(completed.stderr, "sorrel-bootstrap: error: %s: signing "
                                 "failed: %s\n" % (at_fault, rule))
                self.assertFalse([n for n in os.listdir(self.scratch) if "out.exe" in n])

    def test_a_signer_commands_messages_are_shown_and_its_last_line_ends_the_error(self):
        signer = self.write_program("latin1_signer", [
            "import sys", "sys.stderr.buffer.write(b'Token 2 gew\\xe4hlt\\n')",
            "sys.stderr.buffer.write(b'Zertifikat f\\xfcr den Schl\\xfcssel\\n')",
            "sys.exit(3)"])
        completed = run_tool("sign", self.unsigned, "-o", self.path("out.exe"), "--sign-command",
                             command_line(signer, "{in}", "{out}"))
        self.assertEqual(completed.returncode, 2, completed.stderr)
        # The signer's own message is shown as it wrote it, then the tool's one line.
        self.assertEqual(completed.stderr, "Token 2 gew\ufffdhlt\n"
                         "Zertifikat f\ufffdr den Schl\ufffdssel\n"
                         "sorrel-bootstrap: error: %s: signing failed (exit code 3): Zertifikat "
                         "f\ufffdr den Schl\ufffdssel\n" % self.path("out.exe"))

    def test_a_time_stamp_server_out_of_reach_fails_the_signing_and_writes_nothing(self):
        completed = run_tool("sign", self.unsigned, "-o", self.path("out.exe"),
                             *self.pkcs12_options(), "--timestamp-url", "http://127.0.0.1:9/")
        self.assertEqual(completed.returncode, 2)
        self.assertIn("signing failed", completed.stderr)
        self.assertFalse([n for n in os.listdir(self.scratch) if n.startswith((".out", "out"))])

    def test_a_32_bit_installer_and_an_image_with_data_after_its_sections_are_signed(self):
        # NSIS writes a 32-bit program with its data after the last section; the signature
        # begins on an 8-byte boundary, so the tool pads what ends elsewhere, as signers do.
        folder = self.path("nsis")
        os.makedirs(folder)
        with open(os.path.join(folder, "setup.nsi"), "w") as script:
            script.write('Unicode true\nOutFile "setup32.exe"\nSection\nSectionEnd\n')
        subprocess.run([CONFIG["MAKENSIS"], "-V1", "setup.nsi"], cwd=folder, check=True,
                       capture_output=True)
        installer = read(os.path.join(folder, "setup32.exe"))
        self.assertEqual(struct.unpack_from("<H", installer,
                                            struct.unpack_from("<I", installer, 0x3C)[0] + 24)[0],
                         0x10B, "not a PE32 image")
        unsigned = read(self.unsigned)
        for name, data in (("the 32-bit NSIS installer", installer),
                           ("a bootstrapper with 5 bytes after it", unsigned + b"extra"),
                           ("a bootstrapper with 8 bytes after it", unsigned + b"8 extras")):
            with self.subTest(name):
                source = self.write("source.exe", data)
                output = self.path("signed-source.exe")
                completed = run_tool("sign", source, "-o", output, *self.pkcs12_options(),
                                     "--sign-time", SIGN_TIME)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                padding = -len(data) % 8
                self.assertEqual(completed.stderr, "sorrel-bootstrap: note: %d zero bytes were "
                                 "added to the end of the image (data after its last section), "
                                 "so that the signature begins on an 8-byte boundary\n" % padding
                                 if padding else "")
                # Past the headers (where the checksum and the certificate table's entry
                # change) the signed image is the image given, then the padding.
                padded = data + b"\0" * padding
                self.assertEqual(read(output)[4096:len(padded)], padded[4096:])
                subprocess.run(["osslsigncode", "verify", "-in", output, "-CAfile",
                                self.certificate["cert"]], check=True, capture_output=True)

    def test_a_signer_command_may_sign_with_sha384_or_sha512_as_verify_checks(self):
        for digest in ("sha384", "sha512"):
            with self.subTest(digest):
                signer = self.write_program("signer-" + digest, [
                    "import subprocess, sys",
                    "subprocess.run(['osslsigncode', 'sign', '-pkcs12', %r, '-readpass', %r, "
                    "'-h', %r, '-in', sys.argv[1], '-out', sys.argv[2]], check=True)"
                    % (self.certificate["pkcs12"], self.certificate["password_file"], digest)])
                output = self.path("signed-%s.exe" % digest)
                completed = run_tool("sign", self.unsigned, "-o", output, "--sign-command",
                                     command_line(signer, "{in}", "{out}"))
                self.assertEqual(completed.returncode, 0, completed.stderr)
                facts = json.loads(run_tool("inspect", "--json", output).stdout)["signature"]
                self.assertEqual((facts["digest_algorithm"], facts["signed_digest_matches"]),
                                 (digest, True))
                self.assertEqual(self.verify(output).returncode, 0)

    def test_a_signed_image_is_not_signed_again(self):
        completed = run_tool("sign", self.signed(), "-o", self.path("twice.exe"),
                             *self.pkcs12_options())
        self.assertEqual(completed.returncode, 2)
        self.assertIn("the image is signed already", completed.stderr)


if __name__ == "__main__":
    main()
