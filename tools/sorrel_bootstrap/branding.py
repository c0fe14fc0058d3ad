"""A vendor's icon and version block in place of the bare image's own.

`Branding` is what the options ask for (--icon, --file-version, --product-version,
--version-string, --version-info), read and checked before anything is written. Packing takes
the bare image's resources other than the payload through `common_resources`: without branding
they are copied unchanged; with it the icon resources (RT_ICON, RT_GROUP_ICON) and the version
block are replaced, the manifest always stays. The versions and texts not given stay the bare
image's own.
"""

from . import icon_file
from .resource_section import NewResource
from .resource_tree import RT_GROUP_ICON, RT_ICON, RT_VERSION
from .version_block import read_version_block
from .version_builder import (VersionInfo, parse_string_option, parse_version_number,
                              read_version_info_file)

LANGUAGE = 1033
GROUP_ICON_ID = 1
VERSION_ID = 1


class Branding:
    """The icon images (or None) and the version changes of one pack."""

    def __init__(self, icon_images=None, file_version=None, product_version=None, strings=()):
        self.icon_images = icon_images
        self.file_version = file_version
        self.product_version = product_version
        self.strings = list(strings)

    @classmethod
    def from_arguments(cls, arguments):
        """The branding options of `pack` (or of the in-tree script): a file's versions and
        texts first, then the options given one by one, which win."""
        file_version = product_version = None
        strings = []
        if arguments.version_info:
            file_version, product_version, strings = read_version_info_file(
                arguments.version_info)
        if arguments.file_version is not None:
            file_version = parse_version_number(arguments.file_version, "file version")
        if arguments.product_version is not None:
            product_version = parse_version_number(arguments.product_version, "product version")
        strings += [parse_string_option(option) for option in arguments.version_string or ()]
        icon_images = icon_file.read_icon_file(arguments.icon) if arguments.icon else None
        return cls(icon_images, file_version, product_version, strings)

    @property
    def changes_version(self):
        return (self.file_version is not None or self.product_version is not None
                or bool(self.strings))

    def version_info(self, base):
        """`base` (a VersionInfo) with this branding's versions and texts."""
        return base.with_changes(self.file_version, self.product_version, self.strings)


def icon_resources(images):
    """The RT_ICON resources 1, 2, ... and the RT_GROUP_ICON 1 that names them."""
    resources = [NewResource(RT_ICON, number, LANGUAGE, len(image.data), image.data)
                 for number, image in enumerate(images, 1)]
    group = icon_file.group_icon(images)
    resources.append(NewResource(RT_GROUP_ICON, GROUP_ICON_ID, LANGUAGE, len(group), group))
    return resources


def common_resources(stub, resources, branding):
    """The resources `resources` of the bare image `stub` (its own, not the payload's) as new
    resources, with `branding`'s icon and version block in place of the bare image's."""
    kept = []
    replaced = set()
    if branding is not None and branding.icon_images is not None:
        replaced |= {RT_ICON, RT_GROUP_ICON}
    if branding is not None and branding.changes_version:
        replaced.add(RT_VERSION)
    for resource in resources:
        if resource.type in replaced:
            continue
        kept.append(NewResource(resource.type, resource.name, resource.language, resource.size,
                                stub.read_rva(resource.rva, resource.size)))
    if RT_ICON in replaced:
        kept += icon_resources(branding.icon_images)
    if RT_VERSION in replaced:
        base = [read_version_block(stub.read_rva(r.rva, r.size))
                for r in resources if r.type == RT_VERSION]
        block = branding.version_info(VersionInfo.from_facts(base[0])).block()
        kept.append(NewResource(RT_VERSION, VERSION_ID, LANGUAGE, len(block), block))
    return kept


def add_branding_options(parser):
    """The branding options, shared by `pack` and the in-tree resource script."""
    group = parser.add_argument_group(
        "branding", "The vendor's icon and version block in place of the bootstrapper's own; "
        "what is not given stays as the bare image has it.")
    group.add_argument("--icon", metavar="FILE.ico",
                       help="icon file with any number of images (PNG images included)")
    group.add_argument("--file-version", metavar="A.B.C.D",
                       help="the fixed file version; also the FileVersion text unless given")
    group.add_argument("--product-version", metavar="A.B.C.D",
                       help="the fixed product version; also the ProductVersion text unless "
                       "given")
    group.add_argument("--version-string", metavar="KEY=VALUE", action="append",
                       help="a version text (CompanyName, FileDescription, ProductName, "
                       "LegalCopyright, ... or a key of your own); repeatable")
    group.add_argument("--version-info", metavar="FILE.json",
                       help='{"file_version": "A.B.C.D", "product_version": "A.B.C.D", '
                       '"strings": {"KEY": "VALUE", ...}}, every member optional; the options '
                       "above win over it")


def icon_facts(image, resources):
    """The first icon group (the one Explorer shows) as `inspect` tells it, or None: each image
    as the group names it, with the format of the image it names ("png", "bmp", or None for a
    missing image)."""
    groups = [r for r in resources if r.type == RT_GROUP_ICON]
    if not groups:
        return None
    entries = icon_file.read_group_icon(image.read_rva(groups[0].rva, groups[0].size))
    if entries is None:
        return {"group": groups[0].name, "images": None}
    icons = {r.name: r for r in resources if r.type == RT_ICON}
    for entry in entries:
        found = icons.get(entry["id"])
        data = image.read_rva(found.rva, min(found.size, 8)) if found else b""
        entry["format"] = (None if found is None else
                           "png" if data.startswith(icon_file.PNG_SIGNATURE) else "bmp")
    return {"group": groups[0].name, "images": entries}


def icon_problems(facts):
    if facts is None:
        return []
    if facts["images"] is None:
        return ["the icon group %s is damaged" % facts["group"]]
    return ["the icon group names icon %d, which the image does not carry" % entry["id"]
            for entry in facts["images"] if entry["format"] is None]
