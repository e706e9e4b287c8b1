"""A slow, obviously-correct X25519 (RFC 7748) over Python integers, used as the tests' oracle."""

P = 2**255 - 19
A24 = 121665  # (486662 - 2) / 4, the constant of the ladder step in RFC 7748 section 5
BASE_U = 9


def clamp(k):
    """The scalar that X25519 multiplies by: low three bits cleared, bit 254 set, bit 255 cleared."""
    k = bytearray(k)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    return bytes(k)


def decode_scalar(k):
    return int.from_bytes(clamp(k), "little")


def decode_u(u):
    """Little-endian u-coordinate with bit 255 masked off; values >= P are left for the arithmetic to reduce."""
    return int.from_bytes(bytes(u), "little") & ((1 << 255) - 1)


def encode_u(x):
    return list((x % P).to_bytes(32, "little"))


def ladder(k, u):
    """The Montgomery ladder of RFC 7748 section 5, bit 254 down to bit 0, on integers k and u."""
    x1 = u % P
    x2, z2 = 1, 0
    x3, z3 = x1, 1
    swap = 0
    for t in reversed(range(255)):
        bit = (k >> t) & 1
        swap ^= bit
        if swap:
            x2, x3 = x3, x2
            z2, z3 = z3, z2
        swap = bit

        a = (x2 + z2) % P
        aa = a * a % P
        b = (x2 - z2) % P
        bb = b * b % P
        e = (aa - bb) % P
        c = (x3 + z3) % P
        d = (x3 - z3) % P
        da = d * a % P
        cb = c * b % P
        x3 = (da + cb) ** 2 % P
        z3 = x1 * (da - cb) ** 2 % P
        x2 = aa * bb % P
        z2 = e * (aa + A24 * e) % P
    if swap:
        x2, z2 = x3, z3
    # z2 = 0 (the point at infinity) gives 0, as RFC 7748 requires: pow(0, P - 2, P) == 0.
    return x2 * pow(z2, P - 2, P) % P


def x25519(k, u):
    """X25519(k, u) of two 32-octet sequences, as a list of 32 integers."""
    return encode_u(ladder(decode_scalar(k), decode_u(u)))


def x25519_base(k):
    return x25519(k, BASE_U.to_bytes(32, "little"))
