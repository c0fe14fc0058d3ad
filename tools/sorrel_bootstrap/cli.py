"""The sorrel-bootstrap command line: one function per subcommand, each giving an exit code.

Exit codes: 0 done; 1 problems found (inspect, verify); 2 a usage error or a bad input, told in
one line per broken rule on standard error, naming the file and the rule.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import unicodedata

from . import __version__
from . import (authenticode, branding, embedded_setup, exit_codes, inspection, output_file,
               packing, signing, verification, winget_manifest)
from . import payload_rules as rules
from .errors import ToolError
from .pe_image import DIRECTORY_SECURITY, PeImage
from .resource_tree import read_resources

PROGRAM = "sorrel-bootstrap"
EXIT_DONE, EXIT_PROBLEMS, EXIT_BAD_INPUT = 0, 1, 2
# The defaults of bootstrap_add_installer().
DEFAULT_ARCHIVE_NAME = rules.DEFAULTS["archive_name"]
DEFAULT_ARCHIVE_TYPE = rules.DEFAULTS["archive_type"]
DEFAULT_SETUP_NAME = rules.DEFAULTS["setup_name"]
DEFAULT_SETUP_TYPE = rules.DEFAULTS["setup_type"]
PAYLOAD_TYPES = "|".join(rules.PAYLOAD_TYPES)
# The bare image of an installed wheel (package data beside the modules), or of an installed kit
# (share/sorrel-bootstrap/ beside the bin/ of the tool).
WHEEL_STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bootstrapper-bare.exe")
KIT_STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share",
                        "sorrel-bootstrap", "bootstrapper-bare.exe")


def command_pack(arguments):
    request = signing.SigningRequest(arguments)
    stub_path = arguments.stub or os.path.normpath(
        WHEEL_STUB if os.path.isfile(WHEEL_STUB) else KIT_STUB)
    output_file.refuse_inputs_as_output(arguments.output, [
        ("bare image", stub_path), ("archive", arguments.archive), ("setup", arguments.setup),
        ("previous-version file", arguments.previous_version_file), ("icon", arguments.icon),
        ("version file", arguments.version_info)] + signing_inputs(request))
    if arguments.previous_version_file:
        arguments.previous_version = read_previous_version_file(arguments.previous_version_file)
    if not arguments.stub and not os.path.isfile(stub_path):
        raise ToolError(stub_path, "no --stub given and the kit's bare image is not there")
    if not os.path.isfile(stub_path):
        raise ToolError(stub_path, "the bare image does not exist or is not a regular file")
    if (rules.payload_form(arguments.setup_type, "setup").patch
            and arguments.previous_version is None):
        warn("the \"%s\" setup is a patch, but no previous version is embedded: the bootstrapper "
             "then runs the setup of whatever version is installed to apply it"
             % arguments.setup_type)
    elevation = embedded_setup.elevation_warning(setup_file_level(arguments))
    if elevation:
        warn(elevation)
    arguments.branding = branding.Branding.from_arguments(arguments)
    with PeImage(stub_path) as stub:
        packed = packing.pack_to_temporary(stub, arguments, arguments.output)
    for note in stored_name_notes(arguments):  # the names have passed the payload rules
        print("%s: note: %s" % (PROGRAM, note), file=sys.stderr)
    publish_signed_or_not(request, packed, arguments.output)
    return EXIT_DONE


def setup_file_level(arguments):
    """The execution level the setup file requests, as inspect reads it from a packed image."""
    size = os.path.getsize(arguments.setup)
    with open(arguments.setup, "rb") as setup:
        return embedded_setup.setup_requested_level(embedded_setup.file_reader(setup, size), size,
                                                    arguments.setup_type)


def stored_name_notes(arguments):
    """A note for each payload name that is stored otherwise than given (resource names are
    stored in upper case, as rc.exe and llvm-rc store them), as the build prints it."""
    notes = []
    for role in ("archive", "setup"):
        given, kind = getattr(arguments, role + "_name"), getattr(arguments, role + "_type")
        stored = rules.ascii_upper(given)
        if given != stored:
            written = rules.file_name_in_work_directory(role, kind, stored)
            notes.append("the %s resource '%s' is stored as '%s', and written in the work "
                         "directory as '%s'" % (role, given, stored, written))
    return notes


def warn(text):
    print("%s: warning: %s" % (PROGRAM, text), file=sys.stderr)


def signing_inputs(request):
    return [("certificate", request.cert), ("key", request.key), ("PKCS#12 file", request.pkcs12),
            ("password file", request.password_file)]


def read_previous_version_file(path):
    """The previous version from a user's UTF-8 file, as editors and shells write one: without
    one leading byte-order mark (Notepad, PowerShell 5) and one line end, LF or CRLF (echo,
    PowerShell's Set-Content)."""
    if not os.path.isfile(path):
        raise ToolError(path, "the previous-version file does not exist or is not a regular file")
    text = rules.read_previous_version(path, strip_byte_order_mark=True)
    for line_end in ("\r\n", "\n"):
        if text.endswith(line_end):
            text = text[:-len(line_end)]
            break
    if not text:
        raise ToolError(path, "the previous-version file is empty; give the installed version's "
                        "text, or --previous-version \"\" for an empty one")
    if is_space(text[0]) or is_space(text[-1]):
        raise ToolError(path, "the previous-version text '%s' begins or ends with a space, which "
                        "the installed version's text would not have; remove it" % text)
    return text


def is_space(character):
    """A space of any kind (U+0020, U+00A0, U+3000, ...); control characters, tabs and line ends
    among them, are the payload rules' to refuse."""
    return character.isspace() and unicodedata.category(character) != "Cc"


def publish_signed_or_not(request, finished, output):
    """Signs `finished` (a temporary file) when asked and renames the result to `output`."""
    folder = None
    try:
        if request.wanted:
            folder = private_folder_beside(output)
            # The signer opens its input by name: in the private folder no one else can put
            # another file under that name.
            finished.move_into(folder)
            finished.file.close()
            try:
                signed = signing.sign_file(request, finished.path, folder,
                                           signing.signer_file_name(output))
            except ToolError as error:
                # Told of the output, unless a signing file is at fault: the temporary files
                # are gone.
                if error.path is None or error.path.startswith(folder):
                    raise ToolError(output, error.rule) from None
                raise
            output_file.discard(finished)
            finished = signed
            for note in request.notes():
                print("%s: note: %s" % (PROGRAM, note), file=sys.stderr)
        output_file.publish(finished, output)
    except BaseException:
        output_file.discard(finished)
        raise
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def private_folder_beside(output):
    """A new folder beside the output that only this user can enter: the signer creates its
    output file in it (osslsigncode overwrites no file), and no other user can put a file of
    theirs under that name first."""
    return tempfile.mkdtemp(prefix="." + os.path.basename(output) + ".", suffix=".signing",
                            dir=os.path.dirname(os.path.abspath(output)))


def command_sign(arguments):
    request = signing.SigningRequest(arguments)
    if not request.wanted:
        raise ToolError(None, "sign needs --sign-pkcs12, --sign-cert with --sign-key, or "
                        "--sign-command")
    # The one output allowed to be an input: IN itself, signed in place (replaced only once the
    # signed image is checked).
    output_file.refuse_inputs_as_output(arguments.output, signing_inputs(request))
    with PeImage(arguments.image, pe32_allowed=True) as image:
        if image.directory(DIRECTORY_SECURITY)[0]:
            image.refuse("the image is signed already; sign the unsigned image")
        size = image.size
    # The certificate table begins on an 8-byte boundary, and what pads the file up to it is
    # part of the signed image: the padding is added here, as every Authenticode signer adds
    # it, so the image given to the signer is the one it signs.
    padding = -size % authenticode.CERTIFICATE_ALIGNMENT
    copy = output_file.write_beside(
        arguments.output, lambda output: copy_file(arguments.image, output.file, size, padding))
    if padding:
        print("%s: note: %d zero bytes were added to the end of the image (data after its last "
              "section), so that the signature begins on an 8-byte boundary"
              % (PROGRAM, padding), file=sys.stderr)
    publish_signed_or_not(request, copy, arguments.output)
    return EXIT_DONE


def copy_file(path, output, size, padding=0):
    """Copies the file of `size` bytes, then `padding` zero bytes. The size is checked once the
    bytes are copied: a file that grew meanwhile is not the one copied."""
    with open(path, "rb") as source:
        if (packing.copy_range(source, output, size) != size
                or os.fstat(source.fileno()).st_size != size):
            raise ToolError(path, "the file changed its size while it was copied")
    output.write(b"\0" * padding)


def command_inspect(arguments):
    with PeImage(arguments.image) as image:
        facts = inspection.inspect(image)
    if arguments.json:
        print(json.dumps(facts, indent=2, sort_keys=True))
    else:
        print("\n".join(inspection.human_form(facts)))
    return EXIT_PROBLEMS if facts["problems"] else EXIT_DONE


def command_extract(arguments):
    output_file.refuse_inputs_as_output(arguments.output, [("image", arguments.image)])
    with PeImage(arguments.image) as image:
        resources = read_resources(image)
        if arguments.previous_version:
            resource = inspection.previous_version_resource(resources)
            text = inspection.embedded_text(image, resource) if resource else None
            if text is None:
                image.refuse("the image carries no previous-version text (RCDATA 1)")
            data = text.encode("utf-8", "surrogatepass")

            def write(consume):
                consume(data)
        else:
            role = "archive" if arguments.archive else "setup"
            items, _ = inspection.payload_items(resources)
            if len(items[role]) != 1:
                image.refuse("the image carries %d %s resources; extract needs exactly one"
                             % (len(items[role]), role))

            def write(consume):
                inspection.stream_resource(image, items[role][0], consume)
        if arguments.output == output_file.STANDARD_OUTPUT:
            output_file.write_to_standard_output(write)
            return EXIT_DONE
        if output_file.is_written_through(arguments.output):
            output_file.write_through(arguments.output, write)
            return EXIT_DONE
        finished = output_file.write_beside(arguments.output,
                                            lambda output: write(output.file.write))
    output_file.publish(finished, arguments.output, program=False)
    return EXIT_DONE


def command_verify(arguments):
    try:
        with PeImage(arguments.image) as image:
            facts = inspection.inspect(image)
    except ToolError as error:
        if error.path != arguments.image:
            raise
        # A cut or damaged image is not verified: that is verify's answer, not a usage error.
        facts = None
        verdict = verification.Verdict.of_unreadable_image(error.rule)
    if facts is not None:
        expected = None
        if arguments.expect_subject is not None or arguments.expect_fingerprint is not None:
            expected = verification.ExpectedSigner(arguments.expect_subject,
                                                   arguments.expect_fingerprint)
        verdict = verification.judge(arguments.image, facts, arguments.archive, arguments.setup,
                                     arguments.ca_file, arguments.payload_only, expected)
    # A problem may quote the image's own texts (a resource's name): shown as inspect shows them.
    for problem in verdict.problems:
        print("%s: %s" % (arguments.image, inspection.shown(problem)))
    for warning in facts["warnings"] if facts else ():
        print("%s: warning: %s" % (arguments.image, inspection.shown(warning)))
    print("%s: %s" % (arguments.image, verdict.summary()))
    return EXIT_PROBLEMS if verdict.problems else EXIT_DONE


def command_exit_codes(arguments):
    sys.stdout.write(exit_codes.render(arguments.format))
    return EXIT_DONE


def add_signing_options(parser):
    group = parser.add_argument_group(
        "signing", "Authenticode with SHA-256 through osslsigncode, or through a signer command. "
        "Passwords only ever come from a file.")
    group.add_argument("--sign-pkcs12", metavar="FILE", help="certificate and key, PKCS#12")
    group.add_argument("--sign-cert", metavar="FILE", help="certificate (chain), PEM or DER")
    group.add_argument("--sign-key", metavar="FILE", help="private key for --sign-cert")
    group.add_argument("--sign-password-file", metavar="FILE",
                       help="file whose first line is the key's or the PKCS#12 file's password")
    group.add_argument("--sign-time", metavar="UNIX",
                       help="signing time in seconds since 1970 (default: SOURCE_DATE_EPOCH when "
                       "set); with an RSA key and a fixed time two signings give the same bytes")
    group.add_argument("--timestamp-url", metavar="URL",
                       help="RFC 3161 time-stamp server; the result is then not reproducible")
    group.add_argument("--sign-command", metavar="TEMPLATE",
                       help="signer to run instead, e.g. 'signtool-wrapper {in} {out}': split "
                       "into arguments like a shell would, run without a shell; {in} and {out} "
                       "must be whole arguments and are replaced by the paths")


def fingerprint(text):
    """The argparse type of --expect-fingerprint: 40 or 64 hex digits."""
    digits = verification.fingerprint_digits(text)
    if len(digits) not in (40, 64) or any(c not in "0123456789abcdef" for c in digits):
        raise argparse.ArgumentTypeError("'%s' is not a SHA-256 fingerprint (64 hex digits) or "
                                         "a SHA-1 thumbprint (40)" % text)
    return text


def parser():
    top = argparse.ArgumentParser(
        prog=PROGRAM, description="Packs, signs, inspects and verifies Sorrel installer "
        "bootstrappers, without a compiler or the cross tool chain. Exit codes: 0 done, 1 "
        "problems found (inspect, verify), 2 usage error or bad input.")
    top.add_argument("--version", action="version", version="%s %s" % (PROGRAM, __version__))
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)

    pack = commands.add_parser("pack", help="add a payload to the bare image",
                               description="Adds the payload to the bare image by writing a new "
                               "resource section; the result is byte-identical to what "
                               "bootstrap_add_installer() links for the same payload.")
    pack.add_argument("--stub", metavar="BARE.exe",
                      help="the bare image (default: the wheel's or the kit's "
                      "bootstrapper-bare.exe)")
    pack.add_argument("--archive", metavar="FILE", required=True)
    pack.add_argument("--archive-name", metavar="N", default=DEFAULT_ARCHIVE_NAME,
                      help="resource name, begins with 'sorrel' (default %(default)s)")
    pack.add_argument("--archive-type", metavar=PAYLOAD_TYPES, default=DEFAULT_ARCHIVE_TYPE,
                      help=rules.forms_of("archive") + " (default %(default)s)")
    pack.add_argument("--setup", metavar="FILE", required=True)
    pack.add_argument("--setup-name", metavar="N", default=DEFAULT_SETUP_NAME,
                      help="resource name, begins with 'setup' (default %(default)s)")
    pack.add_argument("--setup-type", metavar=PAYLOAD_TYPES, default=DEFAULT_SETUP_TYPE,
                      help=rules.forms_of("setup") + " (default %(default)s)")
    previous = pack.add_mutually_exclusive_group()
    previous.add_argument("--previous-version", metavar="TEXT",
                          help="installed version the payload builds on (RCDATA 1)")
    previous.add_argument("--previous-version-file", metavar="FILE",
                          help="the same text, read from a UTF-8 file")
    pack.add_argument("--product-key", metavar="KEY",
                      help="the key below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER (32-bit view) "
                      "where the installed previous version registers its UninstallString, for "
                      "a patch setup (RCDATA 2; default %s)" % rules.DEFAULT_PRODUCT_KEY)
    pack.add_argument("-o", "--output", metavar="OUT.exe", required=True,
                      type=output_file.output_name)
    branding.add_branding_options(pack)
    add_signing_options(pack)
    pack.set_defaults(run=command_pack)

    sign = commands.add_parser("sign", help="sign an image",
                               description="Signs an unsigned image and checks the result before "
                               "it is renamed to OUT.")
    sign.add_argument("image", metavar="IN")
    sign.add_argument("-o", "--output", metavar="OUT", required=True,
                      type=output_file.output_name)
    add_signing_options(sign)
    sign.set_defaults(run=command_sign)

    inspect = commands.add_parser("inspect", help="show what an image is and carries",
                                  description="Image facts, payload, previous version, version "
                                  "block, signature and problems (exit 1 when there are any).")
    inspect.add_argument("image", metavar="IMAGE")
    inspect.add_argument("--json", action="store_true",
                         help="the record as JSON (sorted keys, format_version)")
    inspect.set_defaults(run=command_inspect)

    extract = commands.add_parser("extract", help="write an embedded payload file",
                                  description="Writes the archive or setup byte for byte, or "
                                  "the previous-version text as UTF-8.")
    extract.add_argument("image", metavar="IMAGE")
    what = extract.add_mutually_exclusive_group(required=True)
    what.add_argument("--archive", action="store_true")
    what.add_argument("--setup", action="store_true")
    what.add_argument("--previous-version", action="store_true")
    extract.add_argument("-o", "--output", metavar="FILE", required=True,
                         type=output_file.output_name,
                         help="the file to write; - for standard output")
    extract.set_defaults(run=command_extract)

    verify = commands.add_parser("verify", help="check payload rules, files and signature",
                                 description="Exit 0 only when: the payload rules hold, the "
                                 "embedded files equal the given ones, the image is signed (or "
                                 "--payload-only), the signed digest is the image's own, the "
                                 "signer's signature holds and, with --ca-file, the certificate "
                                 "chain holds. The last line says what was and was not checked.")
    verify.add_argument("image", metavar="IMAGE")
    verify.add_argument("--archive", metavar="FILE")
    verify.add_argument("--setup", metavar="FILE")
    verify.add_argument("--ca-file", metavar="PEM",
                        help="trusted certificates: the signer's certificate chain must lead to "
                        "one of them (checked by osslsigncode, which must then be installed)")
    verify.add_argument("--payload-only", action="store_true",
                        help="check the payload alone: an unsigned image is then no problem "
                        "(a signature that is there is still checked)")
    verify.add_argument("--expect-subject", metavar="TEXT",
                        help="the signer's certificate subject as inspect shows it, e.g. "
                        "'CN=Acme Inc., O=Acme\\, Inc., C=US' (a comma in a value escaped)")
    verify.add_argument("--expect-fingerprint", metavar="HEX", type=fingerprint,
                        help="the signer's certificate's SHA-256 fingerprint or SHA-1 "
                        "thumbprint (colons and spaces allowed)")
    verify.set_defaults(run=command_verify)

    codes = commands.add_parser("exit-codes", help="the bootstrapper's exit codes",
                                description="The bootstrapper's exit codes in the forms "
                                "deployment tools take.")
    codes.add_argument("--format", choices=exit_codes.FORMATS, default="markdown")
    codes.set_defaults(run=command_exit_codes)
    winget_manifest.add_manifest_command(commands)
    return top


def main(argv=None):
    """Runs one command; gives its exit code. Ctrl+C and SIGTERM end it with 130 and 143
    after the cleanup, without a traceback."""
    try:
        output_file.take_termination_like_interrupts()
        # Texts from an image (names, the previous version) need not fit the console's or the
        # locale's encoding (a redirected output on Windows): such characters are written
        # escaped.
        if hasattr(sys.stdout, "reconfigure"):
            sys.stdout.reconfigure(errors="backslashreplace")
        arguments = parser().parse_args(winget_manifest.with_negative_codes_joined(
            sys.argv[1:] if argv is None else argv))
        return arguments.run(arguments)
    except ToolError as error:
        for line in str(error.rule).splitlines():
            where = "%s: " % error.path if error.path else ""
            print("%s: error: %s%s" % (PROGRAM, where, line), file=sys.stderr)
        return EXIT_BAD_INPUT
    except OSError as error:
        error = output_file.os_error_of(None, error)
        where = "%s: " % error.path if error.path else ""
        print("%s: error: %s%s" % (PROGRAM, where, error.rule), file=sys.stderr)
        return EXIT_BAD_INPUT
    except KeyboardInterrupt as interrupt:
        return interrupted(interrupt)


def interrupted(interrupt):
    """Tells of Ctrl+C or SIGTERM in one line; gives the exit code of that signal."""
    terminated = isinstance(interrupt, output_file.Terminated)
    print("%s: %s; nothing was written under the output name"
          % (PROGRAM, "terminated" if terminated else "interrupted"), file=sys.stderr)
    return output_file.EXIT_TERMINATED if terminated else output_file.EXIT_INTERRUPTED
