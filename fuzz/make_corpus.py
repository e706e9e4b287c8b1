#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ (run it again after changing a seed here)."""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
# The RFC 7748 vectors are the Python tests' own.
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
import rfc7748_vectors as vectors  # noqa: E402

P = 2**255 - 19


def le(n: int) -> bytes:
    return n.to_bytes(32, "little")


RFC_K1, RFC_U1, _ = (bytes(v) for v in vectors.SECTION_5_2[0])
RFC_K2, RFC_U2, _ = (bytes(v) for v in vectors.SECTION_5_2[1])
ALICE, ALICE_PUB = bytes(vectors.ALICE_PRIVATE), bytes(vectors.ALICE_PUBLIC)
BOB, BOB_PUB = bytes(vectors.BOB_PRIVATE), bytes(vectors.BOB_PUBLIC)
# The iterated test after one step: k = X25519(9, 9), u = 9.
ITER_1 = bytes(vectors.ITERATED[1])

ORDER8_A = le(vectors.ORDER_8_A)
ORDER8_B = le(vectors.ORDER_8_B)


def high_bit(u: bytes) -> bytes:
    return u[:31] + bytes([u[31] | 0x80])


def x25519_seeds() -> dict:
    nine = le(9)
    seeds = {
        "rfc7748-5.2-vector1": RFC_K1 + RFC_U1,
        "rfc7748-5.2-vector2": RFC_K2 + RFC_U2,
        "rfc7748-6.1-alice-bob": ALICE + BOB_PUB,
        "rfc7748-6.1-bob-alice": BOB + ALICE_PUB,
        "rfc7748-6.1-alice-base": ALICE + nine,
        "rfc7748-6.1-bob-base": BOB + nine,
        "rfc7748-iterated-start": nine + nine,
        "rfc7748-iterated-step1": ITER_1 + nine,
        "scalar-zero-u-nine": le(0) + nine,
        "scalar-ones-u-nine": b"\xff" * 32 + nine,
        "scalar-only-bit254": le(1 << 254) + RFC_U1,
    }
    # Points of order 1, 2, 4 and 8, canonical, non-canonical (+p) and with bit 255 set.
    small = {
        "0": le(0), "1": le(1), "p-1": le(P - 1), "order8a": ORDER8_A, "order8b": ORDER8_B,
        "p": le(P), "p+1": le(P + 1),
        # Its top octet is 0x00, so + p still fits below 2^255.
        "order8a+p": le(int.from_bytes(ORDER8_A, "little") + P),
    }
    for name, u in small.items():
        seeds[f"small-order-{name}"] = RFC_K1 + u
    for name in ("0", "p-1", "order8a", "order8b"):
        seeds[f"small-order-{name}-bit255"] = RFC_K2 + high_bit(small[name])
    # u at the edges of reduction and of the two limb layouts (2^51 and 2^64 radix).
    edges = {
        "u-p-2": P - 2, "u-p+18": P + 18, "u-2^255-20": 2**255 - 20,
        "u-19": 19, "u-38": 38, "u-2": 2,
        "u-2^51": 2**51, "u-2^51-1": 2**51 - 1, "u-2^102-1": 2**102 - 1, "u-2^204": 2**204,
        "u-2^64": 2**64, "u-2^128-1": 2**128 - 1, "u-2^192": 2**192, "u-2^254": 2**254,
    }
    for name, n in edges.items():
        seeds[name] = ALICE + le(n)
    seeds["u-all-ones"] = BOB + b"\xff" * 32
    return seeds


def base64_seeds() -> dict:
    seeds = {f"rfc4648-{s or 'empty'}": s.encode() for s in ("", "f", "fo", "foo", "foob", "fooba", "foobar")}
    # The 16-octet halves of a public key that get_x_y encodes, and whole keys.
    seeds["half-zeros"] = bytes(16)
    seeds["half-ones"] = b"\xff" * 16
    seeds["half-alice"] = ALICE_PUB[:16]
    seeds["key-alice"] = ALICE_PUB
    seeds["key-bob"] = BOB_PUB
    for n in (1, 2, 3, 4, 5):
        seeds[f"ones-{n}"] = b"\xff" * n
        seeds[f"zeros-{n}"] = bytes(n)
    # Octets whose encoding spells the alphabet in order.
    alphabet = bytearray()
    for v in range(0, 64, 4):
        group = (v << 18) | ((v + 1) << 12) | ((v + 2) << 6) | (v + 3)
        alphabet += bytes([group >> 16, (group >> 8) & 0xFF, group & 0xFF])
    seeds["alphabet"] = bytes(alphabet)
    seeds["all-octets"] = bytes(range(256))
    return seeds


def field_seeds() -> dict:
    """Programs for the field targets (fuzz/field_fuzz.hpp): one octet repeated, so that every
    element is built by one steering choice and every step is one operation, for each
    operation with and without its flip bit; and every octet value in turn."""
    seeds = {f"repeat-{b:02x}": bytes([b]) * 512 for b in [*range(8), *range(0x80, 0x88), 0xFF]}
    seeds["all-octets"] = bytes(range(256)) * 2
    return seeds


FIELD_TARGETS = ("fuzz_field_portable", "fuzz_field_adx", "fuzz_field_avx2", "fuzz_field_ifma")


def write(target: str, seeds: dict) -> None:
    d = HERE / "corpus" / target
    d.mkdir(parents=True, exist_ok=True)
    for old in d.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (d / name).write_bytes(data)
    print(f"{d}: {len(seeds)} seeds")


if __name__ == "__main__":
    write("fuzz_x25519", x25519_seeds())
    write("fuzz_base64", base64_seeds())
    for target in FIELD_TARGETS:
        write(target, field_seeds())
