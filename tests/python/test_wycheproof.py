"""Wycheproof's X25519 vectors (tests/vectors/wycheproof) through compute_dh, each result read with the meaning of its flags.

Wycheproof labels a vector "acceptable" where a library may either compute the
result or refuse the input: a public key of low order, on the twist, or in
non-canonical form. compute_dh refuses no 32 octets and returns the all-zero
secret for a small-order key (README: API, Security notes), so for this module
the only right answer to an acceptable vector is the listed one, checked exactly
like a valid one. The file has no "invalid" vector; one in a newer copy fails
test_file_holds_what_the_tests_rely_on until someone decides what it means here.
"""

import json
from pathlib import Path

import pytest

import kestrune
import rfc7748_ref as ref

# Beside tests/python in the checkout; scripts/wheels.sh copies it beside its copy of the tests.
VECTORS_FILE = Path(__file__).resolve().parent.parent / "vectors" / "wycheproof" / "x25519_test.json"
COUNT = 518  # as vendored

DOC = json.loads(VECTORS_FILE.read_text(encoding="utf-8"))
VECTORS = [t for group in DOC["testGroups"] for t in group["tests"]]
ZERO = [0] * 32
P = ref.P


def octets(hex_text):
    return list(bytes.fromhex(hex_text))


def on_twist(u):
    """Whether u (RFC 7748 decoding) is the x-coordinate of a point on the twist: u^3 + A u^2 + u a non-square."""
    x = ref.decode_u(u) % P
    rhs = (x * x * x + 486662 * x * x + x) % P
    return rhs != 0 and pow(rhs, (P - 1) // 2, P) == P - 1


def test_file_holds_what_the_tests_rely_on():
    assert DOC["algorithm"] == "XDH"
    assert DOC["numberOfTests"] == COUNT == len(VECTORS)
    assert len({v["tcId"] for v in VECTORS}) == COUNT
    assert {g["curve"] for g in DOC["testGroups"]} == {"curve25519"}
    assert {v["result"] for v in VECTORS} == {"valid", "acceptable"}
    assert {f for v in VECTORS for f in v["flags"]} <= set(DOC["notes"])
    for v in VECTORS:
        assert ("ZeroSharedSecret" in v["flags"]) == (v["shared"] == "00" * 32), v["tcId"]


@pytest.mark.parametrize("vector", VECTORS, ids=["tcId-{}".format(v["tcId"]) for v in VECTORS])
def test_vector(vector):
    k, u, shared = octets(vector["private"]), octets(vector["public"]), octets(vector["shared"])
    flags = set(vector["flags"])
    got = kestrune.compute_dh(k, u)
    assert got == shared
    assert kestrune.compute_dh(bytes(k), bytes(u)) == shared
    # The pure-Python RFC 7748 ladder agrees: the listed value is the RFC's answer, twist points included.
    assert got == ref.x25519(k, u)

    if flags & {"ZeroSharedSecret", "LowOrderPublic"}:
        assert got == ZERO  # returned, not raised
    if "NonCanonicalPublic" in flags:
        canonical = ref.encode_u(ref.decode_u(u))
        assert canonical != u
        assert kestrune.compute_dh(k, canonical) == got
    # The flag means what the check above relies on: the point is on the twist exactly when flagged.
    assert on_twist(u) == ("Twist" in flags)
