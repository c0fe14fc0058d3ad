"""Windows icon files (.ico) and the icon resources made from them.

An .ico file is a directory {WORD 0, WORD 1 (icon), WORD count} of 16-byte entries {BYTE width,
height, colour count, reserved; WORD planes, bit count; DWORD bytes, offset}, each naming one
image: a device-independent bitmap that starts with a BITMAPINFOHEADER, or a PNG file (how
256x256 images are usually stored). In an executable each image becomes an RT_ICON resource of
its own, numbered from 1, and the directory an RT_GROUP_ICON resource whose 14-byte entries name
the images by those numbers instead of by offset.

The group entries are made as llvm-rc makes them, so that the tool and the in-tree link give the
same bytes: width, height, colour count and reserved byte from the file's directory; planes and
bit count from the bitmap's own header (1 and 32 for a PNG image), since many icon editors leave
them 0 in the directory.
"""

import collections
import struct

from .errors import ToolError

ICON_DIRECTORY = struct.Struct("<HHH")
ICON_FILE_ENTRY = struct.Struct("<BBBBHHII")
GROUP_ENTRY = struct.Struct("<BBBBHHIH")
ICON_TYPE = 1
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_HEADER = struct.Struct(">I4sII")  # the first chunk's length and type, then IHDR's size
# BITMAPINFOHEADER up to biBitCount
BITMAP_HEADER = struct.Struct("<IiiHH")
BITMAP_HEADER_BYTES = 40
BIT_COUNTS = (1, 4, 8, 16, 24, 32)
PNG_PLANES, PNG_BIT_COUNT = 1, 32

IconImage = collections.namedtuple(
    "IconImage", "width height color_count reserved planes bit_count data format")


def _image(path, number, entry, data):
    width, height, color_count, reserved, _, _, size, _ = entry
    where = "image %d" % number
    if data.startswith(PNG_SIGNATURE):
        if len(data) < len(PNG_SIGNATURE) + PNG_HEADER.size:
            raise ToolError(path, "not a valid icon file: %s is a PNG image cut short" % where)
        _, chunk, png_width, png_height = PNG_HEADER.unpack_from(data, len(PNG_SIGNATURE))
        if chunk != b"IHDR" or not png_width or not png_height:
            raise ToolError(path, "not a valid icon file: %s is a damaged PNG image" % where)
        return IconImage(width, height, color_count, reserved, PNG_PLANES, PNG_BIT_COUNT, data,
                         "png")
    if len(data) < BITMAP_HEADER_BYTES:
        raise ToolError(path, "not a valid icon file: %s has %d bytes, fewer than a bitmap "
                        "header" % (where, len(data)))
    header_bytes, bitmap_width, bitmap_height, planes, bit_count = BITMAP_HEADER.unpack_from(data)
    if header_bytes != BITMAP_HEADER_BYTES:
        raise ToolError(path, "not a valid icon file: %s is neither a PNG image nor a bitmap "
                        "with a BITMAPINFOHEADER" % where)
    if planes != 1 or bit_count not in BIT_COUNTS or bitmap_width <= 0 or bitmap_height <= 0:
        raise ToolError(path, "not a valid icon file: %s is a bitmap with %d planes, %d bits per "
                        "pixel and %dx%d pixels" % (where, planes, bit_count, bitmap_width,
                                                    bitmap_height // 2))
    return IconImage(width, height, color_count, reserved, planes, bit_count, data, "bmp")


def parse_icon(path, data):
    """The images of an .ico file's bytes, in the file's order; ToolError when it is not one."""
    if len(data) < ICON_DIRECTORY.size:
        raise ToolError(path, "not a valid icon file: it has %d bytes, fewer than an icon "
                        "directory" % len(data))
    reserved, kind, count = ICON_DIRECTORY.unpack_from(data)
    if reserved != 0 or kind != ICON_TYPE:
        raise ToolError(path, "not a valid icon file: it does not begin with an icon directory "
                        "(0, 1, count)")
    if count == 0:
        raise ToolError(path, "not a valid icon file: it holds no image")
    directory_end = ICON_DIRECTORY.size + ICON_FILE_ENTRY.size * count
    if directory_end > len(data):
        raise ToolError(path, "not a valid icon file: its directory of %d images is cut short"
                        % count)
    images = []
    for index in range(count):
        entry = ICON_FILE_ENTRY.unpack_from(
            data, ICON_DIRECTORY.size + ICON_FILE_ENTRY.size * index)
        size, offset = entry[6], entry[7]
        if size == 0 or offset < directory_end or offset + size > len(data):
            raise ToolError(path, "not a valid icon file: image %d (%d bytes at offset %d) does "
                            "not lie inside the file behind its directory"
                            % (index + 1, size, offset))
        images.append(_image(path, index + 1, entry, data[offset:offset + size]))
    return images


def read_icon_file(path):
    try:
        with open(path, "rb") as source:
            data = source.read()
    except OSError as error:
        raise ToolError(path, "the icon file cannot be read (%s)" % (error.strerror or error))
    return parse_icon(path, data)


def group_icon(images, first_id=1):
    """The RT_GROUP_ICON data naming the images as RT_ICON first_id, first_id + 1, ..."""
    pieces = [ICON_DIRECTORY.pack(0, ICON_TYPE, len(images))]
    for number, image in enumerate(images, first_id):
        pieces.append(GROUP_ENTRY.pack(image.width, image.height, image.color_count,
                                       image.reserved, image.planes, image.bit_count,
                                       len(image.data), number))
    return b"".join(pieces)


def read_group_icon(data):
    """The entries of RT_GROUP_ICON data as dicts, or None when it is damaged."""
    if len(data) < ICON_DIRECTORY.size:
        return None
    reserved, kind, count = ICON_DIRECTORY.unpack_from(data)
    if (reserved != 0 or kind != ICON_TYPE
            or len(data) < ICON_DIRECTORY.size + GROUP_ENTRY.size * count):
        return None
    entries = []
    for index in range(count):
        width, height, colors, _, planes, bit_count, size, number = GROUP_ENTRY.unpack_from(
            data, ICON_DIRECTORY.size + GROUP_ENTRY.size * index)
        # 0 in the width or height byte stands for 256.
        entries.append({"id": number, "width": width or 256, "height": height or 256,
                        "color_count": colors, "planes": planes, "bit_count": bit_count,
                        "size": size})
    return entries
