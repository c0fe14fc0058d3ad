"""Reading a version block (the VERSION resource): its fixed file information and its texts.

Each node of the block is {WORD length, WORD value length, WORD type, key (UTF-16 with a
terminator), padding to 4, value, padding to 4, children}; a text value counts its length in
UTF-16 units, a binary one in bytes. A real block is four levels deep (VS_VERSION_INFO,
StringFileInfo, a string table, a string); a block nested deeper than MOST_LEVELS is taken for
damaged, so an image's block cannot make the reader recurse without end.
"""

import struct

NODE_HEADER = struct.Struct("<HHH")
TEXT_VALUE = 1
# VS_FIXEDFILEINFO
FIXED_FILE_INFO = struct.Struct("<13I")
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
MOST_LEVELS = 8


class DamagedBlock(Exception):
    pass


def _align4(offset):
    return (offset + 3) & ~3


def _node(block, offset, level=1):
    """(key, value, children, end) of the node at `offset`, `level` levels deep."""
    if level > MOST_LEVELS:
        raise DamagedBlock()
    length, value_length, value_type = NODE_HEADER.unpack_from(block, offset)
    end = min(offset + length, len(block))
    key_start = offset + NODE_HEADER.size
    key_end = key_start
    while key_end + 1 < end and block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[key_start:key_end].decode("utf-16-le", "replace")
    value_start = _align4(key_end + 2)
    value_bytes = value_length * 2 if value_type == TEXT_VALUE else value_length
    value = block[value_start:min(value_start + value_bytes, end)]
    if value_type == TEXT_VALUE:
        value = value.decode("utf-16-le", "replace").split("\0")[0]
    children = []
    child = _align4(value_start + value_bytes)
    while child + NODE_HEADER.size <= end:
        child_node = _node(block, child, level + 1)
        children.append(child_node)
        if child_node[3] <= child:
            break
        child = _align4(child_node[3])
    return key, value, children, end


def read_version_block(block):
    """{"file_version", "product_version", "strings": {key: text}}; None when it is damaged."""
    try:
        key, fixed, children, _ = _node(block, 0)
    except (struct.error, DamagedBlock):
        return None
    if key != "VS_VERSION_INFO":
        return None
    facts = {"file_version": None, "product_version": None, "strings": {}}
    if len(fixed) >= FIXED_FILE_INFO.size:
        info = FIXED_FILE_INFO.unpack_from(fixed)
        if info[0] == FIXED_FILE_INFO_SIGNATURE:
            facts["file_version"] = "%d.%d.%d.%d" % (info[2] >> 16, info[2] & 0xFFFF,
                                                     info[3] >> 16, info[3] & 0xFFFF)
            facts["product_version"] = "%d.%d.%d.%d" % (info[4] >> 16, info[4] & 0xFFFF,
                                                        info[5] >> 16, info[5] & 0xFFFF)
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, strings, _ in tables:
                for string_key, text, _, _ in strings:
                    facts["strings"][string_key] = text
    return facts
