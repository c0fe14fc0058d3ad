"""What an image is and carries, as one record: the facts `inspect` prints (as JSON or as text)
and the problems `inspect` and `verify` report.

The record's shape is stable; FORMAT_VERSION changes when a key changes meaning or goes away.
Sizes are integers, hashes lower-case hex, absent things null.
"""

import hashlib
import unicodedata

from . import branding, embedded_setup, verification
from . import payload_rules as rules
from .bare_image import resource_section, version_facts
from .checksum import start_file_checksum
from .payload_rules import PAYLOAD_TYPES, ROLES, role_of
from .pe_image import DLL_CHARACTERISTICS_NAMES, MACHINE_AMD64, PIECE_BYTES, SUBSYSTEM_NAMES
from .resource_tree import RT_RCDATA, describe_key, read_resources, resource_order

FORMAT_VERSION = 1


def image_facts(image):
    header = image.optional_header
    dll_characteristics = [name for bit, name in sorted(DLL_CHARACTERISTICS_NAMES.items())
                           if header.dll_characteristics & bit]
    return {
        "machine": "x64" if image.file_header.machine == MACHINE_AMD64
                   else "0x%04X" % image.file_header.machine,
        "subsystem": SUBSYSTEM_NAMES.get(header.subsystem, str(header.subsystem)),
        "dll_characteristics": sorted(dll_characteristics),
        "dependent_load_flags": image.dependent_load_flags(),
        "guard_flags": image.guard_flags(),
        "file_alignment": header.file_alignment,
        "checksum": {"stored": header.checksum, "computed": None},
        "end_of_sections": image.end_of_sections,
    }


def stream_resource(image, resource, consume):
    offset = image.file_offset_of_rva(resource.rva, resource.size)
    remaining = resource.size
    image.file.seek(offset)
    while remaining:
        piece = image.file.read(min(PIECE_BYTES, remaining))
        if not piece:
            image.refuse("the file ends inside resource %s" % describe_key(resource.name))
        consume(piece)
        remaining -= len(piece)


def resource_sha256(image, resource):
    digest = hashlib.sha256()
    stream_resource(image, resource, digest.update)
    return digest.hexdigest()


def payload_items(resources):
    """{role: [resources]} of the payload types, and the resources of those types of no role."""
    items, strays = {role: [] for role in ROLES}, []
    for resource in resources:
        if resource.type in PAYLOAD_TYPES:
            role = role_of(resource.name)
            (items[role] if role else strays).append(resource)
    return items, strays


def payload_facts(image, resources, problems):
    items, strays = payload_items(resources)
    for stray in strays:
        problems.append("the resource %s %s under a payload type belongs to no role (its name "
                        "begins with neither 'sorrel' nor 'setup')"
                        % (stray.type, describe_key(stray.name)))
    facts = {}
    for role in ROLES:
        found = items[role]
        if not found:
            problems.append("no %s resource (a name beginning with '%s' under %s)"
                            % (role, rules.ROLE_PREFIXES[role], ", ".join(PAYLOAD_TYPES)))
            facts[role] = None
            continue
        if len(found) > 1:
            problems.append("%d %s resources; the bootstrapper takes exactly one"
                            % (len(found), role))
        resource = found[0]
        facts[role] = {
            "type": resource.type, "name": resource.name, "language": resource.language,
            "file_name": rules.file_name_in_work_directory(role, resource.type, resource.name),
            "size": resource.size, "sha256": resource_sha256(image, resource)}
        if role == "setup":
            read = embedded_setup.resource_reader(image, resource)
            facts[role]["signature_present"] = embedded_setup.setup_signature_present(
                read, resource.size, resource.type)
            facts[role]["requested_level"] = embedded_setup.setup_requested_level(
                read, resource.size, resource.type)
        problems.extend(rules.name_errors(role, resource.name, resource.type))
        problems.extend(content_problems(image, role, resource))
    return facts


def content_problems(image, role, resource):
    label = "%s resource %s" % (role, resource.name)
    if resource.size == 0:
        return ["%s is empty; the bootstrapper would find no %s in it" % (label, role)]
    if role != "setup":
        return []

    def read(offset, count):  # inside the resource only
        count = max(0, min(count, resource.size - offset))
        return image.read_rva(resource.rva + offset, count) if count else b""

    return rules.setup_content_errors(label, resource.type, read, resource.size)


def rcdata_resource(resources, resource_id):
    for resource in resources:
        if resource.type == RT_RCDATA and resource.name == resource_id:
            return resource
    return None


def previous_version_resource(resources):
    return rcdata_resource(resources, rules.PREVIOUS_VERSION_ID)


def embedded_text(image, resource):
    """An embedded text (the previous version, the product key), or None when it is not UTF-16
    text with one terminator."""
    data = image.read_rva(resource.rva, resource.size)
    if len(data) < 2 or len(data) % 2 or data[-2:] != b"\0\0":
        return None
    text = data[:-2].decode("utf-16-le", "surrogatepass")
    return None if "\0" in text else text


def previous_version_facts(image, resources, setup_type, problems):
    resource = previous_version_resource(resources)
    if resource is None:
        return None
    text = embedded_text(image, resource)
    if text is None:
        problems.append("RCDATA 1 (the previous version) is not UTF-16 text with one terminator")
        return None
    problems.extend(rules.previous_version_errors(text, setup_type))
    return text


def product_key_facts(image, resources, problems):
    """The key the image names for the previous version's setup, or None when it names none
    (the bootstrapper then looks in rules.DEFAULT_PRODUCT_KEY)."""
    resource = rcdata_resource(resources, rules.PRODUCT_KEY_ID)
    if resource is None:
        return None
    text = embedded_text(image, resource)
    if text is None:
        problems.append("RCDATA 2 (the product key) is not UTF-16 text with one terminator; a "
                        "patching run ends with 110")
        return None
    problems.extend(rules.product_key_errors(text))
    return text


def order_problems(resources):
    """Each table's entries must be in ascending order, each key once: Windows looks a
    resource up by binary search."""
    keys = [resource_order(resource) for resource in resources]
    if any(first >= second for first, second in zip(keys, keys[1:])):
        return ["the resource directory's entries are out of order or repeated: Windows looks "
                "resources up by binary search and may not find them"]
    return []


def inspect(image):
    """The record of `image` (a PeImage), with its "problems" list."""
    problems = []
    resources = read_resources(image) if resource_section(image) is not None else []
    problems.extend(order_problems(resources))
    # The checksum is summed by worker processes while the payload is hashed here.
    summing = start_file_checksum(image.file, image.checksum_offset)
    try:
        facts = {"format_version": FORMAT_VERSION, "file_size": image.size,
                 "image": image_facts(image)}
        facts["payload"] = payload_facts(image, resources, problems)
        checksum = facts["image"]["checksum"]
        checksum["computed"] = summing.value()
    except BaseException:
        summing.close()
        raise
    if checksum["stored"] != checksum["computed"]:
        problems.append("the stored checksum 0x%08X is not the image's checksum 0x%08X"
                        % (checksum["stored"], checksum["computed"]))
    setup = facts["payload"]["setup"]
    facts["previous_version"] = previous_version_facts(image, resources,
                                                       setup["type"] if setup else None, problems)
    facts["product_key"] = product_key_facts(image, resources, problems)
    facts["version"] = version_facts(image, resources)
    facts["icon"] = branding.icon_facts(image, resources)
    problems.extend(branding.icon_problems(facts["icon"]))
    facts["signature"] = verification.signature_facts(image, problems)
    end = (image.size - facts["signature"]["bytes_after_certificate_table"]
           if facts["signature"]["present"] else image.size)
    if not facts["signature"]["present"] and end > image.end_of_sections:
        problems.append("%d bytes follow the last section; nothing of the image covers them"
                        % (end - image.end_of_sections))
    facts["problems"] = problems
    facts["warnings"] = warnings(facts)
    return facts


def warnings(facts):
    """What a sound image may still lack: a signed image whose setup carries no signature of
    its own (setup runs from disk, and AppLocker and WDAC judge it by itself); a setup that
    Windows starts only from an elevated bootstrapper."""
    setup = facts["payload"]["setup"]
    found = []
    if facts["signature"]["present"] and setup and setup["signature_present"] is False:
        found.append("the setup inside (%s) is not signed: Windows judges setup by its own "
                     "signature when it runs from the work directory (AppLocker, WDAC, "
                     "SmartScreen)" % setup["file_name"])
    elevation = embedded_setup.elevation_warning(setup["requested_level"]) if setup else None
    if elevation:
        found.append(elevation)
    return found


# Characters of an image's texts that the text form never writes as they are: controls (C0, DEL
# and C1, among them the terminal's escape sequences) and format characters (among them the
# bidirectional overrides and isolates, which reorder what a terminal shows after them).
ESCAPED_CATEGORIES = ("Cc", "Cf")


def escaped(character):
    code = ord(character)
    if code <= 0xFF:
        return "\\x%02x" % code
    return ("\\u%04x" if code <= 0xFFFF else "\\U%08x") % code


def shown(text):
    """The text as the text form writes it: each line of the record stays one line on a
    terminal and shows what the image holds, every control and format character escaped."""
    return "".join(escaped(character) if unicodedata.category(character) in ESCAPED_CATEGORIES
                   else character for character in text)


def human_form(facts, indent=""):
    """The record as indented "key: value" lines, in the JSON form's key order. Keys, values and
    list items may be the image's own texts (version string names, problems naming a
    resource), so every text is shown()."""
    lines = []
    for key in sorted(facts):
        value = facts[key]
        name = shown(key)
        if isinstance(value, dict):
            lines.append("%s%s:" % (indent, name))
            lines.extend(human_form(value, indent + "  "))
        elif isinstance(value, list):
            lines.append("%s%s:%s" % (indent, name, "" if value else " none"))
            lines.extend("%s  - %s" % (indent, ", ".join("%s %s" % (shown(item_key),
                                                                    shown(str(item[item_key])))
                                                         for item_key in sorted(item))
                                        if isinstance(item, dict) else shown(str(item)))
                         for item in value)
        else:
            if isinstance(value, int) and not isinstance(value, bool) and key in (
                    "stored", "computed", "guard_flags", "dependent_load_flags"):
                value = "0x%X" % value
            if isinstance(value, bool):
                value = "yes" if value else "no"
            if isinstance(value, str):
                value = shown(value)
            lines.append("%s%s: %s" % (indent, name, "none" if value is None else value))
    return lines
