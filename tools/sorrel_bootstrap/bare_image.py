"""What a bare bootstrapper image of this project must be before a payload goes onto it."""

from .payload_rules import PAYLOAD_TYPES
from .pe_image import DIRECTORY_BASE_RELOCATION, DIRECTORY_RESOURCE, DIRECTORY_SECURITY, \
    MACHINE_AMD64
from .resource_tree import RT_RCDATA, RT_VERSION, describe_key, read_resources
from .version_block import read_version_block

REQUIRED_FILE_ALIGNMENT = 4096
# The version block of every image this project builds says so.
OUR_VERSION_STRINGS = {"ProductName": "Sorrel", "FileDescription": "Sorrel installer bootstrapper"}


def is_payload_resource(resource):
    return resource.type in PAYLOAD_TYPES or resource.type == RT_RCDATA


def resource_section(image):
    """The section that holds the resource directory at its start, or None."""
    rva, _ = image.directory(DIRECTORY_RESOURCE)
    section = image.section_of_rva(rva) if rva else None
    return section if section is not None and section.virtual_address == rva else None


def common_resources(image):
    return [r for r in read_resources(image) if not is_payload_resource(r)]


def version_facts(image, resources):
    for resource in resources:
        if resource.type == RT_VERSION:
            return read_version_block(image.read_rva(resource.rva, resource.size))
    return None


def is_our_image(image, resources):
    facts = version_facts(image, resources)
    return facts is not None and all(facts["strings"].get(key) == value
                                     for key, value in OUR_VERSION_STRINGS.items())


def check_stub(image):
    """Refuses (ToolError) an image that a payload cannot be packed onto."""
    if image.directory(DIRECTORY_SECURITY)[0]:
        image.refuse("the image is signed; pack the unsigned bare image "
                     "(bootstrapper-bare.exe) and sign the result")
    trailing = image.size - image.end_of_sections
    if trailing > 0:
        image.refuse("the image has %d bytes after its last section; a bare image ends with its "
                     "last section" % trailing)
    if image.optional_header.file_alignment != REQUIRED_FILE_ALIGNMENT:
        image.refuse("the image's file alignment is %d; a bare image has %d"
                     % (image.optional_header.file_alignment, REQUIRED_FILE_ALIGNMENT))
    rsrc = resource_section(image)
    resources = read_resources(image) if rsrc is not None else []
    if image.file_header.machine != MACHINE_AMD64 or not is_our_image(image, resources):
        image.refuse("not a bootstrapper image of this project (no x64 image with the Sorrel "
                     "installer bootstrapper's version block)")
    behind = image.sections[image.sections.index(rsrc) + 1:]
    relocations_rva, _ = image.directory(DIRECTORY_BASE_RELOCATION)
    if any(not section.contains_rva(relocations_rva) for section in behind):
        image.refuse("not a bootstrapper image of this project (its resource section is "
                     "followed by more than the relocations)")
    for resource in resources:
        if is_payload_resource(resource):
            image.refuse("the image already carries a payload (resource %s %s); pack the bare "
                         "image (bootstrapper-bare.exe)" % (describe_key(resource.type),
                                                            describe_key(resource.name)))
