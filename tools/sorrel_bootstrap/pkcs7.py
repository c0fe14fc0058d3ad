"""What an Authenticode signature (PKCS#7 SignedData, DER) says: the digest it signs, the
digest algorithm, the signer, and whether the signer's RSA signature over it holds.

A small DER reader, enough for SignedData, SpcIndirectDataContent, X.509 certificates and
RSA public keys; the certificate chain is not judged here.
"""

import collections
import hashlib

from .errors import ToolError

SIGNED_DATA = "1.2.840.113549.1.7.2"
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
DIGEST_ALGORITHMS = {"1.3.14.3.2.26": "sha1", "2.16.840.1.101.3.4.2.1": "sha256",
                     "2.16.840.1.101.3.4.2.2": "sha384", "2.16.840.1.101.3.4.2.3": "sha512"}
# The DER DigestInfo prefix of each digest, as PKCS#1 v1.5 signatures carry it.
DIGEST_INFO_PREFIXES = {
    "sha1": bytes.fromhex("3021300906052b0e03021a05000414"),
    "sha256": bytes.fromhex("3031300d060960864801650304020105000420"),
    "sha384": bytes.fromhex("3041300d060960864801650304020205000430"),
    "sha512": bytes.fromhex("3051300d060960864801650304020305000440"),
}
NAME_ATTRIBUTES = {"2.5.4.3": "CN", "2.5.4.6": "C", "2.5.4.7": "L", "2.5.4.8": "ST",
                   "2.5.4.10": "O", "2.5.4.11": "OU", "1.2.840.113549.1.9.1": "emailAddress"}

TAG_INTEGER, TAG_OCTET_STRING, TAG_OID, TAG_SEQUENCE, TAG_SET = 0x02, 0x04, 0x06, 0x30, 0x31
TAG_BIT_STRING = 0x03
TAG_CONTEXT_0, TAG_CONTEXT_1 = 0xA0, 0xA1

Element = collections.namedtuple("Element", "tag start content_start end data")
Signature = collections.namedtuple(
    "Signature", "digest_algorithm signed_digest signer_subject signer_signature_valid")


class DerError(Exception):
    pass


def element(data, offset=0):
    """The DER element at `offset` of `data`."""
    if offset + 2 > len(data):
        raise DerError("element cut off")
    tag, length = data[offset], data[offset + 1]
    content = offset + 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or content + count > len(data):
            raise DerError("bad length")
        length = int.from_bytes(data[content:content + count], "big")
        content += count
    if content + length > len(data):
        raise DerError("element longer than its container")
    return Element(tag, offset, content, content + length, data)


def children(parent):
    items, offset = [], parent.content_start
    while offset < parent.end:
        item = element(parent.data, offset)
        items.append(item)
        offset = item.end
    return items


def content(item):
    return item.data[item.content_start:item.end]


def expect(item, tag):
    if item.tag != tag:
        raise DerError("tag 0x%02X where 0x%02X was expected" % (item.tag, tag))
    return item


def oid(item):
    body = content(expect(item, TAG_OID))
    parts, value = [], 0
    for byte in body:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    first = min(parts[0] // 40, 2)
    return ".".join(str(p) for p in [first, parts[0] - 40 * first] + parts[1:])


def name_text(name):
    """An X.509 Name as text, most significant part last (CN=..., O=..., C=...)."""
    parts = []
    for relative in children(expect(name, TAG_SEQUENCE)):
        for pair in children(relative):
            kind, value = children(pair)[:2]
            label = NAME_ATTRIBUTES.get(oid(kind), oid(kind))
            parts.append("%s=%s" % (label, content(value).decode("utf-8", "replace")))
    return ", ".join(reversed(parts))


def rsa_signature_holds(certificate, algorithm, signed_bytes, signature):
    """Whether `signature` is the certificate's RSA key's PKCS#1 v1.5 signature of the bytes."""
    key_info = _tbs_fields(certificate)[5]
    key_algorithm, key_bits = children(key_info)
    if oid(children(key_algorithm)[0]) != RSA_ENCRYPTION or algorithm not in DIGEST_INFO_PREFIXES:
        return None
    key = element(content(expect(key_bits, TAG_BIT_STRING))[1:])
    modulus, exponent = (int.from_bytes(content(part), "big") for part in children(key)[:2])
    size = (modulus.bit_length() + 7) // 8
    message = pow(int.from_bytes(signature, "big"), exponent, modulus).to_bytes(size, "big")
    digest_info = DIGEST_INFO_PREFIXES[algorithm] + hashlib.new(algorithm, signed_bytes).digest()
    expected = b"\x00\x01" + b"\xff" * (size - 3 - len(digest_info)) + b"\x00" + digest_info
    return message == expected


def read_signature(path, signed_data):
    """The Signature in the DER bytes of a PKCS#7 SignedData; refuses (ToolError) what is none."""
    try:
        return _read_signature(signed_data)
    except (DerError, IndexError, ValueError) as error:
        raise ToolError(path, "the signature is not a readable Authenticode PKCS#7 structure "
                        "(%s)" % error)


def _read_signature(data):
    outer = expect(element(data), TAG_SEQUENCE)
    kind, wrapped = children(outer)[:2]
    if oid(kind) != SIGNED_DATA:
        raise DerError("not SignedData")
    signed = expect(children(expect(wrapped, TAG_CONTEXT_0))[0], TAG_SEQUENCE)
    parts = children(signed)
    content_info = expect(parts[2], TAG_SEQUENCE)
    content_kind, content_wrapped = children(content_info)[:2]
    if oid(content_kind) != SPC_INDIRECT_DATA:
        raise DerError("the signed content is not SpcIndirectDataContent")
    indirect = expect(children(content_wrapped)[0], TAG_SEQUENCE)
    digest_info = children(indirect)[1]
    algorithm_id, digest = children(digest_info)[:2]
    algorithm = DIGEST_ALGORITHMS.get(oid(children(algorithm_id)[0]),
                                      oid(children(algorithm_id)[0]))
    certificates = [c for c in children(parts[3])] if parts[3].tag == TAG_CONTEXT_0 else []
    signer = children(expect(parts[-1], TAG_SET))[0]
    signer_fields = children(signer)
    issuer, serial = children(signer_fields[1])[:2]
    certificate = _find_certificate(certificates, issuer, serial)
    subject = name_text(_tbs_fields(certificate)[4]) if certificate else None
    valid = None
    if certificate is not None and algorithm in DIGEST_INFO_PREFIXES:
        valid = _signer_signature_holds(certificate, algorithm, signer_fields, indirect)
    return Signature(algorithm, content(expect(digest, TAG_OCTET_STRING)), subject, valid)


def _tbs_fields(certificate):
    fields = children(children(certificate)[0])
    return fields[1:] if fields[0].tag == TAG_CONTEXT_0 else fields


def _find_certificate(certificates, issuer, serial):
    for certificate in certificates:
        fields = _tbs_fields(certificate)
        if content(fields[0]) == content(serial) and content(fields[2]) == content(issuer):
            return certificate
    return None


def _signer_signature_holds(certificate, algorithm, signer_fields, indirect):
    """The signed attributes carry the digest of the signed content, and the signer's key
    signed the attributes."""
    attributes = signer_fields[3]
    if attributes.tag != TAG_CONTEXT_0:
        return False
    content_digest = hashlib.new(algorithm, content(indirect)).digest()
    carried = None
    for attribute in children(attributes):
        kind, values = children(attribute)[:2]
        if oid(kind) == MESSAGE_DIGEST:
            carried = content(children(values)[0])
    if carried != content_digest:
        return False
    # The signature covers the attributes encoded as a SET, not with their [0] tag.
    signed_bytes = b"\x31" + attributes.data[attributes.start + 1:attributes.end]
    signature = content(expect(signer_fields[5], TAG_OCTET_STRING))
    return rsa_signature_holds(certificate, algorithm, signed_bytes, signature)
