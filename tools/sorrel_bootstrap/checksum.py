"""The PE image checksum, computed in pieces so that a file of any size streams through.

The checksum is the one's-complement sum of the file's 16-bit little-endian words (with the
checksum field counted as zero), folded to 16 bits, plus the file's size. Because 2**16 is 1
modulo 0xFFFF, the sum of a piece's words is the piece read as one little-endian integer,
modulo 0xFFFF; a piece at an odd offset counts 256 times. So pieces can be summed in any order
and in parallel: large ranges of files are summed by worker processes while the caller goes on.
"""

import concurrent.futures
import contextlib
import os
import signal

from .errors import ToolError
from .output_file import file_identity
from .pe_image import PIECE_BYTES

FOLD_MODULUS = 0xFFFF
# Ranges from this size on are summed by worker processes, in parts of this size.
PARALLEL_FROM_BYTES = 16 << 20
PARALLEL_PART_BYTES = 16 << 20
# Up to 8 workers, one CPU left to the caller. Measured with a 1 GB archive, more workers packed
# faster with CPUs free and with every CPU busy with other work alike, for the same CPU time in
# all (the sum is the same work however it is split); on two CPUs eight did no worse than two.
WORKERS = max(1, min(8, (os.cpu_count() or 1) - 1))

# The signals a worker process must not take with the tool's own handlers.
TOOL_SIGNALS = {signal.SIGINT} | ({signal.SIGTERM} if hasattr(signal, "SIGTERM") else set())


@contextlib.contextmanager
def workers_starting():
    """Holds Ctrl+C and SIGTERM back from the calling thread while it starts worker processes.
    A forked worker runs the tool's handlers until worker_signals() replaces them; one that a
    signal to the process group reached in between ran the tool's cleanup and printed a
    traceback. Started with the signals held, it takes them only once its own are in place;
    the tool takes what came meanwhile as soon as the block ends."""
    if not hasattr(signal, "pthread_sigmask"):  # Windows starts workers afresh, no fork
        yield
        return
    held = signal.pthread_sigmask(signal.SIG_BLOCK, TOOL_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def worker_signals():
    """For a worker process of this tool: Ctrl+C and SIGTERM are the tool's to handle, which
    stops its workers when it cleans up; a worker that is sent SIGTERM itself just ends.
    Signals held while the worker started (workers_starting) are taken from here on."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "SIGTERM"):
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, TOOL_SIGNALS)


def piece_residue(piece):
    """(the piece's words summed modulo 0xFFFF, whether any byte of it is not zero)."""
    value = int.from_bytes(piece, "little")
    return value % FOLD_MODULUS, value != 0


def range_residue(path, start, length, identity=None):
    """piece_residue of `length` bytes of the file at `path` from `start`, read in pieces (in a
    worker process, when the caller asks for one); None when `path` no longer names the file of
    `identity` (device, inode)."""
    residue, nonzero = 0, False
    with open(path, "rb") as source:
        if identity is not None and file_identity(os.fstat(source.fileno())) != identity:
            return None
        source.seek(start)
        while length:
            piece = source.read(min(PIECE_BYTES, length))
            if not piece:
                break
            piece_sum, piece_nonzero = piece_residue(piece)
            residue = (residue + piece_sum) % FOLD_MODULUS
            nonzero = nonzero or piece_nonzero
            length -= len(piece)
    return residue, nonzero


class ChecksumAccumulator:
    """Takes the file's bytes (or ranges of other files) at their offsets, each byte once, and
    gives the checksum. Ranges of files are summed by worker processes when they are large."""

    def __init__(self, checksum_offset):
        self.checksum_offset = checksum_offset
        self.residue = 0
        self.any_nonzero = False
        self.size = 0
        self.pending = []  # (offset, path, future)
        self.pool = None

    def _add(self, offset, residue, nonzero):
        self.residue = (self.residue + residue * (256 if offset % 2 else 1)) % FOLD_MODULUS
        self.any_nonzero = self.any_nonzero or nonzero

    def update(self, offset, piece):
        if not piece:
            return
        start, end = self.checksum_offset, self.checksum_offset + 4
        if offset < end and offset + len(piece) > start:
            piece = bytearray(piece)
            for index in range(max(start, offset), min(end, offset + len(piece))):
                piece[index - offset] = 0
        self._add(offset, *piece_residue(piece))
        self.size = max(self.size, offset + len(piece))

    def update_from_file(self, offset, path, start, length, identity=None):
        """The bytes at `offset` are `length` bytes of the file `path` from `start`, which is
        the file of `identity` when that is given. The range must not hold the checksum
        field."""
        self.size = max(self.size, offset + length)
        # A part that starts at an odd place of its file reads its words shifted by a byte.
        aligned_alike = (offset - start) % 2 == 0
        if length < PARALLEL_FROM_BYTES or not aligned_alike or not self._start_pool():
            self._add_range(offset, path, range_residue(path, start, length, identity))
            return
        for part in range(0, length, PARALLEL_PART_BYTES):  # parts of even size
            with workers_starting():  # a submit may start worker processes
                future = self.pool.submit(range_residue, path, start + part,
                                          min(PARALLEL_PART_BYTES, length - part), identity)
            self.pending.append((offset + part, path, future))

    def _add_range(self, offset, path, result):
        if result is None:
            raise ToolError(path, "the file was replaced by another while it was read")
        self._add(offset, *result)

    def _start_pool(self):
        if self.pool is None and WORKERS > 1:
            try:
                self.pool = concurrent.futures.ProcessPoolExecutor(max_workers=WORKERS,
                                                                   initializer=worker_signals)
            except (OSError, NotImplementedError, ImportError):
                self.pool = False  # no worker processes here: sum in this process
        return bool(self.pool)

    def close(self):
        """Stops the worker processes when the sum is not wanted any more (a failure or an
        interrupt), so that none still holds a file open that the caller removes."""
        if self.pool:
            self.pool.shutdown(wait=True, cancel_futures=True)
            self.pool = None
        self.pending = []

    def value(self):
        for offset, path, future in self.pending:
            self._add_range(offset, path, future.result())
        self.pending = []
        if self.pool:
            self.pool.shutdown()
            self.pool = None
        folded = self.residue
        if folded == 0 and self.any_nonzero:
            folded = FOLD_MODULUS
        return (folded + self.size) & 0xFFFFFFFF


def file_checksum(source, checksum_offset):
    """The checksum of the whole open file `source`, as the header's CheckSum should hold it."""
    return start_file_checksum(source, checksum_offset).value()


def start_file_checksum(source, checksum_offset):
    """Starts summing the open file `source`; value() of the result gives its checksum. The
    caller may do other work meanwhile: the large part is summed by worker processes."""
    source.seek(0, 2)
    size = source.seek(0, 1)
    accumulator = ChecksumAccumulator(checksum_offset)
    head_end = min(size, checksum_offset + 4)
    source.seek(0)
    accumulator.update(0, source.read(head_end))
    accumulator.update_from_file(head_end, source.name, head_end, size - head_end,
                                 file_identity(os.fstat(source.fileno())))
    return accumulator
