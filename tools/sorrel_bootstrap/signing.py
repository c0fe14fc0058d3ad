"""Signing an image with Authenticode (SHA-256) and checking the result before it is published.

The tool drives osslsigncode itself, or runs a signer command of the user's (`--sign-command`).
Passwords come only from a file, which osslsigncode reads itself (-readpass); none is ever put
on a command line. A signer command is split into arguments like a POSIX shell would split it,
but no shell runs it: {in} and {out} stand alone as whole arguments and are replaced by the
paths, so no character of a path can change what the command does.
"""

import os
import shlex
import shutil
import subprocess

from . import inspection
from .checksum import file_checksum
from .errors import ToolError
from .pe_image import PeImage

SIGNER = "osslsigncode"
DIGEST = "sha256"
PLACEHOLDERS = ("{in}", "{out}")


class SigningRequest:
    """What the signing options of a command line ask for; `wanted` is False when nothing."""

    def __init__(self, arguments, environment=os.environ):
        self.pkcs12 = arguments.sign_pkcs12
        self.cert = arguments.sign_cert
        self.key = arguments.sign_key
        self.password_file = arguments.sign_password_file
        self.timestamp_url = arguments.timestamp_url
        self.command = arguments.sign_command
        self.time = arguments.sign_time
        if self.time is None and environment.get("SOURCE_DATE_EPOCH"):
            self.time = environment["SOURCE_DATE_EPOCH"]
        self.wanted = bool(self.pkcs12 or self.cert or self.key or self.command)
        self._check()

    def _check(self):
        if self.command and (self.pkcs12 or self.cert or self.key):
            raise ToolError(None, "--sign-command signs by itself; give it without --sign-pkcs12, "
                            "--sign-cert and --sign-key")
        if self.pkcs12 and (self.cert or self.key):
            raise ToolError(None, "give either --sign-pkcs12 or --sign-cert with --sign-key")
        if bool(self.cert) != bool(self.key):
            raise ToolError(None, "--sign-cert and --sign-key go together")
        if not self.wanted and (self.password_file or self.timestamp_url):
            raise ToolError(None, "--sign-password-file and --timestamp-url need --sign-pkcs12 or "
                            "--sign-cert with --sign-key")
        if self.time is not None:
            try:
                self.time = int(self.time)
            except ValueError:
                raise ToolError(None, "the signing time '%s' is not a count of seconds since 1970 "
                                "(from --sign-time or SOURCE_DATE_EPOCH)" % self.time)
        for path in (self.pkcs12, self.cert, self.key, self.password_file):
            if path and not os.path.isfile(path):
                raise ToolError(path, "the signing file does not exist or is not a regular file")
        if self.command:
            self.command_template()

    def command_template(self):
        try:
            words = shlex.split(self.command)
        except ValueError as error:
            raise ToolError(None, "the signer command cannot be split into arguments (%s)" % error)
        for word in words:
            if word not in PLACEHOLDERS and any(p in word for p in PLACEHOLDERS):
                raise ToolError(None, "the signer command's argument '%s' holds a path inside "
                                "other text; {in} and {out} must stand alone" % word)
        for placeholder in PLACEHOLDERS:
            if placeholder not in words:
                raise ToolError(None, "the signer command must hold %s as an argument of its own"
                                % placeholder)
        return words

    def argv(self, source, target):
        if self.command:
            paths = {"{in}": source, "{out}": target}
            return [paths.get(word, word) for word in self.command_template()]
        signer = shutil.which(SIGNER)
        if signer is None:
            raise ToolError(None, "signing needs osslsigncode (Debian package osslsigncode), "
                            "which is not on PATH; or sign with --sign-command")
        argv = [signer, "sign", "-h", DIGEST]
        if self.pkcs12:
            argv += ["-pkcs12", self.pkcs12]
        else:
            argv += ["-certs", self.cert, "-key", self.key]
        if self.password_file:
            argv += ["-readpass", self.password_file]
        if self.time is not None:
            argv += ["-time", str(self.time)]
        if self.timestamp_url:
            argv += ["-ts", self.timestamp_url]
        return argv + ["-in", source, "-out", target]

    def notes(self):
        """What the user should know about the result's reproducibility."""
        if self.command:
            return ["signed by the signer command; whether two signings give the same bytes is "
                    "up to it"]
        if self.timestamp_url:
            return ["the signature carries a time stamp from %s, so two signings never give the "
                    "same bytes" % self.timestamp_url]
        if self.time is None:
            return ["signed at the current time (no --sign-time or SOURCE_DATE_EPOCH), so two "
                    "signings give different bytes"]
        return []


def sign_file(request, source, target):
    """Signs `source` into `target` and checks the result; removes `target` when anything fails."""
    try:
        completed = subprocess.run(request.argv(source, target), stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, errors="replace")
        if completed.returncode != 0:
            lines = (completed.stderr or completed.stdout).strip().splitlines()
            raise ToolError(source, "signing failed (exit code %d): %s" % (
                completed.returncode, lines[-1] if lines else "no message"))
        if not os.path.isfile(target):
            raise ToolError(target, "the signer ended with 0 but wrote no file")
        problems = signed_image_problems(target)
        if problems:
            raise ToolError(target, "the signed image fails its check: " + "; ".join(problems))
    except BaseException:
        if os.path.exists(target):
            os.remove(target)
        raise


def signed_image_problems(path):
    """What is wrong with a freshly signed image: [] when the certificate table is the last
    thing in the file, the checksum is right and the signature covers this image."""
    with PeImage(path) as image:
        problems = []
        facts = inspection.signature_facts(image, problems)
        if not facts["present"]:
            return ["it carries no signature"]
        if image.optional_header.checksum != file_checksum(image.file, image.checksum_offset):
            problems.append("its checksum is wrong")
        if facts["digest_algorithm"] != DIGEST:
            problems.append("its digest algorithm is %s, not %s"
                            % (facts["digest_algorithm"], DIGEST))
        return problems
