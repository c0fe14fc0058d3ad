"""ECDSA signature checks on the NIST curves P-256 and P-384, on Python integers.

Enough for one signature: points in Jacobian coordinates, the two products summed with one
shared doubling (Shamir's trick). Only public values take part (the key, the digest and the
signature), so nothing here needs to run in constant time.
"""

import collections

Curve = collections.namedtuple("Curve", "name p a b n gx gy size")

P256 = Curve(
    "P-256",
    p=0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF,
    a=0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC,
    b=0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B,
    n=0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551,
    gx=0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
    gy=0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5,
    size=32)
P384 = Curve(
    "P-384",
    p=int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"
          "FFFFFFFF0000000000000000FFFFFFFF", 16),
    a=int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"
          "FFFFFFFF0000000000000000FFFFFFFC", 16),
    b=int("B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875A"
          "C656398D8A2ED19D2A85C8EDD3EC2AEF", 16),
    n=int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
          "581A0DB248B0A77AECEC196ACCC52973", 16),
    gx=int("AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A38"
           "5502F25DBF55296C3A545E3872760AB7", 16),
    gy=int("3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C0"
           "0A60B1CE1D7E819D7A431D7C90EA0E5F", 16),
    size=48)
# The namedCurve OIDs of an EC public key.
CURVES = {"1.2.840.10045.3.1.7": P256, "1.3.132.0.34": P384}

INFINITY = None


def public_point(curve, encoded):
    """The point of an X9.62 encoded key (uncompressed 04||X||Y or compressed 02/03||X), or
    None when the bytes are no point of the curve."""
    size, p = curve.size, curve.p
    if len(encoded) == 1 + 2 * size and encoded[0] == 4:
        x = int.from_bytes(encoded[1:1 + size], "big")
        y = int.from_bytes(encoded[1 + size:], "big")
    elif len(encoded) == 1 + size and encoded[0] in (2, 3):
        x = int.from_bytes(encoded[1:], "big")
        # p = 3 mod 4 for both curves: the square root is one power.
        y = pow((x * x * x + curve.a * x + curve.b) % p, (p + 1) // 4, p)
        if y & 1 != encoded[0] & 1:
            y = p - y
    else:
        return None
    if x >= p or y >= p or (y * y - (x * x * x + curve.a * x + curve.b)) % p:
        return None
    return (x, y)


def _double(curve, point):
    if point is INFINITY:
        return INFINITY
    x, y, z = point
    p = curve.p
    if y == 0:
        return INFINITY
    yy = y * y % p
    s = 4 * x * yy % p
    zz = z * z % p
    m = (3 * x * x + curve.a * zz * zz) % p
    x3 = (m * m - 2 * s) % p
    return (x3, (m * (s - x3) - 8 * yy * yy) % p, 2 * y * z % p)


def _add(curve, first, second):
    if first is INFINITY:
        return second
    if second is INFINITY:
        return first
    p = curve.p
    x1, y1, z1 = first
    x2, y2, z2 = second
    z1z1, z2z2 = z1 * z1 % p, z2 * z2 % p
    u1, u2 = x1 * z2z2 % p, x2 * z1z1 % p
    s1, s2 = y1 * z2 * z2z2 % p, y2 * z1 * z1z1 % p
    if u1 == u2:
        return _double(curve, first) if s1 == s2 else INFINITY
    h, r = (u2 - u1) % p, (s2 - s1) % p
    hh = h * h % p
    hhh = h * hh % p
    v = u1 * hh % p
    x3 = (r * r - hhh - 2 * v) % p
    return (x3, (r * (v - x3) - s1 * hhh) % p, z1 * z2 * h % p)


def _affine_x(curve, point):
    if point is INFINITY:
        return None
    x, _, z = point
    return x * pow(z * z, -1, curve.p) % curve.p


def _sum_of_products(curve, k1, point1, k2, point2):
    """k1 * point1 + k2 * point2, bit by bit from the top."""
    both = _add(curve, point1, point2)
    result = INFINITY
    for bit in range(max(k1.bit_length(), k2.bit_length()) - 1, -1, -1):
        result = _double(curve, result)
        pick = ((k1 >> bit) & 1, (k2 >> bit) & 1)
        if pick == (1, 1):
            result = _add(curve, result, both)
        elif pick == (1, 0):
            result = _add(curve, result, point1)
        elif pick == (0, 1):
            result = _add(curve, result, point2)
    return result


def signature_holds(curve, point, digest, r, s):
    """Whether (r, s) is a signature of `digest` (the hash's bytes) by the key `point`."""
    n = curve.n
    if not (0 < r < n and 0 < s < n):
        return False
    # The digest's leftmost bits, as many as the order has.
    e = int.from_bytes(digest, "big")
    excess = 8 * len(digest) - n.bit_length()
    if excess > 0:
        e >>= excess
    w = pow(s, -1, n)
    total = _sum_of_products(curve, e * w % n, (curve.gx, curve.gy, 1),
                             r * w % n, (point[0], point[1], 1))
    x = _affine_x(curve, total)
    return x is not None and x % n == r
