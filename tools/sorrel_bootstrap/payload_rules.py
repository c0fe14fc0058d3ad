"""The payload rules: what a bootstrapper's payload must be so that the bootstrapper takes it in
the field. The CMake build (cmake/make_payload_rc.py) and the tool check these same rules and
give the same messages, so a payload the bootstrapper would reject is refused when it is built.

PAYLOAD_FORMS is the one table of the payload forms: for each resource type, what an archive
or a setup found under it is, what its content must be, the file the bootstrapper writes it as
and what it makes of it. The rules, the tool's help and inspection read it rather than the types.
"""

import collections
import os
import struct
import unicodedata

from .pe_image import (DOS_HEADER_BYTES, DOS_MAGIC, DOS_PE_OFFSET_FIELD, FILE_HEADER, PE_SIGNATURE,
                       FileHeader)

# The content rules a setup's file must pass (see setup_content_errors).
CABINET, PROGRAM = "cabinet", "program"

# The file a cabinet setup is expanded to, a plain setup is written as, and a patch is turned
# into.
EXPANDED_SETUP_NAME = "setup.exe"

# One payload form:
#   type         the resource type
#   role         "archive" or "setup"
#   form         what the file is, as the tool's help tells it
#   content      the rule its content must pass: CABINET, PROGRAM, or None (handed on unread)
#   written_as   the file name in the work directory; None: the resource name
#   makes_setup  the bootstrapper makes EXPANDED_SETUP_NAME from it, so the file itself may not
#                be called so
#   patch        the installed previous version's setup applies it: the previous-version text
#                must then be found in that setup's registered path
PayloadForm = collections.namedtuple(
    "PayloadForm", "type role form content written_as makes_setup patch")

PAYLOAD_FORMS = (
    PayloadForm("B7", "archive", "a packed (7z) archive, which setup is told of with "
                "--install-archive", content=None, written_as=None, makes_setup=False,
                patch=False),
    PayloadForm("B7", "setup", "a patch, which the installed previous version's setup turns into "
                "the new setup", content=None, written_as=None, makes_setup=True, patch=True),
    PayloadForm("BL", "archive", "an uncompressed archive, which setup is told of with "
                "--uncompressed-archive", content=None, written_as=None, makes_setup=False,
                patch=False),
    PayloadForm("BL", "setup", "a Microsoft Cabinet holding setup.exe, which is expanded from it",
                content=CABINET, written_as=None, makes_setup=True, patch=False),
    PayloadForm("BN", "archive", "an uncompressed archive, which setup is told of with "
                "--uncompressed-archive", content=None, written_as=None, makes_setup=False,
                patch=False),
    PayloadForm("BN", "setup", "the setup program itself (an x64 or x86 PE image)",
                content=PROGRAM, written_as=EXPANDED_SETUP_NAME, makes_setup=False, patch=False),
)
# The form of a type the table lacks (type_errors refuses it): written under its name, handed
# on unread.
NO_FORM = PayloadForm(None, None, None, content=None, written_as=None, makes_setup=False,
                      patch=False)
PAYLOAD_TYPES = tuple(dict.fromkeys(form.type for form in PAYLOAD_FORMS))

# The bootstrapper tells the archive and the setup apart by these name prefixes, ASCII case
# ignored.
ROLE_PREFIXES = {"archive": "sorrel", "setup": "setup"}
ROLES = tuple(ROLE_PREFIXES)

# The previous-version text is the resource RCDATA 1; the key under which the previous
# version's setup is registered, when the vendor names one, RCDATA 2.
PREVIOUS_VERSION_ID = 1
PRODUCT_KEY_ID = 2
# Without RCDATA 2 the bootstrapper looks in this key.
DEFAULT_PRODUCT_KEY = "Software\\Larkspur"
# The registry's limit on one key name, a component of the key path.
LONGEST_KEY_NAME_UNITS = 255
# The hives' names, which a key path below the hive must not begin with.
HIVE_NAMES = frozenset(("HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU", "HKEY_USERS",
                        "HKU", "HKEY_CLASSES_ROOT", "HKCR", "HKEY_CURRENT_CONFIG", "HKCC"))

# What bootstrap_add_installer() and `sorrel-bootstrap pack` take when a name or type is not
# given.
DEFAULTS = {"archive_name": "SORREL.PACKED.7Z", "archive_type": "B7",
            "setup_name": "SETUP.EX_", "setup_type": "BL"}

# The shortest work directory the bootstrapper can have: "C:\TQ_XXXXX.tmp\" (16 units). A file
# written there under the resource name must still fit a path of 259 units.
SHORTEST_WORK_DIRECTORY_UNITS = len("C:\\TQ_XXXXX.tmp\\")
LONGEST_PATH_UNITS = 259
LONGEST_FILE_NAME_UNITS = LONGEST_PATH_UNITS - SHORTEST_WORK_DIRECTORY_UNITS  # 243
# The bootstrapper keeps a resource name in a buffer of 260 units with its terminator.
LONGEST_RESOURCE_NAME_UNITS = 259

# Setup's command line holds at most 1039 units. Its pieces, in the bootstrapper's order: the
# quoted setup path and the archive switch, here with both paths at their longest and the longer
# switch, "uncompressed-archive" (546 units), then the previous-version switch around its text
# (22 units besides it). What they leave is the longest text (471 units).
LONGEST_COMMAND_LINE_UNITS = 1039
_LONGEST_PATH = "x" * LONGEST_PATH_UNITS
SETUP_SWITCH_PIECES = ('"', _LONGEST_PATH, '"', " --", "uncompressed-archive", '="', _LONGEST_PATH,
                       '"')
PREVIOUS_VERSION_SWITCH_PIECES = (" --", "previous-version", '="', '"')
LONGEST_PREVIOUS_VERSION_UNITS = (LONGEST_COMMAND_LINE_UNITS
                                  - sum(len(piece) for piece in SETUP_SWITCH_PIECES)
                                  - sum(len(piece) for piece in PREVIOUS_VERSION_SWITCH_PIECES))
# On the patching path the text must be found inside the registered setup path (259 units).
LONGEST_PATCH_PREVIOUS_VERSION_UNITS = 259

# A resource's size is a 32-bit count.
LARGEST_RESOURCE_BYTES = 0xFFFFFFFF

WINDOWS_FORBIDDEN = '<>:"|?*'
PATH_SEPARATORS = "/\\"
# What llvm-rc (like rc.exe) takes as a resource name without quotes; it has no quoted form.
RESOURCE_NAME_CHARACTERS = frozenset(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-")

CABINET_SIGNATURE = b"MSCF"
CABINET_HEADER_BYTES = 36
CABINET_SET_FLAGS = 0x0003  # cfhdrPREV_CABINET | cfhdrNEXT_CABINET

SETUP_MACHINES = (0x8664, 0x014C)  # IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_I386
IMAGE_FILE_DLL = 0x2000  # in the file header's Characteristics

UTF8_BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def utf16_units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def ascii_upper(text):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in text)


def describe(character):
    return "U+%04X" % ord(character) if not character.isprintable() else "'%s'" % character


def name_errors(role, name, resource_type):
    """Every rule a resource name breaks, as messages (empty when the name is good)."""
    label = "%s name '%s'" % (role, name)
    prefix = ROLE_PREFIXES[role]
    if not name:
        return ["the %s name is empty; it must begin with '%s'" % (role, prefix)]
    errors = []
    for character in dict.fromkeys(name):  # each character once, in order
        if ord(character) < 0x20 or ord(character) == 0x7F:
            errors.append("%s contains the control character %s, which Windows does not allow in "
                          "file names" % (label, describe(character)))
        elif character in PATH_SEPARATORS:
            errors.append("%s contains the path separator '%s'; it must be a plain file name "
                          "without a directory" % (label, character))
        elif character in WINDOWS_FORBIDDEN:
            errors.append("%s contains '%s', which Windows does not allow in file names "
                          "(<>:\"/\\|?* and control characters)" % (label, character))
        elif character not in RESOURCE_NAME_CHARACTERS:
            errors.append("%s contains %s, which a resource compiler cannot put in a resource "
                          "name; use ASCII letters, digits, '.', '_' and '-'"
                          % (label, describe(character)))
    if name[-1] in ". ":
        errors.append("%s ends with a %s, which Windows strips from file names"
                      % (label, "dot" if name[-1] == "." else "space"))
    if not ascii_upper(name).startswith(ascii_upper(prefix)):
        errors.append("%s does not begin with '%s' (ASCII case ignored), so the bootstrapper "
                      "would not take it for the %s" % (label, prefix, role))
    form = payload_form(resource_type, role)
    units = utf16_units(name)
    if form.written_as is None and units > LONGEST_FILE_NAME_UNITS:
        errors.append("%s has %d units; the file written under it in the shortest work directory "
                      "(%d units, C:\\TQ_XXXXX.tmp\\) must fit %d units, so the name may have at "
                      "most %d" % (label, units, SHORTEST_WORK_DIRECTORY_UNITS, LONGEST_PATH_UNITS,
                                   LONGEST_FILE_NAME_UNITS))
    elif units > LONGEST_RESOURCE_NAME_UNITS:
        errors.append("%s has %d units; a resource name may have at most %d"
                      % (label, units, LONGEST_RESOURCE_NAME_UNITS))
    if form.makes_setup and ascii_upper(name) == ascii_upper(EXPANDED_SETUP_NAME):
        errors.append("%s is the name of the setup program that the bootstrapper makes from a "
                      "\"%s\" setup; choose another name (for example SETUP.EX_)"
                      % (label, resource_type))
    return errors


def type_errors(role, resource_type):
    if resource_type in PAYLOAD_TYPES:
        return []
    hint = " (types are upper case)" if ascii_upper(resource_type) in PAYLOAD_TYPES else ""
    return ["the %s type '%s' is not a payload type; use one of %s%s"
            % (role, resource_type, ", ".join(PAYLOAD_TYPES), hint)]


def previous_version_errors(text, setup_type):
    errors = []
    try:
        text.encode("utf-16-le")
    except UnicodeEncodeError:
        return ["the previous-version text is not valid UTF-8 or holds a lone surrogate"]
    for character in dict.fromkeys(text):
        category = unicodedata.category(character)
        if category == "Cc":
            errors.append("the previous-version text contains the control character %s"
                          % describe(character))
        elif category == "Cf":
            errors.append("the previous-version text contains the invisible format character "
                          "%s (%s); the installed version's text, which looks the same, would "
                          "not match it" % (describe(character),
                                            unicodedata.name(character, "unnamed").lower()))
        elif character == '"':
            errors.append("the previous-version text contains '\"'; setup receives it between "
                          "double quotes without escaping, so it cannot hold one")
        elif character == ";":
            errors.append("the previous-version text contains ';', which CMake takes as a list "
                          "separator")
    units = utf16_units(text)
    if units > LONGEST_PREVIOUS_VERSION_UNITS:
        errors.append("the previous-version text has %d units; setup's command line leaves room "
                      "for at most %d" % (units, LONGEST_PREVIOUS_VERSION_UNITS))
    elif (payload_form(setup_type, "setup").patch
          and units > LONGEST_PATCH_PREVIOUS_VERSION_UNITS):
        errors.append("the previous-version text has %d units; with a \"B7\" setup patch it must "
                      "be found in the registered setup path of at most %d units"
                      % (units, LONGEST_PATCH_PREVIOUS_VERSION_UNITS))
    return errors


def file_errors(role, path, resource_type):
    """The rules on a payload file's content, shared with the tools that pack without a script."""
    label = "%s file '%s'" % (role, path)
    if not os.path.isfile(path):
        return ["%s does not exist or is not a regular file" % label]
    size = os.path.getsize(path)
    if size == 0:
        return ["%s is empty; the bootstrapper would find no %s in it" % (label, role)]
    if size > LARGEST_RESOURCE_BYTES:
        return ["%s has %d bytes; a resource holds at most %d" % (label, size,
                                                                   LARGEST_RESOURCE_BYTES)]
    if payload_form(resource_type, role).content is not None:
        with open(path, "rb") as source:
            def read(offset, count):
                source.seek(offset)
                return source.read(count)
            return setup_content_errors(label, resource_type, read, size)
    return []


def setup_content_errors(label, resource_type, read, size):
    """The rules on a setup's content, read through read(offset, count) from its `size` bytes."""
    content = payload_form(resource_type, "setup").content
    if content == CABINET:
        return cabinet_header_errors(label, read(0, CABINET_HEADER_BYTES), size)
    if content == PROGRAM:
        return program_header_errors(label, read, size)
    return []


def cabinet_header_errors(label, header, size):
    """The cabinet rules (CABINET) on the first CABINET_HEADER_BYTES of a setup of `size` bytes."""
    if header[:4] != CABINET_SIGNATURE:
        return ["%s is not a Microsoft Cabinet (it does not begin with \"MSCF\"), but a \"BL\" "
                "setup must be one; use \"BN\" for a plain setup program" % label]
    if len(header) < CABINET_HEADER_BYTES:
        return ["%s is shorter than a cabinet header" % label]
    cabinet_bytes, = struct.unpack_from("<I", header, 8)
    file_count, flags = struct.unpack_from("<HH", header, 28)
    if cabinet_bytes != size:
        return ["%s says it has %d bytes but has %d; it is damaged or cut"
                % (label, cabinet_bytes, size)]
    if file_count == 0:
        return ["%s holds no file" % label]
    if flags & CABINET_SET_FLAGS:
        return ["%s is part of a cabinet set; the setup must be one cabinet of its own" % label]
    return []


def program_header_errors(label, read, size):
    """A setup program (PROGRAM) must be a PE image for x64 or x86, which Windows can start."""
    dos = read(0, DOS_HEADER_BYTES)
    if len(dos) < DOS_HEADER_BYTES or dos[:2] != DOS_MAGIC:
        return ["%s is not a program (no MZ header), but a \"BN\" setup is the setup program "
                "itself; use \"BL\" for a cabinet" % label]
    pe_offset, = struct.unpack_from("<I", dos, DOS_PE_OFFSET_FIELD)
    head_end = len(PE_SIGNATURE) + FILE_HEADER.size
    head = read(pe_offset, head_end) if pe_offset + head_end <= size else b""
    if head[:4] != PE_SIGNATURE or len(head) < head_end:
        return ["%s is not a PE image (no PE signature), but a \"BN\" setup must be a program "
                "Windows can start" % label]
    file_header = FileHeader._make(FILE_HEADER.unpack_from(head, len(PE_SIGNATURE)))
    if file_header.machine not in SETUP_MACHINES:
        return ["%s is a PE image for machine 0x%04X; a setup must be for x64 (0x8664) or x86 "
                "(0x014C)" % (label, file_header.machine)]
    if file_header.characteristics & IMAGE_FILE_DLL:
        return ["%s is a DLL, which Windows cannot start as a program; a \"BN\" setup must be "
                "the setup program" % label]
    return []


def read_previous_version(path, strip_byte_order_mark=False):
    """The previous-version text of a UTF-8 file (bytes that are not UTF-8 are kept, so that the
    rules refuse them). A file that a user wrote may begin with a byte-order mark (Notepad and
    PowerShell 5 write one): `strip_byte_order_mark` drops one there."""
    if path is None:
        return None
    with open(path, "rb") as source:
        data = source.read()
    if strip_byte_order_mark and data.startswith(UTF8_BYTE_ORDER_MARK):
        data = data[len(UTF8_BYTE_ORDER_MARK):]
    return data.decode("utf-8", "surrogateescape")


def product_key_errors(text):
    """The rules on the product key: a key path below the hive, as the bootstrapper checks it
    (names of 1 to 255 units joined by single backslashes, no control character), and what it
    cannot tell from a real key (a hive's name, '/', invisible characters)."""
    try:
        text.encode("utf-16-le")
    except UnicodeEncodeError:
        return ["the product key is not valid UTF-8 or holds a lone surrogate"]
    label = "the product key '%s'" % text
    if not text:
        return ["the product key is empty; give the key path below the hive, for example "
                "Software\\Vendor\\Product"]
    errors = []
    for character in dict.fromkeys(text):
        category = unicodedata.category(character)
        if category == "Cc":
            errors.append("%s contains the control character %s" % (label, describe(character)))
        elif category == "Cf":
            errors.append("%s contains the invisible format character %s (%s); the installed "
                          "product's key, which looks the same, would not match it"
                          % (label, describe(character),
                             unicodedata.name(character, "unnamed").lower()))
        elif character == "/":
            errors.append("%s contains '/'; the names of a key path are joined by '\\'" % label)
        elif character == ";":
            errors.append("%s contains ';', which CMake takes as a list separator" % label)
    names = text.split("\\")
    if text.startswith("\\") or text.endswith("\\"):
        errors.append("%s begins or ends with '\\'; give the key path below the hive, for "
                      "example Software\\Vendor\\Product" % label)
    elif "" in names:
        errors.append("%s holds two backslashes in a row, an empty key name" % label)
    if ascii_upper(names[0]) in HIVE_NAMES:
        errors.append("%s begins with the hive %s; give the path below it: the bootstrapper "
                      "looks under HKEY_LOCAL_MACHINE with --system-level, else under "
                      "HKEY_CURRENT_USER" % (label, names[0]))
    for name in names:
        if utf16_units(name) > LONGEST_KEY_NAME_UNITS:
            errors.append("%s holds a key name of %d units; the registry allows at most %d"
                          % (label, utf16_units(name), LONGEST_KEY_NAME_UNITS))
    return errors


def text_errors(arguments, previous_version):
    errors = type_errors("archive", arguments.archive_type)
    errors += type_errors("setup", arguments.setup_type)
    errors += name_errors("archive", arguments.archive_name, arguments.archive_type)
    errors += name_errors("setup", arguments.setup_name, arguments.setup_type)
    if previous_version is not None:
        errors += previous_version_errors(previous_version, arguments.setup_type)
    if getattr(arguments, "product_key", None) is not None:
        errors += product_key_errors(arguments.product_key)
    return errors


def payload_form(resource_type, role):
    """The row of PAYLOAD_FORMS for this type and role, or NO_FORM."""
    for form in PAYLOAD_FORMS:
        if (form.type, form.role) == (resource_type, role):
            return form
    return NO_FORM


def forms_of(role):
    """The forms an archive or a setup may take, as the tool's help tells them."""
    return "; ".join("%s %s" % (form.type, form.form) for form in PAYLOAD_FORMS
                     if form.role == role)


def file_name_in_work_directory(role, resource_type, name):
    """The file the bootstrapper writes the payload item as."""
    return payload_form(resource_type, role).written_as or name


def role_of(name):
    """The role a payload resource's name gives it, or None."""
    for role, prefix in ROLE_PREFIXES.items():
        if isinstance(name, str) and ascii_upper(name).startswith(ascii_upper(prefix)):
            return role
    return None
