"""`manifest winget`: the multi-file winget manifest (version, defaultLocale, installer) of a
bootstrapper image, at ManifestVersion 1.10.0.

Taken from the image: PackageVersion (the version block's ProductVersion text, else its fixed
product version), Publisher (CompanyName), PackageName (ProductName), InstallerSha256 (of the
file as given, signature included); Architecture x64 and InstallerType exe. ExpectedReturnCodes
are the bootstrapper's own codes and setup's conventional ones (as `exit-codes --format winget`)
with the vendor's setup codes. What the image cannot tell is an option; a required one missing,
or a value the manifest schema does not allow, is refused before a file is written.

The files are YAML; every text is written as a double-quoted scalar, escaped as JSON escapes it
(which YAML reads the same), so no text can change the document's structure.
"""

import hashlib
import json
import os
import re
import sys

from . import exit_codes, inspection, output_file
from .errors import ToolError
from .pe_image import PIECE_BYTES, PeImage

MANIFEST_VERSION = "1.10.0"
SCHEMA_URL = "https://aka.ms/winget-manifest.%s.1.10.0.schema.json"
# The schema's patterns and lengths, checked here so that a manifest written always validates.
IDENTIFIER_PATTERN = re.compile(r"^[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?\"<>|\x01-\x1f]"
                                r"{1,32}){1,7}$")
VERSION_PATTERN = re.compile(r"^[^\\/:*?\"<>|\x01-\x1f]+$")
LOCALE_PATTERN = re.compile(r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$")
URL_PATTERN = re.compile(r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$")
RETURN_RESPONSES = (
    "packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
    "custom")
LARGEST_RETURN_CODE_COUNT = 128
SMALLEST_RETURN_CODE, LARGEST_RETURN_CODE = -2147483648, 4294967295
# (field, option, shortest, longest)
TEXT_LIMITS = {"Publisher": (2, 256), "PackageName": (2, 256), "License": (3, 512),
               "ShortDescription": (3, 256), "Silent": (1, 512), "SilentWithProgress": (1, 512),
               "PackageVersion": (1, 128), "InstallerUrl": (1, 2048)}
BOOTSTRAPPER_TEXTS = {"CompanyName": "Larkspur", "ProductName": "Sorrel"}


def _text(value):
    return json.dumps(value, ensure_ascii=False)


def _check_length(field, value, source):
    shortest, longest = TEXT_LIMITS[field]
    if not shortest <= len(value) <= longest:
        raise ToolError(None, "the %s '%s' (%s) has %d characters; a winget manifest takes %d to "
                        "%d" % (field, value, source, len(value), shortest, longest))


def parse_return_code(option):
    """(code, response) of a CODE=RESPONSE option."""
    code_text, equals, response = option.partition("=")
    try:
        code = int(code_text, 0)
    except ValueError:
        code = None
    if not equals or code is None:
        raise ToolError(None, "the setup return code '%s' is not CODE=RESPONSE" % option)
    if code == 0 or not SMALLEST_RETURN_CODE <= code <= LARGEST_RETURN_CODE:
        raise ToolError(None, "the setup return code %d is not one a winget manifest takes "
                        "(not 0, from %d to %d)" % (code, SMALLEST_RETURN_CODE,
                                                    LARGEST_RETURN_CODE))
    if response not in RETURN_RESPONSES:
        raise ToolError(None, "the return response '%s' of code %d is not one of winget's: %s"
                        % (response, code, ", ".join(RETURN_RESPONSES)))
    if code in {c.code for c in exit_codes.OWN_CODES}:
        raise ToolError(None, "the setup return code %d is one of the bootstrapper's own codes; "
                        "winget could not tell setup's from the bootstrapper's" % code)
    return code, response


def return_codes(vendor_options):
    """The ExpectedReturnCodes entries: the bootstrapper's, setup's conventional ones, then the
    vendor's (a vendor's code replaces a conventional one)."""
    codes = {code: response for code, response, _ in exit_codes.winget_entries()}
    for option in vendor_options or ():
        code, response = parse_return_code(option)
        codes[code] = response
    if len(codes) > LARGEST_RETURN_CODE_COUNT:
        raise ToolError(None, "%d return codes; a winget manifest takes at most %d"
                        % (len(codes), LARGEST_RETURN_CODE_COUNT))
    return list(codes.items())


def image_facts(path):
    """(PackageVersion, Publisher, PackageName, SHA-256) of the image."""
    with PeImage(path) as image:
        facts = inspection.inspect(image)
    version = facts["version"]
    if version is None:
        raise ToolError(path, "the image carries no version block to take the package's "
                        "version, publisher and name from")
    strings = version["strings"]
    package_version = strings.get("ProductVersion") or version["product_version"]
    fields = {"PackageVersion": package_version, "Publisher": strings.get("CompanyName"),
              "PackageName": strings.get("ProductName")}
    keys = {"Publisher": "CompanyName", "PackageName": "ProductName"}
    for field, value in fields.items():
        if not value:
            raise ToolError(path, "the version block has no %s for the manifest's %s; pack with "
                            "--version-string %s=..." % (keys[field], field, keys[field]))
        try:
            _check_length(field, value, "from the image's version block")
        except ToolError as error:
            raise ToolError(path, error.rule) from None
    if not VERSION_PATTERN.match(package_version):
        raise ToolError(path, "the product version '%s' holds a character a winget "
                        "PackageVersion cannot hold (\\/:*?\"<>| or a control character)"
                        % package_version)
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(PIECE_BYTES), b""):
            digest.update(piece)
    notes = []
    if all(strings.get(key) == text for key, text in BOOTSTRAPPER_TEXTS.items()):
        notes.append("the image carries the bootstrapper's own names (Sorrel by Larkspur); "
                     "pack with --version-string CompanyName=... and ProductName=... to name "
                     "your product")
    if facts["problems"]:
        raise ToolError(path, "the image has problems (see inspect): %s" % facts["problems"][0])
    return fields, digest.hexdigest().upper(), notes


def check_options(arguments):
    if not IDENTIFIER_PATTERN.match(arguments.identifier) or len(arguments.identifier) > 128:
        raise ToolError(None, "the identifier '%s' is not Publisher.Product: two to eight parts "
                        "of at most 32 characters, joined by dots, without spaces or "
                        "\\/:*?\"<>|" % arguments.identifier)
    if not URL_PATTERN.match(arguments.url):
        raise ToolError(None, "the URL '%s' is not an http:// or https:// URL" % arguments.url)
    _check_length("InstallerUrl", arguments.url, "--url")
    if not LOCALE_PATTERN.match(arguments.locale) or len(arguments.locale) > 20:
        raise ToolError(None, "the locale '%s' is not a locale such as en-US" % arguments.locale)
    for field, option in (("License", "license"), ("ShortDescription", "short_description")):
        if getattr(arguments, option) is None:
            raise ToolError(None, "a winget manifest needs a %s: give --%s"
                            % (field, option.replace("_", "-")))
        _check_length(field, getattr(arguments, option), "--" + option.replace("_", "-"))
    for field, option in (("Silent", "silent"), ("SilentWithProgress", "silent_with_progress")):
        if getattr(arguments, option) is not None:
            _check_length(field, getattr(arguments, option), "--" + option.replace("_", "-"))


def documents(arguments, fields, sha256, codes):
    """{file name: YAML text} of the three manifest files."""
    identifier = arguments.identifier
    common = ["PackageIdentifier: %s" % _text(identifier),
              "PackageVersion: %s" % _text(fields["PackageVersion"])]

    def document(kind, lines):
        return "\n".join(["# Written by sorrel-bootstrap manifest winget",
                          "# yaml-language-server: $schema=" + SCHEMA_URL % kind, ""]
                         + common + lines
                         + ["ManifestType: %s" % kind,
                            "ManifestVersion: %s" % MANIFEST_VERSION]) + "\n"

    silent, progress = arguments.silent, arguments.silent_with_progress
    switches = []
    if silent is not None or progress is not None:
        switches = ["    InstallerSwitches:"]
        if silent is not None:
            switches.append("      Silent: %s" % _text(silent))
        if progress is not None:
            switches.append("      SilentWithProgress: %s" % _text(progress))
    installer = ["InstallerType: exe", "ExpectedReturnCodes:"]
    for code, response in codes:
        installer += ["- InstallerReturnCode: %d" % code, "  ReturnResponse: %s" % response]
    installer += ["Installers:", "  - Architecture: x64",
                  "    InstallerUrl: %s" % _text(arguments.url),
                  "    InstallerSha256: %s" % _text(sha256)] + switches
    locale = ["PackageLocale: %s" % _text(arguments.locale),
              "Publisher: %s" % _text(fields["Publisher"]),
              "PackageName: %s" % _text(fields["PackageName"]),
              "License: %s" % _text(arguments.license),
              "ShortDescription: %s" % _text(arguments.short_description)]
    return {
        "%s.yaml" % identifier: document("version", [
            "DefaultLocale: %s" % _text(arguments.locale)]),
        "%s.locale.%s.yaml" % (identifier, arguments.locale): document("defaultLocale", locale),
        "%s.installer.yaml" % identifier: document("installer", installer),
    }


def command_manifest_winget(arguments):
    check_options(arguments)
    codes = return_codes(arguments.setup_return_code)
    fields, sha256, notes = image_facts(arguments.image)
    if os.path.exists(arguments.output) and not os.path.isdir(arguments.output):
        raise ToolError(arguments.output, "the output is not a folder")
    os.makedirs(arguments.output, exist_ok=True)
    written = {}
    try:
        for name, text in documents(arguments, fields, sha256, codes).items():
            path = os.path.join(arguments.output, name)
            data = text.encode("utf-8")
            written[path] = output_file.write_beside(path, lambda output: output.file.write(data))
        while written:
            path, finished = written.popitem()
            output_file.publish(finished, path, program=False)
    finally:
        for finished in written.values():
            output_file.discard(finished)
    for note in notes:
        print("sorrel-bootstrap: note: %s" % note, file=sys.stderr)
    for path in written:
        print(path)
    return 0


def add_manifest_command(commands):
    manifest = commands.add_parser("manifest", help="write a package manager's manifest",
                                   description="Writes a package manager's manifest of an image.")
    kinds = manifest.add_subparsers(dest="kind", metavar="KIND", required=True)
    winget = kinds.add_parser(
        "winget", help="the winget manifest (version, defaultLocale, installer), 1.10.0",
        description="Writes the multi-file winget manifest at ManifestVersion 1.10.0: version, "
        "publisher and name from the image's version block, the SHA-256 of the image as given, "
        "the bootstrapper's and setup's return codes; the rest from the options.")
    winget.add_argument("image", metavar="IMAGE", help="the image as it is published (signed)")
    winget.add_argument("--identifier", metavar="Publisher.Product", required=True)
    winget.add_argument("--url", metavar="URL", required=True, help="where the image is "
                        "downloaded from (InstallerUrl)")
    winget.add_argument("--silent", metavar="ARGS", help="the arguments of a silent install")
    winget.add_argument("--silent-with-progress", metavar="ARGS",
                        help="the arguments of a non-interactive install that shows progress")
    winget.add_argument("--locale", metavar="LOCALE", default="en-US",
                        help="the default locale (default %(default)s)")
    winget.add_argument("--license", metavar="TEXT", help="the package's license (required)")
    winget.add_argument("--short-description", metavar="TEXT",
                        help="the package's short description (required)")
    winget.add_argument("--setup-return-code", metavar="CODE=RESPONSE", action="append",
                        help="a code setup ends with and its winget response (e.g. "
                        "1602=cancelledByUser); repeatable")
    winget.add_argument("-o", "--output", metavar="DIR", required=True,
                        type=output_file.output_name,
                        help="the folder the three files are written to")
    winget.set_defaults(run=command_manifest_winget)
