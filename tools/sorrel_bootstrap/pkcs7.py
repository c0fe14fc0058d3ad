"""What an Authenticode signature (PKCS#7 SignedData, DER) says: the digest it signs and its
algorithm, the signer's certificate (subject, validity, public key), the signed attributes
(signing time, message digest) and the signer's signature over them.

A small DER reader, enough for SignedData, SpcIndirectDataContent and X.509 certificates. It
only reads: whether anything holds is judged in verification.
"""

import collections
import datetime

from .errors import ToolError

SIGNED_DATA = "1.2.840.113549.1.7.2"
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
DIGEST_ALGORITHMS = {"1.3.14.3.2.26": "sha1", "2.16.840.1.101.3.4.2.1": "sha256",
                     "2.16.840.1.101.3.4.2.2": "sha384", "2.16.840.1.101.3.4.2.3": "sha512"}
NAME_ATTRIBUTES = {"2.5.4.3": "CN", "2.5.4.6": "C", "2.5.4.7": "L", "2.5.4.8": "ST",
                   "2.5.4.10": "O", "2.5.4.11": "OU", "1.2.840.113549.1.9.1": "emailAddress"}

TAG_INTEGER, TAG_OCTET_STRING, TAG_OID, TAG_SEQUENCE, TAG_SET = 0x02, 0x04, 0x06, 0x30, 0x31
TAG_BIT_STRING = 0x03
TAG_UTC_TIME, TAG_GENERALIZED_TIME = 0x17, 0x18
TAG_CONTEXT_0, TAG_CONTEXT_1 = 0xA0, 0xA1
TAG_BOOLEAN, TAG_EXTENSIONS = 0x01, 0xA3
TAG_BMP_STRING, TAG_UNIVERSAL_STRING = 0x1E, 0x1C
KEY_USAGE = "2.5.29.15"
EXTENDED_KEY_USAGE = "2.5.29.37"
# KeyUsage's bits, from the first (the most significant bit of the first byte).
KEY_USAGE_BITS = ("digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
                  "keyAgreement", "keyCertSign", "cRLSign", "encipherOnly", "decipherOnly")

Element = collections.namedtuple("Element", "tag start content_start end data")
# digest_algorithm and signed_digest: the image digest the signature is about.
# signer: None when the signature names no certificate it carries.
Signature = collections.namedtuple(
    "Signature", "digest_algorithm signed_digest signed_content signer")
# The signer's part: its certificate's facts, and what its signature covers. `attributes` are
# the DER bytes the signature is over (the signed attributes as a SET), None when there are none.
# `certificate` is the certificate's DER bytes; `key_usage` the names of the KeyUsage bits it
# sets and `extended_key_usage` the OIDs of its ExtendedKeyUsage, each None without the
# extension.
Signer = collections.namedtuple(
    "Signer", "subject not_before not_after public_key digest_algorithm signature_algorithm "
    "signature attributes message_digest signing_time certificate key_usage extended_key_usage",
    defaults=(None, None, None))
# public_key: the SubjectPublicKeyInfo's algorithm OID, its parameters element (or None) and
# the key's bytes (the BIT STRING's content after its unused-bits byte).
PublicKey = collections.namedtuple("PublicKey", "algorithm parameters key_bytes")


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
    """An X.509 Name as text, most significant part last (CN=..., O=..., C=...), each value
    escaped as RFC 4514 escapes it (O=Acme\\, Inc.) and the values of one multi-valued part
    joined by "+", so that two different names never read the same."""
    parts = []
    for relative in children(expect(name, TAG_SEQUENCE)):
        pairs = []
        for pair in children(relative):
            kind, value = children(pair)[:2]
            label = NAME_ATTRIBUTES.get(oid(kind), oid(kind))
            pairs.append("%s=%s" % (label, escaped_name_value(name_value_text(value))))
        parts.append("+".join(pairs))
    return ", ".join(reversed(parts))


def name_value_text(value):
    """A name attribute's value as text: BMPString is UTF-16, UniversalString UTF-32, the other
    string types UTF-8 (of which PrintableString and IA5String are part)."""
    encoding = {TAG_BMP_STRING: "utf-16-be", TAG_UNIVERSAL_STRING: "utf-32-be"}.get(value.tag,
                                                                                  "utf-8")
    return content(value).decode(encoding, "replace")


def escaped_name_value(text):
    """`text` as RFC 4514 writes an attribute value: a backslash before ,+"\\<>; and before a
    leading # or space or a trailing space, NUL as \\00."""
    last = len(text) - 1
    return "".join(
        "\\00" if character == "\0" else
        "\\" + character if (character in ',+"\\<>;' or (index == 0 and character in "# ")
                               or (index == last and character == " ")) else character
        for index, character in enumerate(text))


def read_signature(path, signed_data):
    """The Signature in the DER bytes of a PKCS#7 SignedData; refuses (ToolError) what is none."""
    try:
        return _read_signature(signed_data)
    except (DerError, IndexError, ValueError) as error:
        raise ToolError(path, "the signature is not a readable Authenticode PKCS#7 structure "
                        "(%s)" % error)




def algorithm_oid(identifier):
    """The OID of an AlgorithmIdentifier."""
    return oid(children(expect(identifier, TAG_SEQUENCE))[0])


def der_time(item):
    """A UTCTime or GeneralizedTime as an aware UTC datetime (seconds precision)."""
    text = content(item).decode("ascii")
    if item.tag == TAG_UTC_TIME and len(text) == 13 and text.endswith("Z"):
        year = int(text[:2])
        text = ("19" if year >= 50 else "20") + text
    elif not (item.tag == TAG_GENERALIZED_TIME and len(text) == 15 and text.endswith("Z")):
        raise DerError("a time that is not UTC to the second (%r)" % text)
    return datetime.datetime.strptime(text, "%Y%m%d%H%M%SZ").replace(
        tzinfo=datetime.timezone.utc)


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
    algorithm_id, digest = children(children(indirect)[1])[:2]
    algorithm = algorithm_oid(algorithm_id)
    certificates = children(parts[3]) if parts[3].tag == TAG_CONTEXT_0 else []
    signer_info = children(expect(parts[-1], TAG_SET))[0]
    return Signature(DIGEST_ALGORITHMS.get(algorithm, algorithm),
                     content(expect(digest, TAG_OCTET_STRING)), content(indirect),
                     _signer(certificates, signer_info))


def _signer(certificates, signer_info):
    fields = children(expect(signer_info, TAG_SEQUENCE))
    issuer, serial = children(expect(fields[1], TAG_SEQUENCE))[:2]
    certificate = _find_certificate(certificates, issuer, serial)
    if certificate is None:
        return None
    tbs = _tbs_fields(certificate)
    not_before, not_after = (der_time(item) for item in children(expect(tbs[3], TAG_SEQUENCE)))
    key_algorithm, key_bits = children(expect(tbs[5], TAG_SEQUENCE))
    key_algorithm_parts = children(expect(key_algorithm, TAG_SEQUENCE))
    bits = content(expect(key_bits, TAG_BIT_STRING))
    public_key = PublicKey(oid(key_algorithm_parts[0]),
                           key_algorithm_parts[1] if len(key_algorithm_parts) > 1 else None,
                           bits[1:])
    digest_algorithm = algorithm_oid(fields[2])
    rest = fields[3:]
    attributes, message_digest, signing_time = None, None, None
    if rest and rest[0].tag == TAG_CONTEXT_0:
        # The signature covers the attributes encoded as a SET, not with their [0] tag.
        signed_attributes, rest = rest[0], rest[1:]
        attributes = b"\x31" + data_of(signed_attributes)[1:]
        for attribute in children(signed_attributes):
            kind, values = children(expect(attribute, TAG_SEQUENCE))[:2]
            value = children(expect(values, TAG_SET))[0]
            if oid(kind) == MESSAGE_DIGEST:
                message_digest = content(expect(value, TAG_OCTET_STRING))
            elif oid(kind) == SIGNING_TIME:
                signing_time = der_time(value)
    signature_algorithm, signature = rest[0], rest[1]
    key_usage, extended_key_usage = _key_usages(tbs[6:])
    return Signer(name_text(tbs[4]), not_before, not_after, public_key,
                  DIGEST_ALGORITHMS.get(digest_algorithm, digest_algorithm),
                  algorithm_oid(signature_algorithm), content(expect(signature, TAG_OCTET_STRING)),
                  attributes, message_digest, signing_time, data_of(certificate), key_usage,
                  extended_key_usage)


def _key_usages(optional_fields):
    """(KeyUsage bit names, ExtendedKeyUsage OIDs) from the fields that follow a certificate's
    public key, each None when the certificate has no such extension."""
    key_usage = extended_key_usage = None
    for field in optional_fields:
        if field.tag != TAG_EXTENSIONS:
            continue
        for extension in children(expect(children(field)[0], TAG_SEQUENCE)):
            parts = children(expect(extension, TAG_SEQUENCE))
            kind, value = oid(parts[0]), content(expect(parts[-1], TAG_OCTET_STRING))
            if kind == KEY_USAGE:
                bits = content(expect(element(value), TAG_BIT_STRING))[1:]
                key_usage = [name for index, name in enumerate(KEY_USAGE_BITS)
                             if index // 8 < len(bits) and bits[index // 8] & (0x80 >> index % 8)]
            elif kind == EXTENDED_KEY_USAGE:
                extended_key_usage = [oid(item) for item in
                                      children(expect(element(value), TAG_SEQUENCE))]
    return key_usage, extended_key_usage


def data_of(item):
    """The whole element's bytes, tag and length included."""
    return item.data[item.start:item.end]


def _tbs_fields(certificate):
    fields = children(children(certificate)[0])
    return fields[1:] if fields[0].tag == TAG_CONTEXT_0 else fields


def _find_certificate(certificates, issuer, serial):
    for certificate in certificates:
        fields = _tbs_fields(certificate)
        if content(fields[0]) == content(serial) and content(fields[2]) == content(issuer):
            return certificate
    return None
