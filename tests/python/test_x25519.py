"""X25519 results through the module: RFC 7748 vectors, edge inputs, a differential check, and get_x_y's Base64 halves."""

import base64
import random

import pytest

import kestrune
import rfc7748_ref as ref
import rfc7748_vectors as vectors
from rfc7748_vectors import ALICE_PRIVATE, ALICE_PUBLIC, BOB_PRIVATE, BOB_PUBLIC, ORDER_8_A, ORDER_8_B

P = ref.P
ZERO = [0] * 32
BASE = [9] + [0] * 31


def le(n):
    """The 32-octet little-endian encoding of 0 <= n < 2**256."""
    return list(n.to_bytes(32, "little"))


# u-coordinates of order dividing 8 (on the curve or its twist), canonical and not:
# a clamped scalar is a multiple of 8, so each one gives the point at infinity, encoded as 0.
SMALL_ORDER_U = {
    "0": 0,
    "1": 1,
    "p-1": P - 1,
    "order8-a": ORDER_8_A,
    "order8-b": ORDER_8_B,
    "p": P,
    "p+1": P + 1,
    "0+2^255": 2**255,
    "1+2^255": 2**255 + 1,
    "p-1+2^255": P - 1 + 2**255,
    "order8-a+2^255": ORDER_8_A + 2**255,
    "order8-b+2^255": ORDER_8_B + 2**255,
}

# Scalars that stress the clamp: every clamped bit at its "wrong" value, the extremes, and the vectors.
EDGE_SCALARS = {
    "zero": ZERO,
    "all-0xff": [0xFF] * 32,
    "one": [1] + [0] * 31,
    "only-bit-255": [0] * 31 + [0x80],
    "low-bits-and-top-bits": [0x07] + [0] * 30 + [0xC0],
    "rfc-5.2-a": vectors.SECTION_5_2[0][0],
    "alice": ALICE_PRIVATE,
}

# u-coordinates around the field's edges, canonical and not.
EDGE_U = {
    "0": 0,
    "1": 1,
    "9": 9,
    "18": 18,
    "p-1": P - 1,
    "p": P,
    "p+1": P + 1,
    "p+9": P + 9,
    "2^255-1": 2**255 - 1,
    "2^255": 2**255,
    "2^256-1": 2**256 - 1,
    "2^254": 2**254,
    "alice-public": int.from_bytes(bytes(ALICE_PUBLIC), "little"),
}


def clamped(k):
    return list(ref.clamp(k))


class TestRfcVectors:
    @pytest.mark.parametrize("scalar, u, expected", vectors.SECTION_5_2, ids=["vector-1", "vector-2"])
    def test_section_5_2(self, scalar, u, expected):
        assert kestrune.compute_dh(scalar, u) == expected
        assert kestrune.compute_dh(private_key=scalar, public_key=u) == expected

    @staticmethod
    def iterate(n):
        k = u = BASE
        for _ in range(n):
            k, u = kestrune.compute_dh(k, u), k
        return k

    @pytest.mark.parametrize("n", [1, 1000])
    def test_iterated(self, n):
        assert self.iterate(n) == vectors.ITERATED[n]

    @pytest.mark.slow
    def test_iterated_one_million(self):
        assert self.iterate(1000000) == vectors.ITERATED[1000000]

    def test_section_6_1_public_keys(self):
        assert kestrune.public_from_private(ALICE_PRIVATE) == ALICE_PUBLIC
        assert kestrune.public_from_private(BOB_PRIVATE) == BOB_PUBLIC

    def test_section_6_1_shared_secret_both_ways(self):
        assert kestrune.compute_dh(ALICE_PRIVATE, BOB_PUBLIC) == vectors.SHARED
        assert kestrune.compute_dh(BOB_PRIVATE, ALICE_PUBLIC) == vectors.SHARED

    def test_public_from_private_is_compute_dh_with_nine(self):
        for k in (ALICE_PRIVATE, BOB_PRIVATE, [0xFF] * 32, ZERO):
            assert kestrune.public_from_private(k) == kestrune.compute_dh(k, BASE)


class TestClamping:
    # Each variant flips only bits that clamping overwrites: bits 0-2 of octet 0, bits 6-7 of octet 31.
    VARIANTS = [(low, high) for low in range(8) for high in (0x00, 0x40, 0x80, 0xC0)]

    @pytest.mark.parametrize("base_name", ["alice", "bob", "all-0xff", "zero"])
    def test_clamped_bits_do_not_matter(self, base_name):
        base = {"alice": ALICE_PRIVATE, "bob": BOB_PRIVATE, "all-0xff": [0xFF] * 32, "zero": ZERO}[base_name]
        expected_public = kestrune.public_from_private(clamped(base))
        expected_shared = kestrune.compute_dh(clamped(base), BOB_PUBLIC)
        for low, high in self.VARIANTS:
            k = list(base)
            k[0] = (k[0] & 0xF8) | low
            k[31] = (k[31] & 0x3F) | high
            assert kestrune.public_from_private(k) == expected_public, (low, high)
            assert kestrune.compute_dh(k, BOB_PUBLIC) == expected_shared, (low, high)

    def test_unclamped_rfc_scalar_matches_its_clamped_form(self):
        # The section 5.2 scalars are given unclamped; the result must be that of the clamped scalar.
        scalar, u, expected = vectors.SECTION_5_2[0]
        assert scalar != clamped(scalar)
        assert kestrune.compute_dh(clamped(scalar), u) == expected

    def test_private_key_argument_is_not_clamped_in_place(self):
        k = [0xFF] * 32
        kestrune.public_from_private(k)
        kestrune.compute_dh(k, BOB_PUBLIC)
        assert k == [0xFF] * 32


class TestPublicKeyEncoding:
    @pytest.mark.parametrize("u", [BOB_PUBLIC, ALICE_PUBLIC, BASE, le(P - 1), le(12345)], ids=["bob", "alice", "9", "p-1", "12345"])
    def test_bit_255_is_ignored(self, u):
        high = list(u)
        high[31] |= 0x80
        low = list(u)
        low[31] &= 0x7F
        for k in (ALICE_PRIVATE, [0xFF] * 32):
            assert kestrune.compute_dh(k, high) == kestrune.compute_dh(k, low)

    @pytest.mark.parametrize(
        "u, same_as",
        [(P, 0), (P + 1, 1), (P + 9, 9), (2**255 - 1, 18), (2**256 - 1, 18), (P - 1 + 2**255, P - 1)],
        ids=["p=0", "p+1=1", "p+9=9", "2^255-1=18", "2^256-1=18", "p-1+2^255=p-1"],
    )
    def test_non_canonical_u_is_reduced(self, u, same_as):
        for k in (ALICE_PRIVATE, BOB_PRIVATE):
            assert kestrune.compute_dh(k, le(u)) == kestrune.compute_dh(k, le(same_as))

    @pytest.mark.parametrize("name", list(SMALL_ORDER_U))
    def test_small_order_points_give_zero_without_error(self, name):
        u = le(SMALL_ORDER_U[name])
        for k in (ALICE_PRIVATE, BOB_PRIVATE, [0xFF] * 32, ZERO):
            assert ref.x25519(k, u) == ZERO  # the table itself is right
            assert kestrune.compute_dh(k, u) == ZERO

    def test_outputs_are_fully_reduced(self):
        rng = random.Random(7)
        for _ in range(50):
            k = [rng.randrange(256) for _ in range(32)]
            u = [rng.randrange(256) for _ in range(32)]
            assert int.from_bytes(bytes(kestrune.compute_dh(k, u)), "little") < P


class TestDifferential:
    @pytest.mark.parametrize("scalar_name", list(EDGE_SCALARS))
    @pytest.mark.parametrize("u_name", list(EDGE_U))
    def test_edge_inputs(self, scalar_name, u_name):
        k, u = EDGE_SCALARS[scalar_name], le(EDGE_U[u_name])
        assert kestrune.compute_dh(k, u) == ref.x25519(k, u)

    @pytest.mark.parametrize("scalar_name", list(EDGE_SCALARS))
    def test_edge_scalars_on_the_base_point(self, scalar_name):
        k = EDGE_SCALARS[scalar_name]
        assert kestrune.public_from_private(k) == ref.x25519_base(k)

    @pytest.mark.parametrize("seed", range(6))
    def test_random_inputs(self, seed):
        rng = random.Random(0x25519 + seed)
        for _ in range(50):
            k = [rng.randrange(256) for _ in range(32)]
            u = [rng.randrange(256) for _ in range(32)]
            assert kestrune.compute_dh(k, u) == ref.x25519(k, u), (bytes(k).hex(), bytes(u).hex())
            assert kestrune.public_from_private(k) == ref.x25519_base(k), bytes(k).hex()

    def test_random_u_near_the_field_edges(self):
        # Random scalars against u just below and above p and 2^255, where reduction mistakes live.
        rng = random.Random(255)
        for _ in range(60):
            k = [rng.randrange(256) for _ in range(32)]
            for center in (P, 2**255, 2**256 - 20):
                u = le(min(max(center + rng.randrange(-40, 40), 0), 2**256 - 1))
                assert kestrune.compute_dh(k, u) == ref.x25519(k, u), (bytes(k).hex(), bytes(u).hex())

    def test_key_agreement_commutes(self):
        rng = random.Random(6)
        for _ in range(20):
            a = [rng.randrange(256) for _ in range(32)]
            b = [rng.randrange(256) for _ in range(32)]
            pa, pb = kestrune.public_from_private(a), kestrune.public_from_private(b)
            assert kestrune.compute_dh(a, pb) == kestrune.compute_dh(b, pa)


ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def half_from_text(text):
    """16 octets whose Base64 text is the given 24 characters."""
    octets = list(base64.b64decode(text, validate=True))
    assert len(octets) == 16
    return octets


class TestGetXY:
    def test_all_zero(self):
        assert kestrune.get_x_y(ZERO) == ("A" * 22 + "==", "A" * 22 + "==")

    def test_all_255(self):
        assert kestrune.get_x_y([255] * 32) == ("/" * 21 + "w==", "/" * 21 + "w==")

    # Texts that together use every alphabet value once; the 22nd character must be one of A, Q, g, w.
    ALPHABET_TEXTS = [
        ALPHABET[0:21] + "A==",
        ALPHABET[21:42] + "Q==",
        ALPHABET[42:63] + "g==",
        ALPHABET[63:64] + "A" * 20 + "w==",
    ]

    @pytest.mark.parametrize("first, second", [(0, 1), (2, 3), (3, 0)])
    def test_every_alphabet_value(self, first, second):
        t1, t2 = self.ALPHABET_TEXTS[first], self.ALPHABET_TEXTS[second]
        assert kestrune.get_x_y(half_from_text(t1) + half_from_text(t2)) == (t1, t2)

    def test_plus_and_slash_never_dash_or_underscore(self):
        # 0xfb 0xef 0xbe is four sextets of 62; 0xff 0xff 0xff is four of 63.
        key = [0xFB, 0xEF, 0xBE] * 5 + [0xF8] + [0xFF] * 16
        first, second = kestrune.get_x_y(key)
        assert first == "+" * 21 + "A=="
        assert second == "/" * 21 + "w=="

    @pytest.mark.parametrize("low_bits, char", list(enumerate("AQgw")))
    def test_22nd_character_is_low_bits_of_last_octet(self, low_bits, char):
        rng = random.Random(low_bits)
        for _ in range(10):
            key = [rng.randrange(256) for _ in range(32)]
            key[15] = (key[15] & 0xFC) | low_bits
            key[31] = (key[31] & 0xFC) | low_bits
            first, second = kestrune.get_x_y(key)
            assert first[21] == char and second[21] == char
            assert first.endswith("==") and second.endswith("==")

    def test_top_bit_of_octet_31_changes_only_21st_character_of_second_text(self):
        rng = random.Random(31)
        for _ in range(20):
            key = [rng.randrange(256) for _ in range(32)]
            low, high = list(key), list(key)
            low[31] &= 0x7F
            high[31] |= 0x80
            (a1, a2), (b1, b2) = kestrune.get_x_y(low), kestrune.get_x_y(high)
            assert a1 == b1
            assert [i for i in range(24) if a2[i] != b2[i]] == [20]
            assert ALPHABET.index(b2[20]) - ALPHABET.index(a2[20]) == 32

    @pytest.mark.parametrize(
        "key",
        # Octets are re-encoded as they are: never clamped, masked at bit 255 or reduced modulo p.
        [ZERO, [255] * 32, list(range(32)), ALICE_PUBLIC, le(P), le(P + 1), le(2**256 - 1), [0x80] * 32,
         [7] + [0xFF] * 31],
        ids=["zero", "all-255", "range", "alice", "p", "p+1", "2^256-1", "all-0x80", "unclamped"],
    )
    def test_round_trip_through_b64decode(self, key):
        first, second = kestrune.get_x_y(key)
        assert list(base64.b64decode(first, validate=True)) == key[:16]
        assert list(base64.b64decode(second, validate=True)) == key[16:]

    def test_matches_standard_encoder_on_random_keys(self):
        rng = random.Random(64)
        for _ in range(300):
            key = bytes(rng.randrange(256) for _ in range(32))
            expected = (base64.b64encode(key[:16]).decode("ascii"), base64.b64encode(key[16:]).decode("ascii"))
            assert kestrune.get_x_y(key) == expected
            assert kestrune.get_x_y(list(key)) == expected

    def test_result_shape(self):
        result = kestrune.get_x_y(ALICE_PUBLIC)
        assert type(result) is tuple and len(result) == 2
        for text in result:
            assert type(text) is str and len(text) == 24
            assert set(text) <= set(ALPHABET + "=")
            assert text.isascii()
