"""Checks a bootstrapper payload and writes the resource script that embeds it.

The rules themselves are those of payload_rules, which sorrel-bootstrap checks too, so that a
payload the bootstrapper would reject in the field is refused when it is built instead:

  defaults  the payload defaults (names, types) and the payload types, as CMake set() commands.
  check     the rules on texts alone (resource names, resource types, the previous-version
            text, the product key); CMake runs it at configure time. Prints the names as the resource compiler
            stores them (upper case), one "role=NAME" line each.
  generate  the same rules, then the rules on the files (present, not empty, small enough, and
            the content rule of the setup's form in PAYLOAD_FORMS), then writes the resource
            script.

The previous-version text is passed in a UTF-8 file (--previous-version-file), so that no
character of it is changed on its way through CMake and the command line. The product key
(--product-key), a registry key path, is passed as it is.

Exit status 0 on success; 1 with one "error: ..." line per broken rule on standard error.
"""

import argparse
import os
import sys

from . import payload_rules as rules
from .rc_script import rc_wide_string, script_path_errors


def resource_script(archive_name, archive_type, archive, setup_name, setup_type, setup,
                    previous_version, product_key=None):
    lines = [
        "// Payload resources of one bootstrapper, written by make_payload_rc.py.",
        "LANGUAGE 0x09, 0x01",
        '%s %s "%s"' % (archive_name, archive_type, archive),
        '%s %s "%s"' % (setup_name, setup_type, setup),
    ]
    if previous_version is not None:
        # The previous version as UTF-16 text with one 0 unit as its terminator.
        lines.append('%d RCDATA { L"%s", 0 }' % (rules.PREVIOUS_VERSION_ID,
                                                 rc_wide_string(previous_version)))
    if product_key is not None:
        # The product key the same way.
        lines.append('%d RCDATA { L"%s", 0 }' % (rules.PRODUCT_KEY_ID, rc_wide_string(product_key)))
    return "\n".join(lines) + "\n"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=("defaults", "check", "generate"))
    parser.add_argument("--archive-name")
    parser.add_argument("--archive-type")
    parser.add_argument("--setup-name")
    parser.add_argument("--setup-type")
    parser.add_argument("--previous-version-file")
    parser.add_argument("--product-key")
    parser.add_argument("--archive", help="generate: the archive file")
    parser.add_argument("--setup", help="generate: the setup file")
    parser.add_argument("--output", help="generate: the resource script to write")
    parser.add_argument("--label", help="what the messages are about, e.g. the target")
    arguments = parser.parse_args(argv)
    if arguments.mode != "defaults" and None in (arguments.archive_name, arguments.archive_type,
                                                 arguments.setup_name, arguments.setup_type):
        parser.error("%s needs --archive-name, --archive-type, --setup-name and --setup-type"
                     % arguments.mode)
    if arguments.mode == "generate" and not (arguments.archive and arguments.setup
                                             and arguments.output):
        parser.error("generate needs --archive, --setup and --output")
    return arguments


def cmake_defaults():
    """The defaults, the payload types and the rules' own files as CMake set() commands."""
    lines = []
    for key, value in rules.DEFAULTS.items():
        lines.append('set(BOOTSTRAP_DEFAULT_%s "%s" CACHE INTERNAL "Payload default")'
                     % (key.upper(), value))
    lines.append('set(BOOTSTRAP_PAYLOAD_TYPES "%s" CACHE INTERNAL "Payload resource types")'
                 % ";".join(rules.PAYLOAD_TYPES))
    # The files of the rules, which a payload step depends on.
    sources = [os.path.abspath(module.__file__).replace("\\", "/")
               for module in (rules, sys.modules[__name__])]
    lines.append('set(BOOTSTRAP_PAYLOAD_RULES "%s" CACHE INTERNAL "Payload rule files")'
                 % ";".join(sources))
    return "\n".join(lines) + "\n"


def main(argv):
    arguments = parse_arguments(argv)
    if arguments.mode == "defaults":
        sys.stdout.write(cmake_defaults())
        return 0
    previous_version = rules.read_previous_version(arguments.previous_version_file)
    errors = rules.text_errors(arguments, previous_version)
    if arguments.mode == "generate":
        for role, path, resource_type in (("archive", arguments.archive, arguments.archive_type),
                                          ("setup", arguments.setup, arguments.setup_type)):
            errors += (script_path_errors(role, path)
                       or rules.file_errors(role, path, resource_type))
    if errors:
        prefix = "error: " + (arguments.label + ": " if arguments.label else "")
        for error in errors:
            print(prefix + error, file=sys.stderr)
        return 1
    archive_name = rules.ascii_upper(arguments.archive_name)
    setup_name = rules.ascii_upper(arguments.setup_name)
    if arguments.mode == "check":
        print("archive=" + archive_name)
        print("setup=" + setup_name)
        return 0
    script = resource_script(archive_name, arguments.archive_type, arguments.archive, setup_name,
                             arguments.setup_type, arguments.setup, previous_version,
                             arguments.product_key)
    # UTF-8 (the compiler is told so); a path that is not UTF-8 keeps its bytes.
    with open(arguments.output, "wb") as output:
        output.write(script.encode("utf-8", "surrogateescape"))
    return 0

