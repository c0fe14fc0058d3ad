"""The PE image checksum, computed in pieces so that a file of any size streams through.

The checksum is the one's-complement sum of the file's 16-bit little-endian words (with the
checksum field counted as zero), folded to 16 bits, plus the file's size. Because 2**16 is 1
modulo 0xFFFF, the sum of a piece's words is the piece read as one little-endian integer,
modulo 0xFFFF; a piece at an odd offset counts 256 times.
"""

FOLD_MODULUS = 0xFFFF


class ChecksumAccumulator:
    """Takes the file's bytes in pieces at any offsets, each byte once, and gives the checksum."""

    def __init__(self, checksum_offset):
        self.checksum_offset = checksum_offset
        self.residue = 0
        self.any_nonzero = False
        self.size = 0

    def update(self, offset, piece):
        if not piece:
            return
        start, end = self.checksum_offset, self.checksum_offset + 4
        if offset < end and offset + len(piece) > start:
            piece = bytearray(piece)
            for index in range(max(start, offset), min(end, offset + len(piece))):
                piece[index - offset] = 0
        value = int.from_bytes(piece, "little")
        self.any_nonzero = self.any_nonzero or value != 0
        self.residue = (self.residue + value * (256 if offset % 2 else 1)) % FOLD_MODULUS
        self.size = max(self.size, offset + len(piece))

    def value(self):
        folded = self.residue
        if folded == 0 and self.any_nonzero:
            folded = FOLD_MODULUS
        return (folded + self.size) & 0xFFFFFFFF


def file_checksum(source, checksum_offset, piece_bytes=1 << 20):
    """The checksum of the whole open file `source`, as the header's CheckSum should hold it."""
    accumulator = ChecksumAccumulator(checksum_offset)
    source.seek(0)
    offset = 0
    while True:
        piece = source.read(piece_bytes)
        if not piece:
            return accumulator.value()
        accumulator.update(offset, piece)
        offset += len(piece)
