"""`manifest winget`: the multi-file winget manifest (version, defaultLocale, installer) of a
bootstrapper image, at ManifestVersion 1.10.0.

Taken from the image: PackageVersion (the version block's ProductVersion text, else its fixed
product version), Publisher (CompanyName), PackageName (ProductName), InstallerSha256 (of the
file as given, signature included); Architecture x64 and InstallerType exe. ExpectedReturnCodes
are the bootstrapper's own codes and setup's conventional ones (as `exit-codes --format winget`)
with the vendor's setup codes. What the image cannot tell is an option; a required one missing,
or a value the manifest schema does not allow, is refused before a file is written.

Optional fields come from the image where it carries them (Copyright from LegalCopyright) and
from options (PublisherUrl, ReleaseNotesUrl, Tags, Scope). `--layout repository` writes the
files where the community repository keeps them: manifests/<letter>/<Publisher>/<Name>/<version>/.

The files are YAML; every text is written as a double-quoted scalar, escaped as JSON escapes it
(which YAML reads the same) and with every character escaped that YAML 1.1 or 1.2 reads as a
line break or does not take as printable (DEL, the C1 range with NEL, U+2028, U+2029, the
byte-order mark), so no text can change the document's structure and every YAML reader reads
the same value.
"""

import hashlib
import json
import os
import re
import sys
import unicodedata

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
               "PackageVersion": (1, 128), "InstallerUrl": (1, 2048), "PublisherUrl": (1, 2048),
               "ReleaseNotesUrl": (1, 2048), "Copyright": (3, 512), "Tag": (1, 40)}
LARGEST_TAG_COUNT = 16
SCOPES = ("user", "machine")
LAYOUTS = ("flat", "repository")
# The version block's texts each field comes from, and the bootstrapper's own, which name no
# vendor's product.
IMAGE_KEYS = {"Publisher": "CompanyName", "PackageName": "ProductName",
              "PackageVersion": "ProductVersion"}
BOOTSTRAPPER_TEXTS = {"CompanyName": "Larkspur", "ProductName": "Sorrel"}
# The fields a user reads to choose the package: a bidirectional control or another invisible
# format character there shows one name and is another.
NAMING_FIELDS = ("Publisher", "PackageName", "PackageVersion")
# What a double-quoted scalar must carry escaped beyond what JSON escapes: DEL, the C1 controls
# (NEL is a line break to YAML 1.1), the line and paragraph separators (line breaks to YAML
# 1.1), the byte-order mark and the noncharacters U+FFFE, U+FFFF (not printable to YAML).
YAML_ESCAPED = re.compile("[\x7f-\x9f\u2028\u2029\ufeff\ufffe\uffff]")


def _text(value):
    """`value` as a YAML double-quoted scalar that every YAML reader reads as `value`."""
    return YAML_ESCAPED.sub(lambda match: "\\u%04x" % ord(match.group()),
                            json.dumps(value, ensure_ascii=False))


def _check_length(field, value, source):
    shortest, longest = TEXT_LIMITS[field]
    if not shortest <= len(value) <= longest:
        raise ToolError(None, "the %s '%s' (%s) has %d characters; a winget manifest takes %d to "
                        "%d" % (field, value, source, len(value), shortest, longest))


def _check_text(field, value, source):
    """A text for `field`: of a length the schema takes, with no lone surrogate (no YAML reader
    reads one back), and in the naming fields without invisible format characters."""
    _check_length(field, value, source)
    for character in value:
        category = unicodedata.category(character)
        if category == "Cs":
            raise ToolError(None, "the %s %r (%s) holds a lone surrogate, which is not text"
                            % (field, value, source))
        if category == "Cf" and field in NAMING_FIELDS:
            raise ToolError(None, "the %s %r (%s) holds the invisible format character U+%04X "
                            "(%s), which makes a name show as another"
                            % (field, value, source, ord(character),
                               unicodedata.name(character, "unnamed").lower()))


def check_url(field, url, option):
    """A URL winget takes: http:// or https://, with no space or control character (a client
    would cut it there). Gives the warning an http:// URL earns, or None."""
    if not URL_PATTERN.match(url):
        raise ToolError(None, "the %s '%s' (%s) is not an http:// or https:// URL"
                        % (field, url, option))
    if any(character.isspace() or unicodedata.category(character) == "Cc"
           for character in url):
        raise ToolError(None, "the %s %r (%s) holds a space or a control character; write it "
                        "percent-encoded (%%20 for a space)" % (field, url, option))
    _check_text(field, url, option)
    if url[:7].lower() == "http://":
        return ("the %s %s (%s) is not https://: anyone on the way can change what is "
                "downloaded or shown" % (field, url, option))
    return None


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
    vendor's (a vendor's code replaces a conventional one; a code given twice is refused)."""
    codes = {code: response for code, response, _ in exit_codes.winget_entries()}
    given = {}
    for option in vendor_options or ():
        code, response = parse_return_code(option)
        if code in given:
            raise ToolError(None, "the setup return code %d is given twice (%s and %s); give "
                            "each code once" % (code, given[code], option))
        given[code] = option
        codes[code] = response
    if len(codes) > LARGEST_RETURN_CODE_COUNT:
        raise ToolError(None, "%d return codes; a winget manifest takes at most %d"
                        % (len(codes), LARGEST_RETURN_CODE_COUNT))
    return list(codes.items())


def image_facts(path):
    """(fields, SHA-256, warnings) of the image: the fields the version block gives
    (PackageVersion, Publisher, PackageName, and Copyright where it carries one)."""
    with PeImage(path) as image:
        facts = inspection.inspect(image)
    version = facts["version"]
    if version is None:
        raise ToolError(path, "the image carries no version block to take the package's "
                        "version, publisher and name from")
    try:
        fields = version_block_fields(version)
    except ToolError as error:
        raise ToolError(path, error.rule) from None
    if facts["problems"]:
        raise ToolError(path, "the image has problems (see inspect): %s" % facts["problems"][0])
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(PIECE_BYTES), b""):
            digest.update(piece)
    warnings = []
    if not facts["signature"]["present"]:
        warnings.append("the image is not signed: signing it changes its SHA-256, so this "
                        "manifest's InstallerSha256 will not match the signed image; write the "
                        "manifest of the image as it is published")
    return fields, digest.hexdigest().upper(), warnings


def version_block_fields(version):
    """The manifest's fields from the version block (`inspect`'s record of it). A text missing
    or empty, or still the bootstrapper's own, is refused with the pack option that sets it."""
    strings = version["strings"]
    fields = {}
    for field, key in IMAGE_KEYS.items():
        value = strings.get(key)
        if value is None and key == "ProductVersion":
            value = version["product_version"]
        fixes = ("--product-version A.B.C.D or --version-string ProductVersion=..."
                 if key == "ProductVersion" else "--version-string %s=..." % key)
        if not value:
            raise ToolError(None, "the version block's %s is %s, so the manifest has no %s; "
                            "pack with %s" % (key, "missing" if value is None else "empty",
                                              field, fixes))
        if BOOTSTRAPPER_TEXTS.get(key) == value:
            raise ToolError(None, "the version block's %s is the bootstrapper's own ('%s'), "
                            "not your product's; pack with %s" % (key, value, fixes))
        _check_text(field, value, "from the image's version block")
        fields[field] = value
    if not VERSION_PATTERN.match(fields["PackageVersion"]):
        raise ToolError(None, "the product version '%s' holds a character a winget "
                        "PackageVersion cannot hold (\\/:*?\"<>| or a control character)"
                        % fields["PackageVersion"])
    copyright_text = strings.get("LegalCopyright")
    if copyright_text:
        _check_text("Copyright", copyright_text, "the version block's LegalCopyright")
        fields["Copyright"] = copyright_text
    return fields


def check_options(arguments):
    """Refuses an option the manifest cannot carry; gives the warnings the options earn."""
    if not IDENTIFIER_PATTERN.match(arguments.identifier) or len(arguments.identifier) > 128:
        raise ToolError(None, "the identifier '%s' is not Publisher.Product: two to eight parts "
                        "of at most 32 characters, joined by dots, without spaces or "
                        "\\/:*?\"<>|" % arguments.identifier)
    warnings = [check_url(field, getattr(arguments, option), "--" + option.replace("_", "-"))
                for field, option in (("InstallerUrl", "url"), ("PublisherUrl", "publisher_url"),
                                      ("ReleaseNotesUrl", "release_notes_url"))
                if getattr(arguments, option) is not None]
    if not LOCALE_PATTERN.match(arguments.locale) or len(arguments.locale) > 20:
        raise ToolError(None, "the locale '%s' is not a locale such as en-US" % arguments.locale)
    for field, option in (("License", "license"), ("ShortDescription", "short_description"),
                          ("Silent", "silent"), ("SilentWithProgress", "silent_with_progress")):
        _check_text(field, getattr(arguments, option), "--" + option.replace("_", "-"))
    tags = arguments.tag or []
    for tag in tags:
        _check_text("Tag", tag, "--tag")
    if len(tags) > LARGEST_TAG_COUNT or len(set(tags)) != len(tags):
        raise ToolError(None, "%d tags, %d of them different; a winget manifest takes at most %d, "
                        "each once" % (len(tags), len(set(tags)), LARGEST_TAG_COUNT))
    return [warning for warning in warnings if warning]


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

    installer = ["InstallerType: exe"]
    if arguments.scope:
        installer.append("Scope: %s" % arguments.scope)
    installer.append("ExpectedReturnCodes:")
    for code, response in codes:
        installer += ["- InstallerReturnCode: %d" % code, "  ReturnResponse: %s" % response]
    installer += ["Installers:", "  - Architecture: x64",
                  "    InstallerUrl: %s" % _text(arguments.url),
                  "    InstallerSha256: %s" % _text(sha256),
                  "    InstallerSwitches:",
                  "      Silent: %s" % _text(arguments.silent),
                  "      SilentWithProgress: %s" % _text(arguments.silent_with_progress)]
    locale = ["PackageLocale: %s" % _text(arguments.locale),
              "Publisher: %s" % _text(fields["Publisher"])]
    if arguments.publisher_url:
        locale.append("PublisherUrl: %s" % _text(arguments.publisher_url))
    locale.append("PackageName: %s" % _text(fields["PackageName"]))
    locale.append("License: %s" % _text(arguments.license))
    if "Copyright" in fields:
        locale.append("Copyright: %s" % _text(fields["Copyright"]))
    locale.append("ShortDescription: %s" % _text(arguments.short_description))
    if arguments.tag:
        locale += ["Tags:"] + ["- %s" % _text(tag) for tag in arguments.tag]
    if arguments.release_notes_url:
        locale.append("ReleaseNotesUrl: %s" % _text(arguments.release_notes_url))
    return {
        "%s.yaml" % identifier: document("version", [
            "DefaultLocale: %s" % _text(arguments.locale)]),
        "%s.locale.%s.yaml" % (identifier, arguments.locale): document("defaultLocale", locale),
        "%s.installer.yaml" % identifier: document("installer", installer),
    }


def manifest_folder(arguments, fields):
    """The folder the files go to: the output folder, or with the repository layout the
    community repository's place under it, manifests/<letter>/<Publisher>/<Name>/<version>."""
    if arguments.layout == "flat":
        return arguments.output
    parts = arguments.identifier.split(".")
    return os.path.join(arguments.output, "manifests", parts[0][0].lower(), *parts,
                        fields["PackageVersion"])


def command_manifest_winget(arguments):
    warnings = check_options(arguments)
    codes = return_codes(arguments.setup_return_code)
    fields, sha256, image_warnings = image_facts(arguments.image)
    if os.path.exists(arguments.output) and not os.path.isdir(arguments.output):
        raise ToolError(arguments.output, "the output is not a folder")
    folder = manifest_folder(arguments, fields)
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise ToolError(folder, "the manifest's folder is not a folder")
    os.makedirs(folder, exist_ok=True)
    written, published = {}, []
    try:
        for name, text in documents(arguments, fields, sha256, codes).items():
            path = os.path.join(folder, name)
            data = text.encode("utf-8")
            written[path] = output_file.write_beside(path, lambda output: output.file.write(data))
        while written:
            path, finished = written.popitem()
            output_file.publish(finished, path, program=False)
            published.append(path)
    finally:
        for finished in written.values():
            output_file.discard(finished)
    for warning in warnings + image_warnings:
        print("sorrel-bootstrap: warning: %s" % warning, file=sys.stderr)
    for path in reversed(published):
        print(path)
    return 0


def with_negative_codes_joined(argv):
    """`argv` with each --setup-return-code VALUE whose VALUE begins with a minus sign written
    as one argument --setup-return-code=VALUE: argparse takes "-1=custom" for an option."""
    joined, index = [], 0
    while index < len(argv):
        if (argv[index] == "--setup-return-code" and index + 1 < len(argv)
                and re.match(r"-\d", argv[index + 1])):
            joined.append("--setup-return-code=" + argv[index + 1])
            index += 2
        else:
            joined.append(argv[index])
            index += 1
    return joined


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
    winget.add_argument("--silent", metavar="ARGS", required=True,
                        help="the arguments of a silent install (an exe installer needs them)")
    winget.add_argument("--silent-with-progress", metavar="ARGS", required=True,
                        help="the arguments of a non-interactive install that shows progress "
                        "(an exe installer needs them)")
    winget.add_argument("--license", metavar="TEXT", required=True,
                        help="the package's license")
    winget.add_argument("--short-description", metavar="TEXT", required=True,
                        help="the package's short description")
    winget.add_argument("--locale", metavar="LOCALE", default="en-US",
                        help="the default locale (default %(default)s)")
    winget.add_argument("--publisher-url", metavar="URL", help="the publisher's home page")
    winget.add_argument("--release-notes-url", metavar="URL",
                        help="the release notes of this version")
    winget.add_argument("--tag", metavar="TAG", action="append",
                        help="a search term (at most 16, each once); repeatable")
    winget.add_argument("--scope", choices=SCOPES,
                        help="whether setup installs for the user or for the machine")
    winget.add_argument("--setup-return-code", metavar="CODE=RESPONSE", action="append",
                        help="a code setup ends with and its winget response (e.g. "
                        "1602=cancelledByUser, -1=custom); repeatable, each code once")
    winget.add_argument("--layout", choices=LAYOUTS, default="flat",
                        help="flat: the three files in DIR; repository: in DIR/manifests/"
                        "<letter>/<Publisher>/<Name>/<version>/, as the community repository "
                        "keeps them (default %(default)s)")
    winget.add_argument("-o", "--output", metavar="DIR", required=True,
                        type=output_file.output_name,
                        help="the folder the three files are written to (or, with the "
                        "repository layout, the repository's)")
    winget.set_defaults(run=command_manifest_winget)
