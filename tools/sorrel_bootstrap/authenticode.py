"""The Authenticode digest of an image and the place of its certificate table.

The digest covers the whole file up to the certificate table, without the checksum field and
without the certificate table's own directory entry. Bytes after the certificate table are
covered by nothing, which is why a signed image must end with it.
"""

import collections
import hashlib
import struct

from .pe_image import DIRECTORY_SECURITY, PIECE_BYTES

# WIN_CERTIFICATE
WIN_CERTIFICATE = struct.Struct("<IHH")
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
CERTIFICATE_ALIGNMENT = 8

CertificateTable = collections.namedtuple("CertificateTable", "offset size end signed_data")


def certificate_table(image):
    """The certificate table (None when the image is not signed). Refuses a damaged one."""
    offset, size = image.directory(DIRECTORY_SECURITY)
    if not offset:
        return None
    if offset + size > image.size or size < WIN_CERTIFICATE.size:
        image.refuse("the certificate table (offset %d, %d bytes) lies outside the file"
                     % (offset, size))
    length, revision, kind = WIN_CERTIFICATE.unpack(image.read_at(offset, WIN_CERTIFICATE.size))
    if (length < WIN_CERTIFICATE.size or length > size or revision != WIN_CERT_REVISION_2_0
            or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA):
        image.refuse("the certificate table holds no PKCS#7 signature (length %d, revision "
                     "0x%04X, type %d)" % (length, revision, kind))
    signed_data = image.read_at(offset + WIN_CERTIFICATE.size, length - WIN_CERTIFICATE.size)
    return CertificateTable(offset, size, offset + size, signed_data)


def image_digest(image, algorithm="sha256"):
    """The Authenticode digest of `image` with `algorithm` (a hashlib name)."""
    table = certificate_table(image)
    end = table.offset if table else image.size
    checksum = image.checksum_offset
    entry = image.directory_entry_offset(DIRECTORY_SECURITY)
    digest = hashlib.new(algorithm)
    for start, stop in ((0, checksum), (checksum + 4, entry), (entry + 8, end)):
        image.file.seek(start)
        while start < stop:
            piece = image.file.read(min(PIECE_BYTES, stop - start))
            if not piece:
                break
            digest.update(piece)
            start += len(piece)
    return digest.digest()
