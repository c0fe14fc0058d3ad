"""The texts of a resource script for llvm-rc: the paths it names and the wide strings it holds,
for the payload's script and a branded image's version block alike."""

import struct

from . import payload_rules as rules


def script_path_errors(role, path):
    """The resource script names the file: its path cannot hold what the script cannot quote."""
    if '"' in path or any(ord(c) < 0x20 for c in path):
        return ["%s file '%s': a resource script cannot name a path holding '\"' or a control "
                "character" % (role, path)]
    return []


def rc_wide_string(text):
    """The text as the body of an L"..." literal: printable ASCII as is, the rest escaped."""
    pieces = []
    for unit in struct.unpack("<%dH" % rules.utf16_units(text), text.encode("utf-16-le")):
        character = chr(unit)
        if 0x20 <= unit < 0x7F and character not in '"\\':
            pieces.append(character)
        else:
            pieces.append("\\x%04x" % unit)
    return "".join(pieces)
