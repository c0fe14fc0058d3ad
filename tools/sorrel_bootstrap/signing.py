"""Signing an image with Authenticode (SHA-256) and checking the result before it is published.

The tool drives osslsigncode itself, or runs a signer command of the user's (`--sign-command`).
Passwords come only from a file, which osslsigncode reads itself (-readpass); none is ever put
on a command line. A signer command is split into arguments like a POSIX shell would split it,
but no shell runs it: {in} and {out} stand alone as whole arguments and are replaced by the
paths, so no character of a path can change what the command does.

Whoever signs, the result must be the image it was given: its Authenticode digest must equal
the input's, it must end with its certificate table, and its checksum must be right.
"""

import datetime
import os
import shlex
import subprocess
import sys

from . import authenticode, verification
from .checksum import file_checksum
from .errors import ToolError
from .pe_image import PeImage
from .programs import OSSLSIGNCODE, find_program

DIGEST = "sha256"
UTF8_BYTE_ORDER_MARK = b"\xef\xbb\xbf"
PLACEHOLDERS = ("{in}", "{out}")
# Signing times osslsigncode and X.509 can carry: 1970-01-01 to 9999-12-31, in seconds.
LATEST_SIGN_TIME = int(datetime.datetime(9999, 12, 31, 23, 59, 59,
                                         tzinfo=datetime.timezone.utc).timestamp())
# The first line osslsigncode prints for a file it cannot use, and which file that is.
SIGNER_FILE_FAULTS = (
    ("Failed to read password from file", "password_file",
     "no password could be read from the password file (is it empty?)"),
    ("Failed to parse PKCS#12 file", "pkcs12",
     "the PKCS#12 file cannot be opened with this password (a wrong password?)"),
    ("Failed to extract PKCS#12 data", "pkcs12", "not a PKCS#12 file"),
    ("Failed to decode private key file", "key",
     "the private key cannot be read (not a key file, or a wrong password?)"),
    ("No certificate found", "cert", "holds no certificate (PEM or DER)"),
    ("Failed to checking the consistency of a private key", "key",
     "the private key is not the key of the certificate in --sign-cert"),
)

SIGNER_FILE_KINDS = {"pkcs12": "PKCS#12 file", "key": "private key"}
# OpenSSL's error for a key that PKCS#7, and so Authenticode, cannot sign with.
NO_AUTHENTICODE_KEY_FAULT = "signing not supported for this key type"
# The digests a signed image may carry: those Windows takes for Authenticode today.
SIGNED_DIGESTS = ("sha256", "sha384", "sha512")


class SigningRequest:
    """What the signing options of a command line ask for; `wanted` is False when nothing."""

    def __init__(self, arguments, environment=os.environ):
        self.pkcs12 = arguments.sign_pkcs12
        self.cert = arguments.sign_cert
        self.key = arguments.sign_key
        self.password_file = arguments.sign_password_file
        self.timestamp_url = arguments.timestamp_url
        self.command = arguments.sign_command
        self.time, self.time_source = arguments.sign_time, "--sign-time"
        if self.time is None:
            self.time_source = None
        if self.time is None and environment.get("SOURCE_DATE_EPOCH"):
            self.time, self.time_source = environment["SOURCE_DATE_EPOCH"], "SOURCE_DATE_EPOCH"
        self.wanted = bool(self.pkcs12 or self.cert or self.key or self.command)
        # The password alone (the password file's first line), in the private signing folder:
        # what osslsigncode reads.
        self.password_copy = None
        self._check()

    def _check(self):
        if self.command and (self.pkcs12 or self.cert or self.key or self.password_file
                             or self.timestamp_url):
            raise ToolError(None, "--sign-command signs by itself; give it without --sign-pkcs12, "
                            "--sign-cert, --sign-key, --sign-password-file and --timestamp-url")
        if self.command and self.time_source == "--sign-time":
            raise ToolError(None, "--sign-time cannot be passed to a --sign-command signer; "
                            "give the time to the signer in its own command")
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
                raise ToolError(None, "the signing time '%s' from %s is not a count of seconds "
                                "since 1970" % (self.time, self.time_source)) from None
            if not 0 <= self.time <= LATEST_SIGN_TIME:
                raise ToolError(None, "the signing time %d from %s lies outside the years 1970 to "
                                "9999 (%d seconds since 1970 at most; a value in milliseconds?)"
                                % (self.time, self.time_source, LATEST_SIGN_TIME))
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
        signer = find_program(OSSLSIGNCODE)
        if signer is None:
            raise ToolError(None, "signing needs osslsigncode (Debian package osslsigncode), "
                            "which is not in PATH's folders; or sign with --sign-command")
        argv = [signer, "sign", "-h", DIGEST]
        if self.pkcs12:
            argv += ["-pkcs12", self.pkcs12]
        else:
            argv += ["-certs", self.cert, "-key", self.key]
        if self.password_file:
            argv += ["-readpass", self.password_copy or self.password_file]
        if self.time is not None:
            argv += ["-time", str(self.time)]
        if self.timestamp_url:
            argv += ["-ts", self.timestamp_url]
        return argv + ["-in", source, "-out", target]

    def copy_password(self, folder):
        """Writes the password, the first line of the password file without its line end (and
        without a UTF-8 byte-order mark), into `folder` (private to this user) for the signer:
        osslsigncode takes the whole file as the password."""
        if not self.password_file:
            return
        with open(self.password_file, "rb") as source:
            first_line = source.readline()
        if first_line.startswith(UTF8_BYTE_ORDER_MARK):
            first_line = first_line[len(UTF8_BYTE_ORDER_MARK):]
        self.password_copy = os.path.join(folder, "password")
        handle = os.open(self.password_copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        for line_end in (b"\r\n", b"\n"):
            if first_line.endswith(line_end):
                first_line = first_line[:-len(line_end)]
                break
        with os.fdopen(handle, "wb") as copy:
            copy.write(first_line)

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


def signer_file_name(output):
    """The name the signer's input and output files get: the output's, ending in .exe, since
    signers choose how to sign by the extension."""
    name = os.path.basename(output)
    return name if name.lower().endswith(".exe") else name + ".exe"


def sign_file(request, unsigned, folder, name):
    """Signs the image `unsigned` into `folder`/`name` and checks the result; gives its path.
    `unsigned` (a temporary file of the caller's) is first moved to `folder`/unsigned/`name`
    (`folder` is private to this user), so the signer reads and writes files named *.exe."""
    inputs = os.path.join(folder, "unsigned")
    os.mkdir(inputs, 0o700)
    source, target = os.path.join(inputs, name), os.path.join(folder, name)
    os.replace(unsigned, source)
    with PeImage(source, pe32_allowed=True) as image:
        unsigned_digest = authenticode.image_digest(image, DIGEST)
    request.copy_password(folder)
    completed = subprocess.run(request.argv(source, target), stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, errors="replace")
    if request.command and completed.stderr:
        # The signer's own messages are the user's to read (a token's or a service's reasons).
        sys.stderr.write(completed.stderr if completed.stderr.endswith("\n")
                         else completed.stderr + "\n")
    if completed.returncode != 0:
        raise signer_failure(request, completed)
    if not os.path.isfile(target):
        raise ToolError(target, "the signer ended with 0 but wrote no file")
    problems = signed_image_problems(target, unsigned_digest)
    if problems:
        raise ToolError(target, "the signed image fails its check: " + "; ".join(problems))
    return target


def signer_failure(request, completed):
    """The ToolError for a signer that failed: naming the signing file at fault when
    osslsigncode's message says which it is, else (path None) the output. A signer command's
    own last line is its message; osslsigncode's is its first line that is not one of
    OpenSSL's error stack."""
    if request.command:
        lines = (completed.stderr or completed.stdout).strip().splitlines()
        return ToolError(None, "signing failed (exit code %d): %s" % (
            completed.returncode, lines[-1] if lines else "no message"))
    lines = [line.strip() for line in (completed.stderr + completed.stdout).splitlines()
             if line.strip() and not line.startswith("Enter PEM pass phrase")]
    key_file = request.pkcs12 or request.key
    if any(NO_AUTHENTICODE_KEY_FAULT in line for line in lines):
        return ToolError(key_file, "signing failed: the key's algorithm is not an Authenticode "
                         "algorithm (Ed25519 and Ed448 are not); sign with an RSA or an ECDSA "
                         "(P-256, P-384) key")
    messages = [line for line in lines if ":error:" not in line and line != "Failed"]
    first = (messages or lines or ["no message"])[0]
    for beginning, option, rule in SIGNER_FILE_FAULTS:
        if first.startswith(beginning) and getattr(request, option):
            if option in ("pkcs12", "key") and not request.password_file:
                rule = ("it cannot be read without a password (or is not a %s), and no "
                        "--sign-password-file was given" % SIGNER_FILE_KINDS[option])
            return ToolError(getattr(request, option), "signing failed: %s" % rule)
    return ToolError(None, "signing failed (exit code %d): %s" % (completed.returncode, first))


def signed_image_problems(path, unsigned_digest):
    """What is wrong with a freshly signed image: [] when it is the unsigned image (the same
    Authenticode digest), the certificate table is the last thing in the file, the checksum is
    right and the signature covers this image with a signer's signature that holds."""
    with PeImage(path, pe32_allowed=True) as image:
        problems = []
        facts = verification.signature_facts(image, problems)
        if not facts["present"]:
            return ["it carries no signature"]
        if authenticode.image_digest(image, DIGEST) != unsigned_digest:
            problems.insert(0, "it is not the image given to the signer (its Authenticode "
                            "digest differs)")
        if image.optional_header.checksum != file_checksum(image.file, image.checksum_offset):
            problems.append("its checksum is wrong")
        if facts["digest_algorithm"] not in SIGNED_DIGESTS:
            problems.append("its digest algorithm is %s, not one of %s"
                            % (facts["digest_algorithm"], ", ".join(SIGNED_DIGESTS)))
        return problems
