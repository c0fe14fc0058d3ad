"""Shared support of sorrel-bootstrap's tests: the paths CTest passes, running the tool, scratch
folders, a throwaway signing certificate, and runs of a bootstrapper under Wine.

CTest passes settings as NAME=VALUE arguments before unittest's own (TOOL=..., BARE=..., ...).
"""

import importlib
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

CONFIG = {}
SIGN_TIME = "1700000000"


def main():
    rest = [sys.argv[0]]
    for argument in sys.argv[1:]:
        name, equals, value = argument.partition("=")
        if equals and re.fullmatch(r"[A-Z_]+", name):
            CONFIG[name] = value
        else:
            rest.append(argument)
    unittest.main(argv=rest, verbosity=2)


def run_tool(*arguments, environment=None, check=False):
    completed = subprocess.run([sys.executable, CONFIG["TOOL"], *arguments], capture_output=True,
                               text=True, env=environment)
    if check and completed.returncode != 0:
        raise AssertionError("sorrel-bootstrap %s failed (%d): %s"
                             % (" ".join(arguments), completed.returncode, completed.stderr))
    return completed


def environment_without(*names):
    environment = dict(os.environ)
    for name in names:
        environment.pop(name, None)
    return environment


class ScratchTestCase(unittest.TestCase):
    """A fresh folder per test, removed afterwards."""

    def setUp(self):
        root = CONFIG.get("WORK_DIR") or tempfile.gettempdir()
        os.makedirs(root, exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + ".", dir=root)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as output:
            output.write(data)
        return self.path(name)

    def pack(self, output, *arguments, **options):
        return run_tool("pack", "--stub", CONFIG["BARE"], *arguments, "-o", output, **options)

    def assert_nothing_written_but(self, *names):
        self.assertEqual(sorted(os.listdir(self.scratch)), sorted(names))


def read(path):
    with open(path, "rb") as source:
        return source.read()


# openssl's -newkey argument for each kind of signing key the tests use.
KEYS = {"RSA 2048": "rsa:2048", "RSA 1024": "rsa:1024", "Ed25519": "ed25519",
        "ECDSA P-256": "ec:%s", "ECDSA P-384": "ec:%s", "ECDSA P-521": "ec:%s"}
# The throwaway certificates' validity: it holds the tests' fixed signing time (SIGN_TIME) and
# every day these tests may run on.
VALIDITY = ("20200101000000Z", "20991231235959Z")
# What `openssl ca` needs to issue a self-signed certificate with a validity of its own: its
# database, the names it keeps and the extensions given.
# Its names are relative to the folder openssl runs in: a Windows path's backslashes would be
# escapes in the file.
CA_CONFIGURATION = """[ca]
default_ca = throwaway
[throwaway]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
emailAddress = optional
[extensions]
%(extensions)s
"""


def make_certificate(folder, password="throwaway password", key="RSA 2048", name="signer",
                     subject="/CN=Sorrel Test Signer/O=Larkspur Tests",
                     extensions=("extendedKeyUsage = codeSigning",), validity=VALIDITY):
    """A throwaway certificate made by openssl, for code signing unless `extensions` (lines of
    an openssl extension section) say otherwise, valid from and until the times of `validity`
    (openssl's YYYYMMDDHHMMSSZ): {"cert", "key", "pkcs12", "password_file"}, files named after
    `name`; the key and the PKCS#12 file are protected by the password. `key` is one of
    KEYS."""
    paths = {kind: os.path.join(folder, name + suffix) for kind, suffix in (
        ("cert", ".pem"), ("key", ".key"), ("pkcs12", ".p12"),
        ("password_file", "-password.txt"))}
    new_key = KEYS[key]
    if new_key.startswith("ec:"):
        parameters = os.path.join(folder, name + "-curve.pem")
        subprocess.run(["openssl", "ecparam", "-name", {"P-256": "prime256v1"}.get(
            key.split()[1], "secp%sr1" % key.split()[1][2:]), "-out", parameters],
            check=True, capture_output=True)
        new_key = new_key % parameters
    # openssl reads one line per use of a file: each further use reads a copy of its own. Its
    # files end their lines with LF alone on Windows too: openssl takes a password up to the LF,
    # so the CR of a CRLF would be part of it.
    copies = [os.path.join(folder, name + "-password-%d.txt" % number) for number in (2, 3)]
    for path in [paths["password_file"]] + copies:
        with open(path, "w", encoding="utf-8", newline="\n") as output:
            output.write(password + "\n")
    authority = os.path.join(folder, name + "-ca")
    os.makedirs(authority)
    with open(os.path.join(authority, "index.txt"), "w"):
        pass
    with open(os.path.join(authority, "serial"), "w", newline="\n") as serial:
        serial.write("01\n")
    configuration = os.path.join(authority, "ca.cnf")
    with open(configuration, "w", newline="\n") as output:
        output.write(CA_CONFIGURATION % {"extensions": "\n".join(extensions)})
    request = os.path.join(authority, "request.csr")
    for command in (
            ["openssl", "req", "-new", "-newkey", new_key, "-keyout", paths["key"], "-out",
             request, "-subj", subject, "-passout", "file:" + paths["password_file"]],
            ["openssl", "ca", "-batch", "-config", configuration, "-selfsign", "-keyfile",
             paths["key"], "-passin", "file:" + copies[0], "-in", request, "-out",
             paths["cert"], "-startdate", validity[0], "-enddate", validity[1], "-extensions",
             "extensions", "-preserveDN", "-notext"],
            ["openssl", "pkcs12", "-export", "-inkey", paths["key"], "-in", paths["cert"],
             "-out", paths["pkcs12"], "-passin", "file:" + paths["password_file"],
             "-passout", "file:" + copies[1]]):
        subprocess.run(command, check=True, capture_output=True, cwd=authority)
    return paths


def run_under_wine(image, folder_name, arguments=()):
    """Runs `image` (with `arguments`) from a fresh folder on the Wine prefix's drive C: through
    the demo runner. Gives (full exit code, the demo setup's report or None, what is left in the
    folder)."""
    drive_c = os.path.join(CONFIG["WINEPREFIX"], "drive_c")
    folder = os.path.join(drive_c, folder_name)
    # The runner in a folder of this run's own: tests that run at once never share a file.
    runner_folder = folder + "-runner"
    for path in (folder, runner_folder):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    shutil.copyfile(CONFIG["DEMO_RUNNER"], os.path.join(runner_folder, "sorrel_demo_runner.exe"))
    shutil.copyfile(image, os.path.join(folder, "bootstrapper.exe"))
    completed = subprocess.run(
        [CONFIG["WINE_RUN"], "C:\\%s-runner\\sorrel_demo_runner.exe" % folder_name,
         "bootstrapper.exe", *arguments], cwd=folder, capture_output=True, text=True,
        timeout=240)
    match = re.search(r"exit code: (\d+)", completed.stdout)
    if match is None:
        raise AssertionError("the demo runner gave no exit code: %s %s"
                             % (completed.stdout, completed.stderr))
    report_path = os.path.join(folder, "sorrel-demo-setup.txt")
    report = read(report_path).decode("utf-8", "replace") if os.path.exists(report_path) else None
    left = sorted(name for name in os.listdir(folder)
                  if name not in ("bootstrapper.exe", "sorrel-demo-setup.txt"))
    for path in (folder, runner_folder):
        shutil.rmtree(path, ignore_errors=True)
    return int(match.group(1)), report, left


def tool_package():
    """The tool's package, imported into this process for tests of its parts."""
    folder = os.path.dirname(os.path.abspath(CONFIG["TOOL"]))
    if folder not in sys.path:
        sys.path.insert(0, folder)
    importlib.import_module("sorrel_bootstrap.cli")  # and every module the commands use
    return sys.modules["sorrel_bootstrap"]


def path_without(folder, program):
    """An environment whose PATH is `folder` alone (made empty), so `program` is not found."""
    os.makedirs(folder, exist_ok=True)
    assert not os.path.exists(os.path.join(folder, program))
    environment = environment_without("PATH")
    environment["PATH"] = folder
    return environment


def winget_schema_check(*arguments):
    """The report of winget_schema_check.py (run by Debian's Python) for its arguments."""
    if not os.path.isfile(os.path.join(CONFIG["WINGET_SCHEMAS"],
                                       "manifest.installer.1.10.0.json")):
        raise AssertionError("the winget 1.10.0 schemas are not in %s; name their folder with "
                             "the cache variable BOOTSTRAP_WINGET_SCHEMAS"
                             % CONFIG["WINGET_SCHEMAS"])
    completed = subprocess.run([CONFIG["DEBIAN_PYTHON"], CONFIG["WINGET_SCHEMA_CHECK"],
                                CONFIG["WINGET_SCHEMAS"], *arguments], capture_output=True,
                               text=True)
    if completed.returncode != 0:
        raise AssertionError("the schema check failed: %s" % completed.stderr)
    return json.loads(completed.stdout)


def command_line(*words):
    """The words as one signer command, which the tool splits as a POSIX shell would: each path
    quoted where it needs it (a Windows path's backslashes); {in} and {out} stand bare."""
    return " ".join(word if word in ("{in}", "{out}") else shlex.quote(word) for word in words)


def write_program(folder, name, lines):
    """A program of the Python lines `lines` in `folder` that PATH or a signer command can run
    by its path: a script with its #! line, or on Windows, which reads no #! line, NAME.exe, the
    console-script launcher pip installs programs with, before the script as a zip archive."""
    os.makedirs(folder, exist_ok=True)
    script = "\n".join(lines) + "\n"
    if sys.platform != "win32":
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as output:
            output.write("#!%s\n%s" % (sys.executable, script))
        os.chmod(path, os.stat(path).st_mode | 0o111)
        return path
    try:
        import pip._vendor.distlib as distlib
        with open(os.path.join(os.path.dirname(distlib.__file__), "t64.exe"), "rb") as source:
            launcher = source.read()
    except (ImportError, OSError) as error:
        raise AssertionError("a program for the tests needs pip's console-script launcher "
                             "(pip/_vendor/distlib/t64.exe) beside this Python: %s" % error)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as packed:
        packed.writestr("__main__.py", script)
    interpreter = '"%s"' % sys.executable if " " in sys.executable else sys.executable
    path = os.path.join(folder, name + ".exe")
    with open(path, "wb") as output:
        output.write(launcher + b"#!" + interpreter.encode() + b"\r\n" + archive.getvalue())
    return path
