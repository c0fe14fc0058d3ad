"""Whether the setup program inside an image carries an Authenticode signature of its own, and
the execution level its manifest requests.

Setup runs from the work directory as a program of its own, so Windows (AppLocker, WDAC,
SmartScreen) judges its signature, not the bootstrapper's. The bootstrapper asks for no
elevation and starts setup with CreateProcessW, which Windows refuses (error 740, exit code 124)
when setup requests "requireAdministrator" or "highestAvailable" and the bootstrapper runs
without elevation, or when setup is a 32-bit program without a requested level, which installer
detection takes for an installer from its name (the bootstrapper writes it as setup.exe). A plain setup program is read where
it lies; for a cabinet the bootstrapper runs the cabinet's first file, which is read from the
cabinet here (stored, or MSZIP through zlib), only as far as its PE headers. A patch becomes
setup only on the target machine: nothing can be said of it here.
"""

import io
import re
import struct
import zlib

from .payload_rules import CABINET, PROGRAM, payload_form
from .errors import ToolError
from .pe_image import (DIRECTORY_SECURITY, DOS_HEADER_BYTES, DOS_MAGIC, DOS_PE_OFFSET_FIELD,
                       FILE_HEADER, PE32_PLUS_MAGIC, PE_SIGNATURE, PeImage)
from .resource_tree import RT_MANIFEST, read_resources

# CFHEADER, CFFOLDER, CFFILE and CFDATA of a Microsoft Cabinet, without their reserved areas.
CABINET_HEADER = struct.Struct("<4sIIIIIBBHHHHH")
CABINET_RESERVE_SIZES = struct.Struct("<HBB")
CABINET_FOLDER = struct.Struct("<IHH")
CABINET_FILE = struct.Struct("<IIHHHH")
CABINET_DATA = struct.Struct("<IHH")
FLAG_PREVIOUS_CABINET, FLAG_NEXT_CABINET, FLAG_RESERVE_PRESENT = 0x1, 0x2, 0x4
COMPRESSION_MASK, COMPRESSION_NONE, COMPRESSION_MSZIP = 0x000F, 0, 1
MSZIP_SIGNATURE = b"CK"
LARGEST_BLOCK_BYTES = 32768
# The PE headers lie in the file's first bytes; a setup whose headers lie further in is not
# read (its signature is then unknown).
HEADER_BYTES_READ = 64 << 10
# Bytes of other files before the first one in its folder are expanded and passed over up to
# this many: an image anyone may have made must not make inspect expand gigabytes.
LARGEST_SKIP_BYTES = 64 << 20
PE32_MAGIC = 0x10B
# A setup is read whole for its manifest, which may lie anywhere in it, up to this many bytes.
LARGEST_SETUP_READ_BYTES = 256 << 20
IMAGE_FILE_MACHINE_I386 = 0x014C
# The manifest that CreateProcessW reads for a program (CREATEPROCESS_MANIFEST_RESOURCE_ID).
PROCESS_MANIFEST_ID = 1
# The levels that make CreateProcessW refuse a process without elevation.
ELEVATING_LEVELS = ("requireAdministrator", "highestAvailable")
NO_LEVEL_32_BIT = "none (a 32-bit program: installer detection asks for elevation)"
NO_LEVEL = "none (runs as invoker)"
REQUESTED_LEVEL = re.compile(
    rb"<(?:[\w.-]+:)?requestedExecutionLevel\b[^>]*?\blevel\s*=\s*[\"']([^\"']*)[\"']")
# The offset of the data directories in each optional header.
DIRECTORIES_OFFSETS = {PE32_MAGIC: 96, PE32_PLUS_MAGIC: 112}


class Unreadable(Exception):
    pass


def resource_reader(image, resource):
    """read(offset, count) of the resource's bytes, refusing (Unreadable) what lies outside."""
    def read(offset, count):
        if offset < 0 or count < 0 or offset + count > resource.size:
            raise Unreadable("beyond the end of the resource")
        return image.read_rva(resource.rva + offset, count) if count else b""
    return read


def file_reader(file, size):
    """read(offset, count) of an open file's first `size` bytes, as resource_reader reads."""
    def read(offset, count):
        if offset < 0 or count < 0 or offset + count > size:
            raise Unreadable("beyond the end of the file")
        file.seek(offset)
        return file.read(count)
    return read


def setup_signature_present(read, size, setup_type):
    """True or False when the setup carries a signature or not, None when that cannot be
    told (a patch, a form this reader does not take, or damaged data). `read(offset, count)`
    gives the setup resource's bytes."""
    content = payload_form(setup_type, "setup").content
    try:
        if content == PROGRAM:
            return pe_signature_present(read(0, min(size, HEADER_BYTES_READ)), size)
        if content == CABINET:
            head, file_size = cabinet_first_file_head(read, size, HEADER_BYTES_READ)
            return pe_signature_present(head, file_size)
    except (Unreadable, struct.error, zlib.error):
        pass
    return None


class SetupImage(PeImage):
    """A setup program's whole bytes, read as an image (PE32 or PE32+)."""

    def __init__(self, data):  # pylint: disable=super-init-not-called
        self.path = "setup"
        self.pe32_allowed = True
        self.file = io.BytesIO(data)
        self._read_headers()


def setup_requested_level(read, size, setup_type):
    """The execution level the setup's manifest requests ("asInvoker", "highestAvailable",
    "requireAdministrator"), NO_LEVEL or NO_LEVEL_32_BIT when it requests none, or None when
    that cannot be told (a patch, a form this reader does not take, damaged data, or a setup of
    more than LARGEST_SETUP_READ_BYTES). `read(offset, count)` gives the setup resource's
    bytes."""
    content = payload_form(setup_type, "setup").content
    try:
        if content == PROGRAM and size <= LARGEST_SETUP_READ_BYTES:
            return requested_level(read(0, size))
        if content == CABINET:
            data, file_size = cabinet_first_file_head(read, size, LARGEST_SETUP_READ_BYTES)
            if len(data) == file_size:
                return requested_level(data)
    except (Unreadable, ToolError, struct.error, zlib.error):
        pass
    return None


def requested_level(data):
    """The level requested by the process manifest of the program whose bytes are `data`."""
    with SetupImage(data) as image:
        manifests = [resource for resource in read_resources(image)
                     if resource.type == RT_MANIFEST and resource.name == PROCESS_MANIFEST_ID]
        found = REQUESTED_LEVEL.search(image.read_rva(manifests[0].rva, manifests[0].size)
                                       if manifests else b"")
        if found:
            return found.group(1).decode("utf-8", "replace")
        if image.file_header.machine == IMAGE_FILE_MACHINE_I386:
            return NO_LEVEL_32_BIT
        return NO_LEVEL


def elevation_warning(level):
    """The warning for a setup that Windows will not start from a bootstrapper without
    elevation; None for one it starts."""
    if level in ELEVATING_LEVELS:
        what = "requests the execution level \"%s\"" % level
    elif level == NO_LEVEL_32_BIT:
        what = "is a 32-bit program without a requested execution level, which installer " \
               "detection runs elevated"
    else:
        return None
    return ("setup %s: the bootstrapper asks for no elevation, so a run that is not started "
            "elevated ends with exit code 124 (Windows error 740, elevation required); ship the "
            "bootstrapper to be started elevated, or build setup with \"asInvoker\"" % what)


def pe_signature_present(head, size):
    """Whether the PE image of `size` bytes whose first bytes are `head` has a certificate
    table inside the file; raises Unreadable when `head` holds no PE headers."""
    if head[:2] != DOS_MAGIC or len(head) < DOS_HEADER_BYTES:
        raise Unreadable("no MZ header")
    pe_offset, = struct.unpack_from("<I", head, DOS_PE_OFFSET_FIELD)
    optional = pe_offset + len(PE_SIGNATURE) + FILE_HEADER.size
    if head[pe_offset:pe_offset + 4] != PE_SIGNATURE or len(head) < optional + 2:
        raise Unreadable("no PE header")
    magic, = struct.unpack_from("<H", head, optional)
    if magic not in DIRECTORIES_OFFSETS:
        raise Unreadable("no known optional header")
    count_at = optional + DIRECTORIES_OFFSETS[magic] - 4
    entry_at = optional + DIRECTORIES_OFFSETS[magic] + 8 * DIRECTORY_SECURITY
    if len(head) < entry_at + 8:
        raise Unreadable("the headers are cut off")
    count, = struct.unpack_from("<I", head, count_at)
    offset, length = struct.unpack_from("<II", head, entry_at)
    return count > DIRECTORY_SECURITY and offset > 0 and length > 0 and offset + length <= size


def cabinet_first_file_head(read, size, wanted):
    """The first `wanted` bytes (fewer when it is shorter) of the cabinet's first file, and
    that file's size."""
    header = CABINET_HEADER.unpack(read(0, CABINET_HEADER.size))
    files_offset, flags = header[4], header[10]
    offset = CABINET_HEADER.size
    folder_reserve = data_reserve = 0
    if flags & FLAG_RESERVE_PRESENT:
        header_reserve, folder_reserve, data_reserve = CABINET_RESERVE_SIZES.unpack(
            read(offset, CABINET_RESERVE_SIZES.size))
        offset += CABINET_RESERVE_SIZES.size + header_reserve
    for _ in range(2 * bool(flags & FLAG_PREVIOUS_CABINET) + 2 * bool(flags & FLAG_NEXT_CABINET)):
        offset = end_of_text(read, size, offset)
    file_size, start_in_folder, folder_index, _, _, _ = CABINET_FILE.unpack(
        read(files_offset, CABINET_FILE.size))
    if folder_index >= header[8]:
        raise Unreadable("the first file lies in no folder of this cabinet")
    folder_at = offset + folder_index * (CABINET_FOLDER.size + folder_reserve)
    data_offset, block_count, compression = CABINET_FOLDER.unpack(
        read(folder_at, CABINET_FOLDER.size))
    kind = compression & COMPRESSION_MASK
    if kind not in (COMPRESSION_NONE, COMPRESSION_MSZIP):
        raise Unreadable("compression type %d" % kind)
    if start_in_folder > LARGEST_SKIP_BYTES:
        raise Unreadable("the first file begins more than %d bytes into its folder"
                         % LARGEST_SKIP_BYTES)
    needed = start_in_folder + min(wanted, file_size)
    head, position, previous = bytearray(), 0, b""
    for _ in range(block_count):
        if position >= needed:
            break
        _, packed_bytes, unpacked_bytes = CABINET_DATA.unpack(read(data_offset,
                                                                   CABINET_DATA.size))
        data_offset += CABINET_DATA.size + data_reserve
        block = read(data_offset, packed_bytes)
        data_offset += packed_bytes
        if unpacked_bytes > LARGEST_BLOCK_BYTES:
            raise Unreadable("a data block of more than 32 KiB")
        previous = unpack_block(kind, block, unpacked_bytes, previous)
        head += previous[max(0, start_in_folder - position):max(0, needed - position)]
        position += len(previous)
    if len(head) != needed - start_in_folder:
        raise Unreadable("the folder ends before the file's headers")
    return bytes(head), file_size


def unpack_block(kind, block, unpacked_bytes, previous):
    """The bytes of one data block; `previous` are those of the block before it."""
    if kind == COMPRESSION_NONE:
        if len(block) != unpacked_bytes:
            raise Unreadable("a stored block of the wrong size")
        return block
    # MSZIP: "CK", then raw deflate that may refer back into the previous blocks' output.
    if block[:2] != MSZIP_SIGNATURE:
        raise Unreadable("an MSZIP block without its signature")
    inflater = (zlib.decompressobj(-15, zdict=previous) if previous
                else zlib.decompressobj(-15))
    data = inflater.decompress(block[2:], unpacked_bytes)
    if len(data) != unpacked_bytes:
        raise Unreadable("an MSZIP block of the wrong size")
    return data


def end_of_text(read, size, offset):
    """The offset after the zero-terminated text at `offset` (at most 256 bytes)."""
    text = read(offset, min(256, size - offset))
    end = text.find(b"\0")
    if end < 0:
        raise Unreadable("a cabinet name without its end")
    return offset + end + 1
