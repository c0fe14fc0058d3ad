#!/usr/bin/env python3
"""Writes the resource script of a branded bootstrapper: the manifest, the vendor's icon (or the
bootstrapper's own) and a version block with the vendor's versions and texts, for llvm-rc.

It takes sorrel-bootstrap pack's branding options and reads and checks them with the tool's own
code, so a link of this script and the tool's pack give the same bytes and refuse the same input.
What is not given stays as resources/bootstrapper.rc has it.

usage: make_branding_rc.py [--icon FILE.ico] [--file-version A.B.C.D] [--product-version A.B.C.D]
           [--version-string KEY=VALUE ...] [--version-info FILE.json]
           --manifest FILE --default-icon FILE.ico --bootstrapper-version X.Y.Z --output FILE.rc

Exit status 0 on success; 1 with one "error: ..." line per broken rule on standard error.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from sorrel_bootstrap.branding import Branding, add_branding_options  # noqa: E402
from sorrel_bootstrap.errors import ToolError  # noqa: E402
from sorrel_bootstrap.rc_script import script_path_errors  # noqa: E402
from sorrel_bootstrap.version_builder import VersionInfo, version_resource_script  # noqa: E402

# The texts of resources/bootstrapper.rc's version block (with the bootstrapper's version).
BOOTSTRAPPER_STRINGS = (("CompanyName", "Larkspur"),
                        ("FileDescription", "Sorrel installer bootstrapper"),
                        ("FileVersion", None), ("InternalName", "bootstrapper"),
                        ("ProductName", "Sorrel"), ("ProductVersion", None))


def bootstrapper_version_info(version):
    numbers = tuple(int(part) for part in version.split(".")) + (0,)
    strings = [(key, version if text is None else text) for key, text in BOOTSTRAPPER_STRINGS]
    return VersionInfo(numbers[:4], numbers[:4], strings)


def script_path(role, path):
    """The path as a resource script names it; llvm-rc's quoted names take no escape."""
    path = os.path.abspath(path)
    errors = script_path_errors(role, path)
    if errors:
        raise ToolError(None, errors[0])
    return path


def resource_script(arguments):
    branding = Branding.from_arguments(arguments)
    info = branding.version_info(bootstrapper_version_info(arguments.bootstrapper_version))
    info.block()  # refuses texts that do not fit a version block
    return "\n".join([
        "// The manifest, icon and version block of one branded bootstrapper, written by "
        "make_branding_rc.py.",
        "LANGUAGE 0x09, 0x01",
        '1 24 "%s"' % script_path("manifest", arguments.manifest),
        '1 ICON "%s"' % script_path("icon", arguments.icon or arguments.default_icon),
        version_resource_script(info)])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_branding_options(parser)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--default-icon", required=True)
    parser.add_argument("--bootstrapper-version", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--label", help="what the messages are about, e.g. the target")
    arguments = parser.parse_args(argv)
    try:
        script = resource_script(arguments)
    except ToolError as error:
        prefix = "error: " + (arguments.label + ": " if arguments.label else "")
        print(prefix + str(error), file=sys.stderr)
        return 1
    with open(arguments.output, "w", encoding="utf-8") as output:
        output.write(script)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
