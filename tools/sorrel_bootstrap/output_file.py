"""Writing an output file so that nothing appears under its name before it is complete.

Every command that writes (pack, sign, extract) refuses an output that is one of its inputs,
writes into a temporary file beside the output through the one handle that created it, and
renames that file into place only when it is complete and checked. A failure, Ctrl+C or
SIGTERM removes the temporary file; the output name keeps whatever it held before.
"""

import argparse
import os
import signal
import stat
import sys
import tempfile

from .errors import ToolError

TEMPORARY_SUFFIX = ".partial"
EXIT_INTERRUPTED = 128 + signal.SIGINT
EXIT_TERMINATED = 128 + signal.SIGTERM
STANDARD_OUTPUT = "-"


class Terminated(KeyboardInterrupt):
    """SIGTERM, taken like Ctrl+C: every cleanup that runs for one runs for the other."""


def _raise_terminated(signal_number, frame):
    raise Terminated()


def take_termination_like_interrupts():
    """From here on SIGTERM raises Terminated in the main thread (a CI cancel sends SIGTERM)."""
    if hasattr(signal, "SIGTERM"):
        signal.signal(signal.SIGTERM, _raise_terminated)


def file_identity(status):
    return (status.st_dev, status.st_ino)


def refuse_inputs_as_output(output_path, inputs, program="sorrel-bootstrap"):
    """Refuses (ToolError) an output that is the same file as one of `inputs`, a list of
    (what, path): by any spelling, through a symbolic link or a hard link, the files are
    compared, not their names. An output that does not exist yet is no input."""
    if output_path == STANDARD_OUTPUT:
        return
    try:
        output = os.stat(output_path)
    except OSError:
        return
    for what, path in inputs:
        if not path:
            continue
        try:
            same = file_identity(os.stat(path)) == file_identity(output)
        except OSError:
            continue
        if same:
            raise ToolError(output_path, "the output is the %s (%s); writing it would replace "
                            "that input, so give another output file" % (what, path))


def output_name(text):
    """The argparse type of an output option: an empty name names no file."""
    if not text:
        raise argparse.ArgumentTypeError("an empty name; give the file to write")
    return text


# What stands under an output name that is neither a file nor a folder, by its stat mode.
SPECIAL_FILE_KINDS = ((stat.S_ISCHR, "a character device"), (stat.S_ISFIFO, "a FIFO"),
                      (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def special_file_kind(output_path):
    """What stands under the output name when it is not a regular file or a folder: what a
    link leads to when that is a device, a FIFO or a socket ("a character device", "a FIFO",
    ...), else "a symbolic link"; None for a file, a folder or nothing."""
    try:
        link = stat.S_ISLNK(os.lstat(output_path).st_mode)
        mode = os.stat(output_path).st_mode
    except OSError:
        return "a symbolic link" if os.path.islink(output_path) else None
    for test, kind in SPECIAL_FILE_KINDS:
        if test(mode):
            return kind
    return "a symbolic link" if link else None


def is_written_through(output_path):
    """Whether the output is a character device or a FIFO (through a link too), which is written
    to as it stands, as a shell's redirection writes to it."""
    return special_file_kind(output_path) in ("a character device", "a FIFO")


def refuse_special_output(output_path):
    """Refuses an output name that is a device, a FIFO, a socket or a symbolic link: a file
    renamed over it would replace that, /dev/null or /dev/stdout say, instead of writing to
    what it leads to."""
    kind = special_file_kind(output_path)
    if kind == "a symbolic link":
        raise ToolError(output_path, "the output is a symbolic link (to %s); a file put in its "
                        "place would replace the link, so give the file it leads to, or remove "
                        "the link" % os.readlink(output_path))
    if kind:
        raise ToolError(output_path, "the output is %s, not a file; a file put in its place "
                        "would replace it, so give the name of a file to write" % kind)


def check_output_place(output_path):
    if os.path.isdir(output_path):
        raise ToolError(output_path, "the output is a folder; give the file to write")
    refuse_special_output(output_path)
    if not os.path.isdir(os.path.dirname(os.path.abspath(output_path))):
        raise ToolError(output_path, "the output's folder does not exist")


class PartialFile:
    """A temporary file being written: `file` is the one open handle (binary, read and write),
    `path` its name, which is never opened again for writing."""

    def __init__(self, folder, output_path):
        handle, self.path = tempfile.mkstemp(
            prefix="." + os.path.basename(output_path) + ".", suffix=TEMPORARY_SUFFIX,
            dir=folder)
        self.file = os.fdopen(handle, "w+b")
        self.identity = file_identity(os.fstat(handle))
        self.output_path = output_path

    def is_still_named(self, path):
        """Whether `path` still names this file (no one put another file under its name)."""
        try:
            return file_identity(os.lstat(path)) == self.identity
        except OSError:
            return False

    def move_into(self, folder):
        """Moves the file into `folder` (a private one, on the same volume) and checks that
        the file moved is still this one."""
        moved = os.path.join(folder, os.path.basename(self.path))
        if sys.platform == "win32":  # Windows renames no file that is open
            self.file.close()
        self.refuse_unless_named(self.path)
        os.rename(self.path, moved)
        self.path = moved
        self.refuse_unless_named(moved)

    def refuse_unless_named(self, path):
        if not self.is_still_named(path):
            raise ToolError(self.output_path, "the temporary file was replaced by another while "
                            "it was written; nothing was written under the output name")

    def discard(self):
        if not self.file.closed:
            try:
                self.file.close()
            except OSError:
                pass  # the bytes still buffered (on a full volume) go with the file
        if self.is_still_named(self.path):
            remove_quietly(self.path)


def write_beside(output_path, write, folder=None):
    """Calls write(partial) on a new PartialFile beside `output_path` (or in `folder`) and
    gives it, flushed; removes it again when anything fails or the run is interrupted. OS
    errors while writing (a full volume) name the output."""
    check_output_place(output_path)
    folder = folder or os.path.dirname(os.path.abspath(output_path))
    try:
        partial = PartialFile(folder, output_path)
    except OSError as error:
        raise os_error_of(output_path, error) from None
    try:
        write(partial)
        partial.file.flush()
        return partial
    except OSError as error:
        partial.discard()
        raise os_error_of(output_path, error) from None
    except BaseException:
        partial.discard()
        raise


def os_error_of(path, error):
    """An OS error as a refusal that names `path`, in words: "OUT.exe: no space left on
    device". An error that names a file of its own (an input that cannot be read) keeps it."""
    text = error.strerror or str(error)
    text = text[:1].lower() + text[1:]
    return ToolError(error.filename or path, text)


def remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def discard(finished):
    """Removes a finished file that is not to be published: a PartialFile or a path."""
    if isinstance(finished, PartialFile):
        finished.discard()
    else:
        remove_quietly(finished)


def publish(finished, output_path, program=True):
    """Gives the finished file (a PartialFile, or the path of a file in a private folder) the
    usual permissions of a new program (or of a new data file) and renames it into place;
    removes it when that fails."""
    umask = os.umask(0)
    os.umask(umask)
    mode = (0o777 if program else 0o666) & ~umask
    try:
        if isinstance(finished, PartialFile):
            finished.file.flush()
            if hasattr(os, "fchmod"):
                os.fchmod(finished.file.fileno(), mode)
            else:
                os.chmod(finished.path, mode)
            # A folder that others may write to lets them put another file under the
            # temporary name: only this file is renamed into place, and it is checked there.
            finished.refuse_unless_named(finished.path)
            refuse_special_output(output_path)  # it may have become one while we wrote
            if sys.platform == "win32":  # Windows renames no file that is open
                finished.file.close()
            os.replace(finished.path, output_path)
            if not finished.is_still_named(output_path):
                remove_quietly(output_path)  # another's file (or link), not this one
                finished.refuse_unless_named(output_path)
            finished.file.close()
        else:
            os.chmod(finished, mode)
            refuse_special_output(output_path)
            os.replace(finished, output_path)
    except BaseException as error:
        discard(finished)
        if isinstance(error, OSError):
            # Told of the output: the temporary file is gone.
            raise ToolError(output_path, "cannot be replaced (%s)"
                            % (error.strerror or error)) from None
        raise


def write_to_standard_output(write):
    """Calls write(consume) with a function that writes to standard output. An OS error there
    (a full volume, a reader that went away) names standard output."""
    stream = sys.stdout.buffer
    try:
        write(stream.write)
        stream.flush()
    except OSError as error:
        # What is still buffered cannot be written either: it goes nowhere, so that Python's
        # own flush at exit does not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        raise os_error_of("standard output", error) from None


def write_through(output_path, write):
    """Calls write(consume) with a function that writes to the character device or FIFO at
    `output_path`, opened as it stands: nothing is created, truncated or renamed. An OS error
    there names it."""
    try:
        handle = os.open(output_path, os.O_WRONLY | getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise os_error_of(output_path, error) from None
    try:
        status = os.fstat(handle)
        if not (stat.S_ISCHR(status.st_mode) or stat.S_ISFIFO(status.st_mode)):
            raise ToolError(output_path, "is no longer a device or FIFO; nothing was written")

        def consume(piece):
            view = memoryview(piece)
            while view:
                view = view[os.write(handle, view):]

        write(consume)
    except OSError as error:
        raise os_error_of(output_path, error) from None
    finally:
        os.close(handle)
