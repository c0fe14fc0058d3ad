#!/usr/bin/env python3
"""Checks a bootstrapper payload and writes the resource script that embeds it.

Every rule that a payload must follow lives here, so that a payload the bootstrapper would
reject in the field is refused when it is built instead:

  check     the rules on texts alone (resource names, resource types, the previous-version
            text); CMake runs it at configure time. Prints the names as the resource compiler
            stores them (upper case), one "role=NAME" line each.
  generate  the same rules, then the rules on the files (present, not empty, small enough, a
            real cabinet for a "BL" setup), then writes the resource script.

The previous-version text is passed in a UTF-8 file (--previous-version-file), so that no
character of it is changed on its way through CMake and the command line.

Exit status 0 on success; 1 with one "error: ..." line per broken rule on standard error.
"""

import argparse
import os
import struct
import sys

# Payload resource types: "B7" packed (archive) or patch (setup), "BL" uncompressed archive or
# cabinet-compressed setup, "BN" uncompressed archive or plain setup program.
PAYLOAD_TYPES = ("B7", "BL", "BN")

# The bootstrapper tells the archive and the setup apart by these name prefixes, ASCII case
# ignored.
ROLE_PREFIXES = {"archive": "sorrel", "setup": "setup"}

# The shortest work directory the bootstrapper can have: "C:\TQ_XXXXX.tmp\" (16 units). A file
# written there under the resource name must still fit a path of 259 units.
SHORTEST_WORK_DIRECTORY_UNITS = len("C:\\TQ_XXXXX.tmp\\")
LONGEST_PATH_UNITS = 259
LONGEST_FILE_NAME_UNITS = LONGEST_PATH_UNITS - SHORTEST_WORK_DIRECTORY_UNITS  # 243
# The bootstrapper keeps a resource name in a buffer of 260 units with its terminator.
LONGEST_RESOURCE_NAME_UNITS = 259

# The file a cabinet setup is expanded to, and the new setup a patch is turned into.
EXPANDED_SETUP_NAME = "setup.exe"

# Setup's command line holds at most 1039 units. With both paths at their longest (259 units)
# and "--uncompressed-archive", the quoted setup path and archive switch take 546 units and the
# previous-version switch 22 units besides its text, which leaves 471 units for the text.
LONGEST_PREVIOUS_VERSION_UNITS = 1039 - 546 - 22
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
    units = utf16_units(name)
    written_under_name = role == "archive" or resource_type != "BN"
    if written_under_name and units > LONGEST_FILE_NAME_UNITS:
        errors.append("%s has %d units; the file written under it in the shortest work directory "
                      "(%d units, C:\\TQ_XXXXX.tmp\\) must fit %d units, so the name may have at "
                      "most %d" % (label, units, SHORTEST_WORK_DIRECTORY_UNITS, LONGEST_PATH_UNITS,
                                   LONGEST_FILE_NAME_UNITS))
    elif units > LONGEST_RESOURCE_NAME_UNITS:
        errors.append("%s has %d units; a resource name may have at most %d"
                      % (label, units, LONGEST_RESOURCE_NAME_UNITS))
    if (role == "setup" and resource_type in ("BL", "B7")
            and ascii_upper(name) == ascii_upper(EXPANDED_SETUP_NAME)):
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
        if ord(character) < 0x20 or ord(character) == 0x7F:
            errors.append("the previous-version text contains the control character %s"
                          % describe(character))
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
    elif setup_type == "B7" and units > LONGEST_PATCH_PREVIOUS_VERSION_UNITS:
        errors.append("the previous-version text has %d units; with a \"B7\" setup patch it must "
                      "be found in the registered setup path of at most %d units"
                      % (units, LONGEST_PATCH_PREVIOUS_VERSION_UNITS))
    return errors


def script_path_errors(role, path):
    """The resource script names the file: its path cannot hold what the script cannot quote."""
    if '"' in path or any(ord(c) < 0x20 for c in path):
        return ["%s file '%s': a resource script cannot name a path holding '\"' or a control "
                "character" % (role, path)]
    return []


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
    if role == "setup" and resource_type == "BL":
        return cabinet_errors(label, path, size)
    return []


def cabinet_errors(label, path, size):
    """A "BL" setup must be one whole Microsoft Cabinet with at least one file."""
    with open(path, "rb") as cabinet:
        header = cabinet.read(CABINET_HEADER_BYTES)
    return cabinet_header_errors(label, header, size)


def cabinet_header_errors(label, header, size):
    """The cabinet rules on the first CABINET_HEADER_BYTES of a setup of `size` bytes."""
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


def rc_wide_string(text):
    """The text as the body of an L"..." literal: printable ASCII as is, the rest escaped."""
    pieces = []
    for unit in struct.unpack("<%dH" % utf16_units(text), text.encode("utf-16-le")):
        character = chr(unit)
        if 0x20 <= unit < 0x7F and character not in '"\\':
            pieces.append(character)
        else:
            pieces.append("\\x%04x" % unit)
    return "".join(pieces)


def resource_script(archive_name, archive_type, archive, setup_name, setup_type, setup,
                    previous_version):
    lines = [
        "// Payload resources of one bootstrapper, written by make_payload_rc.py.",
        "LANGUAGE 0x09, 0x01",
        '%s %s "%s"' % (archive_name, archive_type, archive),
        '%s %s "%s"' % (setup_name, setup_type, setup),
    ]
    if previous_version is not None:
        # The previous version as UTF-16 text with one 0 unit as its terminator.
        lines.append('1 RCDATA { L"%s", 0 }' % rc_wide_string(previous_version))
    return "\n".join(lines) + "\n"


def read_previous_version(path):
    if path is None:
        return None
    with open(path, "rb") as source:
        return source.read().decode("utf-8", "surrogateescape")


def text_errors(arguments, previous_version):
    errors = type_errors("archive", arguments.archive_type)
    errors += type_errors("setup", arguments.setup_type)
    errors += name_errors("archive", arguments.archive_name, arguments.archive_type)
    errors += name_errors("setup", arguments.setup_name, arguments.setup_type)
    if previous_version is not None:
        errors += previous_version_errors(previous_version, arguments.setup_type)
    return errors


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=("check", "generate"))
    parser.add_argument("--archive-name", required=True)
    parser.add_argument("--archive-type", required=True)
    parser.add_argument("--setup-name", required=True)
    parser.add_argument("--setup-type", required=True)
    parser.add_argument("--previous-version-file")
    parser.add_argument("--archive", help="generate: the archive file")
    parser.add_argument("--setup", help="generate: the setup file")
    parser.add_argument("--output", help="generate: the resource script to write")
    parser.add_argument("--label", help="what the messages are about, e.g. the target")
    arguments = parser.parse_args(argv)
    if arguments.mode == "generate" and not (arguments.archive and arguments.setup
                                             and arguments.output):
        parser.error("generate needs --archive, --setup and --output")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    previous_version = read_previous_version(arguments.previous_version_file)
    errors = text_errors(arguments, previous_version)
    if arguments.mode == "generate":
        for role, path, resource_type in (("archive", arguments.archive, arguments.archive_type),
                                          ("setup", arguments.setup, arguments.setup_type)):
            errors += (script_path_errors(role, path)
                       or file_errors(role, path, resource_type))
    if errors:
        prefix = "error: " + (arguments.label + ": " if arguments.label else "")
        for error in errors:
            print(prefix + error, file=sys.stderr)
        return 1
    archive_name = ascii_upper(arguments.archive_name)
    setup_name = ascii_upper(arguments.setup_name)
    if arguments.mode == "check":
        print("archive=" + archive_name)
        print("setup=" + setup_name)
        return 0
    script = resource_script(archive_name, arguments.archive_type, arguments.archive, setup_name,
                             arguments.setup_type, arguments.setup, previous_version)
    # UTF-8 (the compiler is told so); a path that is not UTF-8 keeps its bytes.
    with open(arguments.output, "wb") as output:
        output.write(script.encode("utf-8", "surrogateescape"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
