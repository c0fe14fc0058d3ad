"""Reading a 64-bit PE image: its headers, data directories and section table.

Only the headers are read into memory; section contents are read on request from the open file.
Every record is a struct format declared once with its published field order.
"""

import collections
import struct

from .errors import ToolError

# Files are read, hashed, summed and copied in pieces of this size, so memory does not grow with
# them.
PIECE_BYTES = 1 << 20

# IMAGE_DOS_HEADER: its magic, its size, and where it holds the PE signature's offset.
DOS_MAGIC = b"MZ"
DOS_HEADER_BYTES = 0x40
DOS_PE_OFFSET_FIELD = 0x3C
PE_SIGNATURE = b"PE\0\0"

# IMAGE_FILE_HEADER
FILE_HEADER = struct.Struct("<HHIIIHH")
FileHeader = collections.namedtuple(
    "FileHeader", "machine section_count time_stamp symbol_table_offset symbol_count "
    "optional_header_bytes characteristics")

# IMAGE_OPTIONAL_HEADER64 up to NumberOfRvaAndSizes; the data directories follow it.
OPTIONAL_HEADER = struct.Struct("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII")
OptionalHeader = collections.namedtuple(
    "OptionalHeader", "magic linker_major linker_minor code_bytes initialized_data_bytes "
    "uninitialized_data_bytes entry_point code_base image_base section_alignment "
    "file_alignment os_major os_minor image_major image_minor subsystem_major subsystem_minor "
    "win32_version image_bytes header_bytes checksum subsystem dll_characteristics "
    "stack_reserve stack_commit heap_reserve heap_commit loader_flags directory_count")
OPTIONAL_HEADER_FIELD_OFFSETS = {"initialized_data_bytes": 8, "image_bytes": 56, "checksum": 64}
PE32_PLUS_MAGIC = 0x20B
# IMAGE_OPTIONAL_HEADER32 up to NumberOfRvaAndSizes: BaseOfData after BaseOfCode, and 32-bit
# ImageBase and stack and heap sizes; the checksum lies at the same offset.
OPTIONAL_HEADER32 = struct.Struct("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII")
PE32_MAGIC = 0x10B
PE32_BASE_OF_DATA_FIELD = 7
MACHINE_AMD64 = 0x8664

# IMAGE_DATA_DIRECTORY
DATA_DIRECTORY = struct.Struct("<II")
DIRECTORY_RESOURCE = 2
DIRECTORY_SECURITY = 4
DIRECTORY_BASE_RELOCATION = 5
DIRECTORY_LOAD_CONFIG = 10

# IMAGE_SECTION_HEADER
SECTION_HEADER = struct.Struct("<8sIIIIIIHHI")
SECTION_HEADER_FIELD_OFFSETS = {"virtual_size": 8, "virtual_address": 12, "raw_size": 16,
                                "raw_offset": 20}


class Section(collections.namedtuple(
        "Section", "name virtual_size virtual_address raw_size raw_offset relocations_offset "
        "line_numbers_offset relocation_count line_number_count characteristics "
        "header_offset")):

    def contains_rva(self, rva):
        extent = max(self.virtual_size, self.raw_size)
        return self.virtual_address <= rva < self.virtual_address + extent


SUBSYSTEM_NAMES = {1: "native", 2: "windows", 3: "console"}
DLL_CHARACTERISTICS_NAMES = {
    0x0020: "HIGH_ENTROPY_VA", 0x0040: "DYNAMIC_BASE", 0x0080: "FORCE_INTEGRITY",
    0x0100: "NX_COMPAT", 0x0200: "NO_ISOLATION", 0x0400: "NO_SEH", 0x0800: "NO_BIND",
    0x1000: "APPCONTAINER", 0x2000: "WDM_DRIVER", 0x4000: "GUARD_CF",
    0x8000: "TERMINAL_SERVER_AWARE"}

# IMAGE_LOAD_CONFIG_DIRECTORY64: the fields read here and their offsets.
LOAD_CONFIG_DEPENDENT_LOAD_FLAGS = struct.Struct("<H")
LOAD_CONFIG_DEPENDENT_LOAD_FLAGS_OFFSET = 78
LOAD_CONFIG_GUARD_FLAGS = struct.Struct("<I")
LOAD_CONFIG_GUARD_FLAGS_OFFSET = 144


class PeImage:
    """An open PE32+ image file (or PE32 too, when `pe32_allowed`: `sign` signs any image).
    Raises ToolError when the file is not one."""

    def __init__(self, path, pe32_allowed=False):
        self.path = path
        self.pe32_allowed = pe32_allowed
        self.file = open(path, "rb")
        try:
            self._read_headers()
        except BaseException:
            self.file.close()
            raise

    def close(self):
        self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def refuse(self, rule):
        raise ToolError(self.path, rule)

    def _read_headers(self):
        self.file.seek(0, 2)
        self.size = self.file.tell()
        dos = self.read_at(0, DOS_HEADER_BYTES)
        if len(dos) < DOS_HEADER_BYTES or dos[:2] != DOS_MAGIC:
            self.refuse("not a PE image (no MZ header)")
        self.pe_offset, = struct.unpack_from("<I", dos, DOS_PE_OFFSET_FIELD)
        file_header_offset = self.pe_offset + len(PE_SIGNATURE)
        head = self.read_at(self.pe_offset, len(PE_SIGNATURE) + FILE_HEADER.size)
        if len(head) < len(PE_SIGNATURE) + FILE_HEADER.size or head[:4] != PE_SIGNATURE:
            self.refuse("not a PE image (no PE signature)")
        self.file_header = FileHeader._make(FILE_HEADER.unpack_from(head, 4))
        self.optional_header_offset = file_header_offset + FILE_HEADER.size
        optional = self.read_at(self.optional_header_offset, self.file_header.optional_header_bytes)
        layout = self._optional_header_layout(optional)
        fields = list(layout.unpack_from(optional))
        if layout is OPTIONAL_HEADER32:
            del fields[PE32_BASE_OF_DATA_FIELD]
        self.optional_header = OptionalHeader._make(fields)
        self.directories_offset = self.optional_header_offset + layout.size
        count = min(self.optional_header.directory_count,
                    (len(optional) - layout.size) // DATA_DIRECTORY.size)
        self.directories = [DATA_DIRECTORY.unpack_from(optional, layout.size + 8 * index)
                            for index in range(count)]
        self.section_table_offset = (self.optional_header_offset
                                     + self.file_header.optional_header_bytes)
        table = self.read_at(self.section_table_offset,
                             SECTION_HEADER.size * self.file_header.section_count)
        if len(table) < SECTION_HEADER.size * self.file_header.section_count:
            self.refuse("the section table is cut off")
        self.sections = [
            Section._make(SECTION_HEADER.unpack_from(table, SECTION_HEADER.size * index)
                          + (self.section_table_offset + SECTION_HEADER.size * index,))
            for index in range(self.file_header.section_count)]

    def _optional_header_layout(self, optional):
        magic = optional[:2]
        if len(optional) >= OPTIONAL_HEADER.size and magic == struct.pack("<H", PE32_PLUS_MAGIC):
            return OPTIONAL_HEADER
        if (self.pe32_allowed and len(optional) >= OPTIONAL_HEADER32.size
                and magic == struct.pack("<H", PE32_MAGIC)):
            return OPTIONAL_HEADER32
        if self.pe32_allowed:
            self.refuse("not a PE image (no PE32 or PE32+ optional header)")
        self.refuse("not a 64-bit PE image (no PE32+ optional header)")

    def read_at(self, offset, size):
        self.file.seek(offset)
        return self.file.read(size)

    @property
    def checksum_offset(self):
        return self.optional_header_offset + OPTIONAL_HEADER_FIELD_OFFSETS["checksum"]

    def directory_entry_offset(self, index):
        return self.directories_offset + DATA_DIRECTORY.size * index

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_named(self, name):
        for section in self.sections:
            if section.name.rstrip(b"\0") == name:
                return section
        return None

    def section_of_rva(self, rva):
        for section in self.sections:
            if section.contains_rva(rva):
                return section
        return None

    def rva_to_offset(self, rva, size=0):
        """The file offset of `size` bytes at `rva`, all inside one section's file data."""
        section = self.section_of_rva(rva)
        if section is None or rva + size > section.virtual_address + section.raw_size:
            self.refuse("RVA 0x%X (%d bytes) lies outside the sections' file data" % (rva, size))
        return section.raw_offset + rva - section.virtual_address

    def file_offset_of_rva(self, rva, size):
        """rva_to_offset, and all `size` bytes there lie inside the file."""
        offset = self.rva_to_offset(rva, size)
        if offset + size > self.size:
            self.refuse("the file ends inside the data at RVA 0x%X (%d bytes)" % (rva, size))
        return offset

    def read_rva(self, rva, size):
        data = self.read_at(self.file_offset_of_rva(rva, size), size)
        if len(data) != size:
            self.refuse("the file ends inside the data at RVA 0x%X (%d bytes)" % (rva, size))
        return data

    @property
    def end_of_sections(self):
        """Where the file data of the sections ends: what follows is not part of the image."""
        return max([self.optional_header.header_bytes]
                   + [s.raw_offset + s.raw_size for s in self.sections if s.raw_size])

    def load_config_field(self, layout, offset):
        rva, size = self.directory(DIRECTORY_LOAD_CONFIG)
        if not rva or size < offset + layout.size:
            return None
        declared_size, = struct.unpack("<I", self.read_rva(rva, 4))
        if declared_size < offset + layout.size:
            return None
        return layout.unpack(self.read_rva(rva + offset, layout.size))[0]

    def dependent_load_flags(self):
        return self.load_config_field(LOAD_CONFIG_DEPENDENT_LOAD_FLAGS,
                                      LOAD_CONFIG_DEPENDENT_LOAD_FLAGS_OFFSET)

    def guard_flags(self):
        return self.load_config_field(LOAD_CONFIG_GUARD_FLAGS, LOAD_CONFIG_GUARD_FLAGS_OFFSET)
