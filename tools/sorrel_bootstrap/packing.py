"""Packing: a bare bootstrapper image plus a payload gives a bootstrapper, as the CMake link does.

The payload goes into a new resource section (payload resources first, then the bare image's
own with a vendor's icon and version block in place of its own, each in directory order); the
sections behind the resource section move up; the headers take the new sizes and a fresh
checksum. The payload is streamed in pieces into a temporary file beside the output
(output_file), which is renamed into place only when it is complete.
"""

import os
import struct

from . import bare_image, branding, output_file
from . import payload_rules as rules
from .checksum import ChecksumAccumulator
from .errors import ToolError
from .pe_image import (DIRECTORY_RESOURCE, OPTIONAL_HEADER_FIELD_OFFSETS, PIECE_BYTES,
                       SECTION_HEADER_FIELD_OFFSETS)
from .resource_section import NewResource, ResourceSection, align
from .resource_tree import RT_RCDATA, resource_order

PAYLOAD_LANGUAGE = 1033
# A payload is copied in parts of this size, each summed for the checksum while the next copies.
CHECKSUM_PART_BYTES = 32 << 20
LARGEST_IMAGE_BYTES = 0xFFFFFFFF
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040


class FileSource:
    """A payload file streamed into the output; it must still have the size it was checked at."""

    def __init__(self, path, size):
        self.path = path
        self.size = size

    def write_to(self, output):
        output.copy_from_file(self.path, self.size)


class ChecksummedOutput:
    """The output file (a PartialFile), with the checksum of everything written through it.
    Payload files are copied by the kernel where it can, and their part of the checksum is
    summed from the output file itself (by worker processes when it is large, which check that
    the name still gives this file), so it always covers the bytes written."""

    def __init__(self, partial, checksum_offset):
        self.partial = partial
        self.output = partial.file
        self.offset = 0
        self.checksum = ChecksumAccumulator(checksum_offset)

    def write(self, piece):
        self.output.write(piece)
        self.checksum.update(self.offset, piece)
        self.offset += len(piece)

    def copy_from_file(self, path, size):
        """Copies the file in parts; each part's sum is started as soon as it is written, so
        summing overlaps copying."""
        self.output.flush()
        with open(path, "rb") as source:
            done = 0
            while done < size:
                part = min(CHECKSUM_PART_BYTES, size - done)
                if copy_range(source, self.output, part) != part:
                    break
                self.checksum.update_from_file(self.offset + done, self.partial.path,
                                               self.offset + done, part, self.partial.identity)
                done += part
            if done != size or os.fstat(source.fileno()).st_size != size:
                raise ToolError(path, "the file changed its size while it was packed")
        self.output.seek(self.offset + size)
        self.offset += size


def copy_range(source, output, size):
    """Copies up to `size` bytes from the position of `source` to that of `output` (both
    unbuffered at that point); gives the count copied."""
    copied = 0
    copy_file_range = getattr(os, "copy_file_range", None)
    if copy_file_range is not None:
        try:
            while copied < size:
                count = copy_file_range(source.fileno(), output.fileno(),
                                        min(size - copied, 1 << 30))
                if count == 0:
                    return copied
                copied += count
            return copied
        except OSError:
            if copied:
                raise
    while copied < size:  # no kernel copy here: in pieces
        piece = source.read(min(PIECE_BYTES, size - copied))
        if not piece:
            break
        output.write(piece)
        copied += len(piece)
    output.flush()
    return copied


def embedded_text_bytes(text):
    """An embedded text (the previous version, the product key) as the bootstrapper reads it:
    UTF-16 with one 0 unit at the end."""
    return text.encode("utf-16-le", "surrogatepass") + b"\0\0"


def payload_resources(payload):
    """The payload's resources in directory order, after the payload rules have passed."""
    resources = []
    for role in ("archive", "setup"):
        path = getattr(payload, role)
        resources.append(NewResource(getattr(payload, role + "_type"),
                                     rules.ascii_upper(getattr(payload, role + "_name")),
                                     PAYLOAD_LANGUAGE, os.path.getsize(path),
                                     FileSource(path, os.path.getsize(path))))
    for text, resource_id in ((payload.previous_version, rules.PREVIOUS_VERSION_ID),
                              (getattr(payload, "product_key", None), rules.PRODUCT_KEY_ID)):
        if text is not None:
            data = embedded_text_bytes(text)
            resources.append(NewResource(RT_RCDATA, resource_id, PAYLOAD_LANGUAGE, len(data),
                                         data))
    return sorted(resources, key=resource_order)


def check_payload(payload):
    """Raises ToolError with every payload rule the payload breaks (one line each)."""
    errors = rules.text_errors(payload, payload.previous_version)
    errors += rules.file_errors("archive", payload.archive, payload.archive_type)
    errors += rules.file_errors("setup", payload.setup, payload.setup_type)
    if errors:
        raise ToolError(None, "\n".join(errors))


class PackPlan:
    """Where everything of the packed image goes, worked out before a byte is written."""

    def __init__(self, stub, payload):
        self.stub = stub
        rsrc = bare_image.resource_section(stub)
        self.rsrc_index = stub.sections.index(rsrc)
        common = sorted(branding.common_resources(stub, bare_image.common_resources(stub),
                                                  getattr(payload, "branding", None)),
                        key=resource_order)
        self.section = ResourceSection(payload_resources(payload) + common, rsrc.virtual_address)
        header = stub.optional_header
        self.placements = []  # (section, virtual address, raw offset, virtual size, raw size)
        virtual_address, raw_offset = rsrc.virtual_address, rsrc.raw_offset
        for index, section in enumerate(stub.sections):
            if index < self.rsrc_index:
                self.placements.append((section, section.virtual_address, section.raw_offset,
                                        section.virtual_size, section.raw_size))
                continue
            virtual_size = (self.section.virtual_size if index == self.rsrc_index
                            else section.virtual_size)
            raw_size = (align(virtual_size, header.file_alignment) if index == self.rsrc_index
                        else section.raw_size)
            self.placements.append((section, virtual_address, raw_offset, virtual_size, raw_size))
            virtual_address = align(virtual_address + virtual_size, header.section_alignment)
            raw_offset += raw_size
        self.image_bytes = virtual_address
        self.file_bytes = raw_offset

    def headers(self):
        """The stub's headers with the new section places, sizes and directories (checksum 0)."""
        stub = self.stub
        header = bytearray(stub.read_at(0, stub.optional_header.header_bytes))

        def put(offset, value):
            struct.pack_into("<I", header, offset, value)

        optional = stub.optional_header_offset
        initialized = stub.optional_header.initialized_data_bytes
        for section, virtual_address, raw_offset, virtual_size, raw_size in self.placements:
            if section.characteristics & IMAGE_SCN_CNT_INITIALIZED_DATA:
                initialized += raw_size - section.raw_size
            for field, value in (("virtual_size", virtual_size),
                                 ("virtual_address", virtual_address),
                                 ("raw_size", raw_size), ("raw_offset", raw_offset)):
                put(section.header_offset + SECTION_HEADER_FIELD_OFFSETS[field], value)
        put(optional + OPTIONAL_HEADER_FIELD_OFFSETS["initialized_data_bytes"], initialized)
        put(optional + OPTIONAL_HEADER_FIELD_OFFSETS["image_bytes"], self.image_bytes)
        put(optional + OPTIONAL_HEADER_FIELD_OFFSETS["checksum"], 0)
        for index, (rva, size) in enumerate(stub.directories):
            moved = self._moved_rva(rva)
            if index == DIRECTORY_RESOURCE:
                moved, size = self.section.rva, self.section.virtual_size
            struct.pack_into("<II", header, stub.directory_entry_offset(index), moved, size)
        return bytes(header)

    def _moved_rva(self, rva):
        for section, virtual_address, _, _, _ in self.placements[self.rsrc_index + 1:]:
            if rva and section.contains_rva(rva):
                return rva - section.virtual_address + virtual_address
        return rva

    def write(self, output):
        stub = self.stub
        output.write(self.headers())
        copy_stub_bytes(stub, output, stub.optional_header.header_bytes,
                        self.placements[self.rsrc_index][2])
        for index, (section, _, raw_offset, virtual_size, raw_size) in enumerate(self.placements):
            if index < self.rsrc_index:
                continue
            if output.offset != raw_offset:
                raise AssertionError("section placed at 0x%X, written at 0x%X"
                                     % (raw_offset, output.offset))
            if index == self.rsrc_index:
                self.section.write(output)
                output.write(b"\0" * (raw_size - virtual_size))
            else:
                copy_stub_bytes(stub, output, section.raw_offset, section.raw_offset + raw_size)


def copy_stub_bytes(stub, output, start, end):
    stub.file.seek(start)
    while start < end:
        piece = stub.file.read(min(PIECE_BYTES, end - start))
        if not piece:
            stub.refuse("the file ends inside a section")
        output.write(piece)
        start += len(piece)


def pack_to_temporary(stub, payload, output_path):
    """Packs the payload onto the stub into a temporary file beside the output; gives that
    PartialFile."""
    bare_image.check_stub(stub)
    check_payload(payload)
    plan = PackPlan(stub, payload)
    if plan.file_bytes > LARGEST_IMAGE_BYTES:
        raise ToolError(output_path, "the bootstrapper would have %d bytes; an image must stay "
                        "under 4 GiB (%d bytes at most)" % (plan.file_bytes, LARGEST_IMAGE_BYTES))

    def write(partial):
        checksummed = ChecksummedOutput(partial, stub.checksum_offset)
        try:
            plan.write(checksummed)
            checksum = checksummed.checksum.value()
        except BaseException:
            checksummed.checksum.close()
            raise
        partial.file.seek(stub.checksum_offset)
        partial.file.write(struct.pack("<I", checksum))

    return output_file.write_beside(output_path, write)
