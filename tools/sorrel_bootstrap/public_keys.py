"""Checking a signer's signature with the public key of its certificate: RSA (PKCS#1 v1.5) and
ECDSA on P-256 and P-384, with SHA-1, SHA-256, SHA-384 or SHA-512.

`signature_holds` gives True or False, or raises NotChecked with the reason when the key or the
algorithm is one this tool does not check: such a signature is never taken as verified. The
key comes from an image anyone may have made, so its sizes are bounded before any arithmetic.
"""

import hashlib

from . import ecdsa
from .pkcs7 import (TAG_INTEGER, TAG_OID, TAG_SEQUENCE, DerError, children, content, element,
                    expect, oid)

RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
EC_PUBLIC_KEY = "1.2.840.10045.2.1"
# The signature algorithms a SignerInfo names for each kind of key; the digest is the
# SignerInfo's digest algorithm.
RSA_SIGNATURE_ALGORITHMS = {RSA_ENCRYPTION, "1.2.840.113549.1.1.5", "1.2.840.113549.1.1.11",
                            "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13"}
ECDSA_SIGNATURE_ALGORITHMS = {EC_PUBLIC_KEY, "1.2.840.10045.4.1", "1.2.840.10045.4.3.2",
                              "1.2.840.10045.4.3.3", "1.2.840.10045.4.3.4"}
# The DER DigestInfo prefix of each digest, as PKCS#1 v1.5 signatures carry it.
DIGEST_INFO_PREFIXES = {
    "sha1": bytes.fromhex("3021300906052b0e03021a05000414"),
    "sha256": bytes.fromhex("3031300d060960864801650304020105000420"),
    "sha384": bytes.fromhex("3041300d060960864801650304020205000430"),
    "sha512": bytes.fromhex("3051300d060960864801650304020305000440"),
}
# Keys that sign, but not Authenticode: Windows takes no signature made with them.
NOT_AUTHENTICODE_KEYS = {"1.3.101.112": "Ed25519", "1.3.101.113": "Ed448"}
LARGEST_RSA_MODULUS_BITS = 16384
LARGEST_RSA_EXPONENT = 1 << 32


class NotChecked(Exception):
    """The signature was not checked; the message says why."""


def signature_holds(public_key, signature_algorithm, digest_algorithm, signed_bytes, signature):
    """Whether `signature` is the key's signature of `signed_bytes` hashed with
    `digest_algorithm` (a hashlib name)."""
    if digest_algorithm not in DIGEST_INFO_PREFIXES:
        raise NotChecked("the signer's digest algorithm %s is not one this tool checks"
                         % digest_algorithm)
    digest = hashlib.new(digest_algorithm, signed_bytes).digest()
    try:
        if public_key.algorithm == RSA_ENCRYPTION:
            if signature_algorithm not in RSA_SIGNATURE_ALGORITHMS:
                raise NotChecked("the RSA signature algorithm %s is not one this tool checks"
                                 % signature_algorithm)
            return _rsa_holds(public_key.key_bytes, digest_algorithm, digest, signature)
        if public_key.algorithm == EC_PUBLIC_KEY:
            if signature_algorithm not in ECDSA_SIGNATURE_ALGORITHMS:
                raise NotChecked("the ECDSA signature algorithm %s is not one this tool checks"
                                 % signature_algorithm)
            return _ecdsa_holds(public_key, digest, signature)
    except (DerError, IndexError, ValueError) as error:
        raise NotChecked("the signer's key or signature is not readable (%s)" % error)
    if public_key.algorithm in NOT_AUTHENTICODE_KEYS:
        raise NotChecked("the signer's key is %s, which is not an Authenticode algorithm"
                         % NOT_AUTHENTICODE_KEYS[public_key.algorithm])
    raise NotChecked("the signer's key algorithm %s is not one this tool checks"
                     % public_key.algorithm)


def key_description(public_key):
    """The key's kind and size, e.g. "RSA 3072 bits" or "ECDSA P-256"."""
    try:
        if public_key.algorithm == RSA_ENCRYPTION:
            modulus = content(_rsa_parts(public_key.key_bytes)[0])
            return "RSA %d bits" % int.from_bytes(modulus, "big").bit_length()
        if public_key.algorithm == EC_PUBLIC_KEY:
            return "ECDSA " + _curve(public_key).name
    except (DerError, IndexError, ValueError, NotChecked):
        pass
    return NOT_AUTHENTICODE_KEYS.get(public_key.algorithm, public_key.algorithm)


def rsa_modulus_bits(public_key):
    """The bits of an RSA key's modulus; None for a key of another kind or one not readable."""
    if public_key.algorithm != RSA_ENCRYPTION:
        return None
    try:
        return int.from_bytes(content(_rsa_parts(public_key.key_bytes)[0]), "big").bit_length()
    except (DerError, IndexError, ValueError):
        return None


def _rsa_parts(key_bytes):
    return [expect(part, TAG_INTEGER)
            for part in children(expect(element(key_bytes), TAG_SEQUENCE))[:2]]


def _rsa_holds(key_bytes, digest_algorithm, digest, signature):
    modulus_part, exponent_part = _rsa_parts(key_bytes)
    # Sizes are bounded on the encoded integers, before a single multiplication.
    modulus_bytes = content(modulus_part).lstrip(b"\0")
    exponent_bytes = content(exponent_part).lstrip(b"\0")
    if len(modulus_bytes) * 8 > LARGEST_RSA_MODULUS_BITS + 7:
        raise NotChecked("the signer's RSA modulus is longer than %d bits"
                         % LARGEST_RSA_MODULUS_BITS)
    modulus = int.from_bytes(modulus_bytes, "big")
    exponent = int.from_bytes(exponent_bytes, "big")
    if modulus.bit_length() > LARGEST_RSA_MODULUS_BITS:
        raise NotChecked("the signer's RSA modulus is longer than %d bits"
                         % LARGEST_RSA_MODULUS_BITS)
    if len(exponent_bytes) > 5 or exponent > LARGEST_RSA_EXPONENT:
        raise NotChecked("the signer's RSA exponent is larger than 2^32")
    size = len(modulus_bytes)
    value = int.from_bytes(signature, "big")
    if len(signature) != size or value >= modulus or exponent < 3 or modulus < 3:
        return False
    message = pow(value, exponent, modulus).to_bytes(size, "big")
    digest_info = DIGEST_INFO_PREFIXES[digest_algorithm] + digest
    if size < len(digest_info) + 11:
        return False
    expected = b"\x00\x01" + b"\xff" * (size - 3 - len(digest_info)) + b"\x00" + digest_info
    return message == expected


def _curve(public_key):
    parameters = public_key.parameters
    if parameters is None or parameters.tag != TAG_OID:
        raise NotChecked("the signer's EC key names no curve")
    curve = ecdsa.CURVES.get(oid(parameters))
    if curve is None:
        raise NotChecked("the signer's EC key is on curve %s; this tool checks P-256 and P-384"
                         % oid(parameters))
    return curve


def _ecdsa_holds(public_key, digest, signature):
    curve = _curve(public_key)
    point = ecdsa.public_point(curve, public_key.key_bytes)
    if point is None:
        return False
    pair = expect(element(signature), TAG_SEQUENCE)
    if pair.end != len(signature):
        return False
    numbers = [content(expect(part, TAG_INTEGER)) for part in children(pair)]
    if len(numbers) != 2 or any(not number or number[0] & 0x80 for number in numbers):
        return False  # not two positive integers
    r, s = (int.from_bytes(number, "big") for number in numbers)
    return ecdsa.signature_holds(curve, point, digest, r, s)
