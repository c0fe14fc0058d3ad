"""Reading an image's resource directory: every resource as (type, name, language, RVA, size).

Types and names are either numeric IDs (int) or names (str). The directory is three levels deep
(type, name, language); anything else is refused as a damaged directory. An image may come from
anyone: a table that two entries lead to (which would make N entries a level give N^3
resources) and more entries than any real image has are refused too, so the walk stays short.
"""

import collections
import struct

from .pe_image import DIRECTORY_RESOURCE

# IMAGE_RESOURCE_DIRECTORY, IMAGE_RESOURCE_DIRECTORY_ENTRY, IMAGE_RESOURCE_DATA_ENTRY
DIRECTORY_TABLE = struct.Struct("<IIHHHH")
DIRECTORY_ENTRY = struct.Struct("<II")
DATA_ENTRY = struct.Struct("<IIII")
NAME_LENGTH = struct.Struct("<H")
NAME_IS_STRING = 0x80000000
ENTRY_IS_TABLE = 0x80000000
LEVELS = 3
# Far more than any image has (a bootstrapper carries fewer than ten resources).
MOST_ENTRIES = 1 << 16

RT_ICON = 3
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
TYPE_NAMES = {1: "CURSOR", 2: "BITMAP", RT_ICON: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING",
              RT_RCDATA: "RCDATA", 12: "GROUP_CURSOR", RT_GROUP_ICON: "GROUP_ICON",
              RT_VERSION: "VERSION", RT_MANIFEST: "MANIFEST"}

Resource = collections.namedtuple("Resource", "type name language rva size")


def key_order(key):
    """The order of a directory's entries: names by their UTF-8 bytes first, then IDs."""
    if isinstance(key, str):
        return (0, key.encode("utf-8", "surrogatepass"), 0)
    return (1, b"", key)


def resource_order(resource):
    """The order of resources in the directory: by type, then name, then language."""
    return (key_order(resource.type), key_order(resource.name), key_order(resource.language))


def describe_key(key):
    return TYPE_NAMES.get(key, str(key)) if isinstance(key, int) else key


def read_resources(image):
    """Every resource of `image` in directory order; [] when it has no resource directory."""
    base, size = image.directory(DIRECTORY_RESOURCE)
    if not base:
        return []
    section = image.section_of_rva(base)
    if section is None:
        image.refuse("the resource directory lies outside every section")
    # Only the tables, entries and names are read, record by record: the data (the payload)
    # stays on disk.
    limit = section.virtual_address + min(section.raw_size, max(section.virtual_size, size))
    resources = []
    visited_tables = set()
    entries_read = [0]

    def read(offset, count):
        if base + offset + count > limit:
            image.refuse("the resource directory is damaged (an entry lies outside it)")
        return image.read_rva(base + offset, count)

    def unpack(layout, offset):
        return layout.unpack(read(offset, layout.size))

    def name_at(identifier):
        if not identifier & NAME_IS_STRING:
            return identifier
        offset = identifier & ~NAME_IS_STRING
        units, = unpack(NAME_LENGTH, offset)
        return read(offset + NAME_LENGTH.size, 2 * units).decode("utf-16-le", "surrogatepass")

    def walk(table_offset, path):
        if table_offset in visited_tables:
            image.refuse("the resource directory is damaged (two entries lead to one table)")
        visited_tables.add(table_offset)
        table = unpack(DIRECTORY_TABLE, table_offset)
        entries_read[0] += table[4] + table[5]
        if entries_read[0] > MOST_ENTRIES:
            image.refuse("the resource directory is damaged (more than %d entries)"
                         % MOST_ENTRIES)
        for index in range(table[4] + table[5]):
            identifier, target = unpack(DIRECTORY_ENTRY, table_offset + DIRECTORY_TABLE.size
                                        + DIRECTORY_ENTRY.size * index)
            key = name_at(identifier)
            is_table = bool(target & ENTRY_IS_TABLE)
            if is_table != (len(path) < LEVELS - 1):
                image.refuse("the resource directory is damaged (not three levels deep)")
            if is_table:
                walk(target & ~ENTRY_IS_TABLE, path + (key,))
            else:
                rva, data_size, _, _ = unpack(DATA_ENTRY, target)
                resources.append(Resource(path[0], path[1], key, rva, data_size))

    walk(0, ())
    return resources
