"""Writing a resource section in the layout lld 19 gives one, so both make the same bytes.

The layout: the directory tables breadth-first from the root, each table's entries sorted
(names by their bytes, then IDs); the data entries after all tables, in the order the tables
name them; the names as length-prefixed UTF-16 strings, in the order the resources first use
them, the whole string table padded to 4 bytes; the resource data from the next 16-byte
boundary, in the order given, each resource padded to 8 bytes.
"""

import collections

from .resource_tree import DATA_ENTRY, DIRECTORY_ENTRY, DIRECTORY_TABLE, ENTRY_IS_TABLE, \
    NAME_IS_STRING, key_order

DATA_ALIGNMENT = 16
RESOURCE_ALIGNMENT = 8
STRING_TABLE_ALIGNMENT = 4

# One resource to write: `source` is its bytes, or an object with a method write_to(output)
# that streams exactly `size` bytes.
NewResource = collections.namedtuple("NewResource", "type name language size source")


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class _Node:
    def __init__(self, key):
        self.key = key
        self.children = {}
        self.resource_index = None


class ResourceSection:
    """The layout of a resource section for `resources` (in data order) at `rva`."""

    def __init__(self, resources, rva):
        self.resources = list(resources)
        self.rva = rva
        root, strings = self._tree()
        tables, data_nodes = self._breadth_first(root)
        tree_bytes = (sum(DIRECTORY_TABLE.size + DIRECTORY_ENTRY.size * len(table.children)
                          for table in tables) + DATA_ENTRY.size * len(data_nodes))
        string_offsets, string_bytes = self._string_table(strings, tree_bytes)
        self.data_start = align(tree_bytes + len(string_bytes), DATA_ALIGNMENT)
        self.data_offsets = []
        offset = self.data_start
        for resource in self.resources:
            self.data_offsets.append(offset)
            offset += align(resource.size, RESOURCE_ALIGNMENT)
        self.virtual_size = offset
        self._parts = (tables, data_nodes, string_offsets, string_bytes)

    def directory(self):
        """The tables, data entries and strings, padded to where the data begins."""
        return self._directory(*self._parts)

    def _tree(self):
        """The type/name/language tree, and the names in the order resources first use them."""
        root = _Node(None)
        strings = []
        for index, resource in enumerate(self.resources):
            node = root
            for key in (resource.type, resource.name, resource.language):
                if key not in node.children:
                    node.children[key] = _Node(key)
                    if isinstance(key, str):
                        strings.append(node.children[key])
                node = node.children[key]
            if node.resource_index is not None:
                raise ValueError("two resources with the same type, name and language")
            node.resource_index = index
        return root, strings

    @staticmethod
    def _sorted_children(node):
        return [node.children[key] for key in sorted(node.children, key=key_order)]

    def _breadth_first(self, root):
        tables, data_nodes, queue = [], [], [root]
        while queue:
            node = queue.pop(0)
            tables.append(node)
            for child in self._sorted_children(node):
                (data_nodes if child.resource_index is not None else queue).append(child)
        return tables, data_nodes

    @staticmethod
    def _string_table(strings, offset):
        """Each name's offset, and the length-prefixed strings padded to 4 bytes."""
        offsets, pieces = {}, []
        for node in strings:
            encoded = node.key.encode("utf-16-le", "surrogatepass")
            offsets[id(node)] = offset
            pieces.append((len(encoded) // 2).to_bytes(2, "little") + encoded)
            offset += 2 + len(encoded)
        string_bytes = b"".join(pieces)
        padding = align(len(string_bytes), STRING_TABLE_ALIGNMENT) - len(string_bytes)
        return offsets, string_bytes + b"\0" * padding

    def _directory(self, tables, data_nodes, string_offsets, string_bytes):
        table_offsets = {}
        offset = 0
        for table in tables:
            table_offsets[id(table)] = offset
            offset += DIRECTORY_TABLE.size + DIRECTORY_ENTRY.size * len(table.children)
        data_entry_offsets = {}
        for node in data_nodes:
            data_entry_offsets[id(node)] = offset
            offset += DATA_ENTRY.size
        pieces = []
        for table in tables:
            children = self._sorted_children(table)
            names = sum(1 for child in children if isinstance(child.key, str))
            pieces.append(DIRECTORY_TABLE.pack(0, 0, 0, 0, names, len(children) - names))
            for child in children:
                identifier = (NAME_IS_STRING | string_offsets[id(child)]
                              if isinstance(child.key, str) else child.key)
                target = (data_entry_offsets[id(child)] if child.resource_index is not None
                          else ENTRY_IS_TABLE | table_offsets[id(child)])
                pieces.append(DIRECTORY_ENTRY.pack(identifier, target))
        for node in data_nodes:
            index = node.resource_index
            pieces.append(DATA_ENTRY.pack(self.rva + self.data_offsets[index],
                                          self.resources[index].size, 0, 0))
        pieces.append(string_bytes)
        directory = b"".join(pieces)
        return directory + b"\0" * (self.data_start - len(directory))

    def write(self, output):
        """Writes the section's bytes up to its virtual size."""
        output.write(self.directory())
        for resource in self.resources:
            if isinstance(resource.source, (bytes, bytearray)):
                output.write(resource.source)
            else:
                resource.source.write_to(output)
            output.write(b"\0" * (align(resource.size, RESOURCE_ALIGNMENT) - resource.size))
