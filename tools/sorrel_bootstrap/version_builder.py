"""Building a version block (the VERSION resource) from a vendor's versions and texts.

The block is built as llvm-rc builds it from a VERSIONINFO statement, so that the tool and the
in-tree link give the same bytes: the fixed file information, then "StringFileInfo" with one
table "040904B0" (English, UTF-16) of the texts in the order given, then "VarFileInfo" with its
"Translation" 0x0409, 0x04B0. Every node is {WORD length, WORD value length, WORD type, key,
padding to 4, value}, its children each from the next 4-byte boundary; a node's length ends
with its last byte, without padding. A text's value length counts UTF-16 units with the
terminator.

`VersionInfo` is what a block holds; `version_resource_script` writes the same as a VERSIONINFO
statement for llvm-rc.
"""

import json
import struct

from .errors import ToolError
from . import payload_rules as rules
from .rc_script import rc_wide_string
from .version_block import FIXED_FILE_INFO, FIXED_FILE_INFO_SIGNATURE

NODE_HEADER = struct.Struct("<HHH")
BINARY_VALUE, TEXT_VALUE = 0, 1
LARGEST_NODE_BYTES = 0xFFFF
FIXED_STRUCTURE_VERSION = 0x00010000
# The fixed fields every bootstrapper carries: FILEFLAGSMASK VS_FFI_FILEFLAGSMASK, FILEFLAGS 0,
# FILEOS VOS_NT_WINDOWS32, FILETYPE VFT_APP, FILESUBTYPE VFT2_UNKNOWN.
FILE_FLAGS_MASK, FILE_FLAGS, FILE_OS, FILE_TYPE, FILE_SUBTYPE = 0x3F, 0, 0x00040004, 1, 0
LANGUAGE, CODE_PAGE = 0x0409, 0x04B0
STRING_TABLE_KEY = "%04X%04X" % (LANGUAGE, CODE_PAGE)
STANDARD_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                 "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
                 "ProductVersion", "Comments")
VERSION_INFO_KEYS = ("file_version", "product_version", "strings")


def _align4(value):
    return (value + 3) & ~3


def _node(key, value, value_length, value_type, children=()):
    head = key.encode("utf-16-le", "surrogatepass") + b"\0\0"
    body = bytearray(NODE_HEADER.size + len(head))
    body[NODE_HEADER.size:] = head
    if value:
        body += b"\0" * (_align4(len(body)) - len(body)) + value
    for child in children:
        body += b"\0" * (_align4(len(body)) - len(body)) + child
    if len(body) > LARGEST_NODE_BYTES:
        raise ValueError(key)
    NODE_HEADER.pack_into(body, 0, len(body), value_length, value_type)
    return bytes(body)


def parse_version_number(text, what):
    """(a, b, c, d) of "A.B.C.D", each 0 to 65535; ToolError otherwise."""
    parts = text.split(".") if isinstance(text, str) else []
    if len(parts) != 4 or not all(part.isascii() and part.isdigit() for part in parts):
        raise ToolError(None, "the %s '%s' is not four numbers A.B.C.D" % (what, text))
    numbers = tuple(int(part) for part in parts)
    if any(number > 0xFFFF for number in numbers):
        raise ToolError(None, "the %s '%s' has a number above 65535, which a version block "
                        "cannot hold" % (what, text))
    return numbers


def version_text(numbers):
    return "%d.%d.%d.%d" % numbers


class VersionInfo:
    """The versions and texts of one version block: file_version and product_version as four
    numbers each, strings as {key: text} in block order."""

    def __init__(self, file_version, product_version, strings):
        self.file_version = tuple(file_version)
        self.product_version = tuple(product_version)
        self.strings = dict(strings)

    @classmethod
    def from_facts(cls, facts):
        """The block `version_block.read_version_block` read (the bare image's own)."""
        return cls(parse_version_number(facts["file_version"], "file version"),
                   parse_version_number(facts["product_version"], "product version"),
                   facts["strings"])

    def with_changes(self, file_version=None, product_version=None, strings=()):
        """A copy with the given versions and texts. A version given without its text
        (FileVersion, ProductVersion) sets the text too, so the two never disagree."""
        changed = VersionInfo(self.file_version, self.product_version, self.strings)
        keys = [key for key, _ in strings]
        for numbers, attribute, key in ((file_version, "file_version", "FileVersion"),
                                        (product_version, "product_version", "ProductVersion")):
            if numbers is not None:
                setattr(changed, attribute, tuple(numbers))
                if key not in keys:
                    changed.strings[key] = version_text(numbers)
        for key, text in strings:
            check_text(key, text)
            check_key_case(key, changed.strings)
            changed.strings[key] = text
        return changed

    def fixed_file_info(self):
        file_version, product_version = self.file_version, self.product_version
        return FIXED_FILE_INFO.pack(
            FIXED_FILE_INFO_SIGNATURE, FIXED_STRUCTURE_VERSION,
            file_version[0] << 16 | file_version[1], file_version[2] << 16 | file_version[3],
            product_version[0] << 16 | product_version[1],
            product_version[2] << 16 | product_version[3],
            FILE_FLAGS_MASK, FILE_FLAGS, FILE_OS, FILE_TYPE, FILE_SUBTYPE, 0, 0)

    def block(self):
        """The VERSION resource's bytes; ToolError when the texts do not fit one."""
        try:
            texts = [_node(key, text.encode("utf-16-le") + b"\0\0", rules.utf16_units(text) + 1,
                           TEXT_VALUE)
                     for key, text in self.strings.items()]
            table = _node(STRING_TABLE_KEY, b"", 0, TEXT_VALUE, texts)
            string_info = _node("StringFileInfo", b"", 0, TEXT_VALUE, [table])
            translation = struct.pack("<HH", LANGUAGE, CODE_PAGE)
            var_info = _node("VarFileInfo", b"", 0, TEXT_VALUE,
                             [_node("Translation", translation, len(translation), BINARY_VALUE)])
            fixed = self.fixed_file_info()
            return _node("VS_VERSION_INFO", fixed, len(fixed), BINARY_VALUE,
                         [string_info, var_info])
        except ValueError:
            raise ToolError(None, "the version texts take more than the %d bytes a version "
                            "block holds; shorten them" % LARGEST_NODE_BYTES) from None

    def facts(self):
        """The block as `inspect` tells it."""
        return {"file_version": version_text(self.file_version),
                "product_version": version_text(self.product_version),
                "strings": dict(self.strings)}


def check_text(key, text):
    for what, value in (("key", key), ("value", text)):
        if not isinstance(value, str):
            raise ToolError(None, "the version string %s %r is not a text" % (what, value))
        if "\0" in value:
            raise ToolError(None, "the version string %s '%s' holds a NUL character, which ends "
                            "a text in a version block" % (what, value.replace("\0", "\\0")))
        try:
            value.encode("utf-16-le")
        except UnicodeEncodeError:
            raise ToolError(None, "the version string %s %r holds a lone surrogate, which is "
                            "not text" % (what, value)) from None
    if not key:
        raise ToolError(None, "a version string key is empty")


def check_key_case(key, strings):
    """Refuses a key that differs from one of `strings` only in case: Windows finds a version
    text by its key without regard to case, so one of the two would never be found."""
    for other in strings:
        if other != key and other.casefold() == key.casefold():
            raise ToolError(None, "the version string key '%s' differs from the key '%s' only "
                            "in case; Windows finds a text by its key without regard to case, "
                            "so give '%s'" % (key, other, other))


class RepeatedMember(ValueError):
    """A member given twice in one JSON object of the version file."""


def _refuse_repeated_members(pairs):
    """The object_pairs_hook of the version file: a member given twice is refused, since JSON
    readers differ in which of the two they take."""
    members = {}
    for key, value in pairs:
        if key in members:
            raise RepeatedMember(key)
        members[key] = value
    return members


def parse_string_option(option):
    """(key, text) of a KEY=VALUE option."""
    key, equals, text = option.partition("=")
    if not equals:
        raise ToolError(None, "the version string '%s' is not KEY=VALUE" % option)
    return key, text


def read_version_info_file(path):
    """(file version, product version, [(key, text)]) of a JSON file
    {"file_version": "A.B.C.D", "product_version": "A.B.C.D", "strings": {key: text}}, every
    member optional (the form inspect --json tells the version block in)."""
    try:
        with open(path, "rb") as source:
            # A UTF-8 byte-order mark at the start is dropped (PowerShell 5 writes one).
            content = json.loads(source.read().decode("utf-8-sig"),
                                 object_pairs_hook=_refuse_repeated_members)
    except OSError as error:
        raise ToolError(path, "the version file cannot be read (%s)" % (error.strerror or error))
    except RepeatedMember as member:
        raise ToolError(path, "the version file gives the member '%s' twice in one object; "
                        "JSON readers differ in which they take, so give it once" % member) \
            from None
    except (UnicodeDecodeError, ValueError) as error:
        raise ToolError(path, "the version file is not JSON in UTF-8 (%s)" % error) from None
    if not isinstance(content, dict):
        raise ToolError(path, "the version file holds no JSON object")
    unknown = sorted(set(content) - set(VERSION_INFO_KEYS))
    if unknown:
        raise ToolError(path, "the version file has the unknown member '%s'; it may hold %s"
                        % (unknown[0], ", ".join(VERSION_INFO_KEYS)))
    strings = content.get("strings", {})
    if not isinstance(strings, dict):
        raise ToolError(path, "the version file's strings are not a JSON object of texts")
    try:
        versions = [None if content.get(key) is None else
                    parse_version_number(content[key], key.replace("_", " "))
                    for key in ("file_version", "product_version")]
        for number, (key, text) in enumerate(strings.items()):
            check_text(key, text)
            check_key_case(key, list(strings)[:number])
    except ToolError as error:
        raise ToolError(path, error.rule) from None
    return versions[0], versions[1], list(strings.items())


def _rc_text(text):
    """The text as an L"..." literal of a resource script, as the payload's script writes one."""
    return 'L"%s"' % rc_wide_string(text)


def version_resource_script(info):
    """The VERSIONINFO statement of `info` for llvm-rc (without the preprocessor)."""
    lines = [
        "1 VERSIONINFO",  # VS_VERSION_INFO
        "FILEVERSION %d, %d, %d, %d" % info.file_version,
        "PRODUCTVERSION %d, %d, %d, %d" % info.product_version,
        "FILEFLAGSMASK 0x%X" % FILE_FLAGS_MASK,
        "FILEFLAGS 0x%X" % FILE_FLAGS,
        "FILEOS 0x%X" % FILE_OS,
        "FILETYPE 0x%X" % FILE_TYPE,
        "FILESUBTYPE 0x%X" % FILE_SUBTYPE,
        "BEGIN",
        '  BLOCK "StringFileInfo"',
        "  BEGIN",
        '    BLOCK "%s"' % STRING_TABLE_KEY,
        "    BEGIN",
    ]
    lines += ["      VALUE %s, %s" % (_rc_text(key), _rc_text(text))
              for key, text in info.strings.items()]
    lines += [
        "    END",
        "  END",
        '  BLOCK "VarFileInfo"',
        "  BEGIN",
        "    VALUE \"Translation\", 0x%04X, 0x%04X" % (LANGUAGE, CODE_PAGE),
        "  END",
        "END",
    ]
    return "\n".join(lines) + "\n"
