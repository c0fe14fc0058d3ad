#!/usr/bin/env python3
"""The parts of verification and signing that an attacker's image or a user's command line
reach, tested in this process: ECDSA against openssl's own signatures and forged ones, RSA
keys too large to check, where osslsigncode is looked for, and how a signer command runs."""

import os
import stat
import subprocess
import sys
import unittest.mock

from tool_test_support import CONFIG, ScratchTestCase, main, path_without, tool_package

cli = ecdsa = pkcs7 = programs = public_keys = signing = ToolError = None


def setUpModule():
    """The package lies beside the tool that CTest names (TOOL=...)."""
    tool_package()
    from sorrel_bootstrap import cli, ecdsa, pkcs7, programs, public_keys, signing
    from sorrel_bootstrap.errors import ToolError
    globals().update(cli=cli, ecdsa=ecdsa, pkcs7=pkcs7, programs=programs,
                     public_keys=public_keys, signing=signing, ToolError=ToolError)

CURVES = (("P-256", "prime256v1", "sha256"), ("P-384", "secp384r1", "sha384"),
          ("P-256", "prime256v1", "sha384"), ("P-384", "secp384r1", "sha256"))


def der_integer(value):
    body = value.to_bytes(value.bit_length() // 8 + 1, "big")
    return der(0x02, body)


def der(tag, body):
    if len(body) < 0x80:
        return bytes([tag, len(body)]) + body
    size = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body


def rsa_key(modulus, exponent):
    return pkcs7.PublicKey(public_keys.RSA_ENCRYPTION, None,
                           der(0x30, der_integer(modulus) + der_integer(exponent)))


class Ecdsa(ScratchTestCase):

    def openssl(self, *arguments, data=None):
        return subprocess.run(["openssl", *arguments], input=data, capture_output=True,
                              check=True).stdout

    def key(self, curve_name, name="signer"):
        key = self.path("%s-%s.key" % (name, curve_name))
        self.openssl("ecparam", "-name", curve_name, "-genkey", "-noout", "-out", key)
        info = pkcs7.element(self.openssl("ec", "-in", key, "-pubout", "-outform", "DER"))
        algorithm, bits = pkcs7.children(info)
        parameters = pkcs7.children(algorithm)[1]
        public = pkcs7.PublicKey(public_keys.EC_PUBLIC_KEY, parameters, pkcs7.content(bits)[1:])
        return key, public

    def test_openssl_signatures_hold_and_forged_ones_do_not(self):
        for curve, curve_name, digest in CURVES:
            key, public = self.key(curve_name)
            _, other = self.key(curve_name, "other")
            for index in range(4):
                message = os.urandom(40 + index)
                signature = self.openssl("dgst", "-" + digest, "-sign", key, data=message)
                r, s = (int.from_bytes(pkcs7.content(part), "big")
                        for part in pkcs7.children(pkcs7.element(signature)))
                n = ecdsa.CURVES[pkcs7.oid(public.parameters)].n
                with self.subTest(curve=curve, digest=digest, index=index):
                    self.assertEqual(public_keys.key_description(public), "ECDSA " + curve)
                    holds = lambda key, data, sig: public_keys.signature_holds(  # noqa: E731
                        key, "1.2.840.10045.4.3.2", digest, data, sig)
                    self.assertTrue(holds(public, message, signature))
                    # (r, n - s) is the other valid signature of the same digest.
                    self.assertTrue(holds(public, message, der(0x30, der_integer(r)
                                                                + der_integer(n - s))))
                    forged = [
                        ("another message", public, message + b"!", signature),
                        ("another key", other, message, signature),
                        ("r + 1", public, message, der(0x30, der_integer(r + 1)
                                                       + der_integer(s))),
                        ("s + 1", public, message, der(0x30, der_integer(r)
                                                       + der_integer(s + 1))),
                        ("r = 0", public, message, der(0x30, der_integer(0) + der_integer(s))),
                        ("s = n", public, message, der(0x30, der_integer(r) + der_integer(n))),
                        ("r + n", public, message, der(0x30, der_integer(r + n)
                                                       + der_integer(s))),
                        # s out of range by a multiple of n: the same s modulo n.
                        ("s + n", public, message, der(0x30, der_integer(r)
                                                       + der_integer(s + n))),
                        ("s + 3n", public, message, der(0x30, der_integer(r)
                                                        + der_integer(s + 3 * n))),
                        ("a point off the curve",
                         public._replace(key_bytes=public.key_bytes[:-1]
                                         + bytes([public.key_bytes[-1] ^ 1])),
                         message, signature),
                    ]
                    for name, forged_key, data, forged_signature in forged:
                        self.assertFalse(holds(forged_key, data, forged_signature), name)

    def test_a_compressed_key_is_the_same_point(self):
        _, public = self.key("prime256v1")
        point = public.key_bytes
        x, y = point[1:33], point[33:]
        compressed = bytes([2 + (y[-1] & 1)]) + x
        self.assertEqual(ecdsa.public_point(ecdsa.P256, compressed),
                         ecdsa.public_point(ecdsa.P256, point))


class RsaBounds(ScratchTestCase):

    def test_keys_too_large_are_refused_before_any_arithmetic(self):
        huge_modulus = (1 << 16384) + 1  # 16,385 bits
        cases = [
            ("a modulus of 16,385 bits", rsa_key(huge_modulus, 65537),
             "the signer's RSA modulus is longer than 16384 bits"),
            ("an exponent above 2^32", rsa_key((1 << 2047) + 1, (1 << 32) + 1),
             "the signer's RSA exponent is larger than 2^32"),
            ("an exponent of 2^64 bits", rsa_key((1 << 2047) + 1, 1 << (1 << 16)),
             "the signer's RSA exponent is larger than 2^32"),
        ]
        for name, key, reason in cases:
            with self.subTest(name):
                size = len(pkcs7.content(pkcs7.children(pkcs7.element(key.key_bytes))[0]))
                with unittest.mock.patch("builtins.pow", side_effect=AssertionError("pow")):
                    with self.assertRaises(public_keys.NotChecked) as raised:
                        public_keys.signature_holds(key, public_keys.RSA_ENCRYPTION, "sha256",
                                                    b"signed", b"\1" * size)
                self.assertEqual(str(raised.exception), reason)

    def test_the_largest_key_is_still_checked(self):
        key = rsa_key((1 << 16383) + 1, 65537)
        self.assertFalse(public_keys.signature_holds(key, public_keys.RSA_ENCRYPTION, "sha256",
                                                     b"signed", b"\1" * 2048))


# The file that the search for osslsigncode takes on this system.
OSSLSIGNCODE_FILE = "osslsigncode.exe" if sys.platform == "win32" else "osslsigncode"


class ProgramSearch(ScratchTestCase):

    def executable(self, folder, name):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as output:
            output.write("#!/bin/sh\ntouch %s\nexit 0\n" % self.path("planted-ran"))
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
        return path

    def test_only_absolute_folders_of_path_are_searched(self):
        here = self.path("downloads")
        self.executable(here, OSSLSIGNCODE_FILE)
        self.executable(os.path.join(here, "bin"), OSSLSIGNCODE_FILE)
        real = self.executable(self.path("tools"), OSSLSIGNCODE_FILE)
        # Back where the test began afterwards: Windows removes no folder that is a process's
        # current one.
        previous = os.getcwd()
        os.chdir(here)
        try:
            for path, found in (("", None), (".", None), ("bin", None),
                                (os.pathsep.join(["", ".", "bin", self.path("tools")]), real)):
                with self.subTest(PATH=path):
                    self.assertEqual(programs.find_program("osslsigncode", {"PATH": path}),
                                     found)
        finally:
            os.chdir(previous)

    def test_on_windows_only_the_exe_is_taken(self):
        folder = self.path("tools")
        for name in ("osslsigncode.bat", "osslsigncode.cmd", "osslsigncode"):
            self.executable(folder, name)
        with unittest.mock.patch("sys.platform", "win32"):
            self.assertIsNone(programs.find_program("osslsigncode", {"PATH": folder}))
            exe = self.executable(folder, "osslsigncode.exe")
            self.assertEqual(programs.find_program("osslsigncode", {"PATH": folder}), exe)

    def test_verify_in_a_download_folder_runs_no_planted_osslsigncode(self):
        image = self.path("image.exe")
        self.pack(image, "--archive", self.write("a.7z", b"archive"), "--setup",
                  CONFIG["CABINET"], check=True)
        self.executable(self.scratch, OSSLSIGNCODE_FILE)
        environment = path_without(self.path("empty"), OSSLSIGNCODE_FILE)
        environment["PATH"] = os.pathsep.join(["", ".", environment["PATH"]])
        completed = subprocess.run([sys.executable, CONFIG["TOOL"], "sign", image, "-o",
                                    self.path("signed.exe"), "--sign-pkcs12", image],
                                   cwd=self.scratch, env=environment, capture_output=True,
                                   text=True)
        self.assertEqual(completed.returncode, 2)
        self.assertIn("signing needs osslsigncode", completed.stderr)
        self.assertFalse(os.path.exists(self.path("planted-ran")))


class SignerCommand(ScratchTestCase):
    """The signer command's argument vector, and that no shell runs it, seen at the call."""

    def test_the_signer_gets_the_template_split_and_no_shell(self):
        unsigned = self.path("unsigned.exe")
        self.pack(unsigned, "--archive", self.write("a.7z", b"archive"), "--setup",
                  CONFIG["CABINET"], check=True)
        template = ("'/opt/signer tools/sign' --name \"Larkspur & Co\" $HOME '%PATH%' "
                    "\"a;b\" {in} {out}")
        arguments = cli.parser().parse_args(["sign", unsigned, "-o", self.path("out.exe"),
                                             "--sign-command", template])
        request = signing.SigningRequest(arguments, environment={})
        calls = []

        def recorded(*args, **kwargs):
            calls.append((args, kwargs))
            return subprocess.CompletedProcess(args, 7, "", "stopped here")

        def no_shell(*args, **kwargs):
            raise AssertionError("a shell or another way of running was used")

        folder = self.path("private")
        os.mkdir(folder)
        with unittest.mock.patch.object(signing.subprocess, "run", recorded), \
                unittest.mock.patch.object(signing.subprocess, "Popen", no_shell), \
                unittest.mock.patch.object(signing.subprocess, "call", no_shell), \
                unittest.mock.patch.object(signing.subprocess, "check_output", no_shell), \
                unittest.mock.patch.object(os, "system", no_shell), \
                unittest.mock.patch.object(os, "popen", no_shell):
            with self.assertRaises(ToolError) as raised:
                signing.sign_file(request, unsigned, folder, "out.exe")
        self.assertIn("signing failed (exit code 7): stopped here", str(raised.exception))
        self.assertEqual(len(calls), 1)
        args, kwargs = calls[0]
        self.assertEqual(args, (["/opt/signer tools/sign", "--name", "Larkspur & Co", "$HOME",
                                 "%PATH%", "a;b", os.path.join(folder, "unsigned", "out.exe"),
                                 os.path.join(folder, "out.exe")],))
        self.assertFalse(kwargs.get("shell", False))
        self.assertNotIn("executable", kwargs)
        self.assertIs(kwargs.get("stdin"), subprocess.DEVNULL)


if __name__ == "__main__":
    main()
