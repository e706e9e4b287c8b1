"""Exact bytes, bytearray, list and tuple keys against trivial subclasses (the sequence-protocol path), on generated values."""

import base64
import marshal
import operator
import os
import struct
import sys

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import kestrune
from support import Octet

# Fixed examples in CI; KESTRUNE_HYPOTHESIS=explore draws fresh ones, and more.
EXPLORE = os.environ.get("KESTRUNE_HYPOTHESIS", "ci") == "explore"
SETTINGS = settings(
    derandomize=not EXPLORE,
    max_examples=3000 if EXPLORE else 400,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

GOOD = list(range(32))


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


class BytesSub(bytes):
    pass


class BytearraySub(bytearray):
    pass


# kind: (exact type, subclass that inherits every slot and so takes the general path)
KINDS = {
    "list": (list, ListSub),
    "tuple": (tuple, TupleSub),
    "bytes": (bytes, BytesSub),
    "bytearray": (bytearray, BytearraySub),
}


def unshared_int(value):
    """An exact int equal to value but not CPython's shared object for it, or None where none can be made.

    marshal's long form builds a new object up to 3.13; from 3.14 on it hands back the
    shared small ints too, and the int is then allocated by CPython's own _PyLong_New
    with its sign, size and digits written in place.
    """
    digits = []
    rest = abs(value)
    while rest:
        digits.append(rest & 0x7FFF)
        rest >>= 15
    count = len(digits) if value >= 0 else -len(digits)
    number = marshal.loads(b"l" + struct.pack("<i", count) + b"".join(struct.pack("<H", d) for d in digits))
    if is_shared(number):
        number = allocated_int(value)
    assert number is None or (type(number) is int and number == value)
    return number


def allocated_int(value):
    """A new int object of value in the layout of CPython 3.12 and later, or None on another layout."""
    try:
        import ctypes

        new = ctypes.pythonapi._PyLong_New
    except (ImportError, AttributeError):
        return None
    if sys.version_info < (3, 12) or sys.int_info.sizeof_digit != 4 or int.__itemsize__ != 4:
        return None
    bits = sys.int_info.bits_per_digit
    digits = []
    rest = abs(value)
    while rest:
        digits.append(rest & ((1 << bits) - 1))
        rest >>= bits
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_ssize_t]
    number = new(len(digits))
    # The digits follow the header, whose last word is the tag: the digit count
    # above three bits that hold the sign (0 positive, 1 zero, 2 negative).
    at = id(number) + int.__basicsize__
    sign = 1 if value == 0 else 2 if value < 0 else 0
    ctypes.c_size_t.from_address(at - ctypes.sizeof(ctypes.c_size_t)).value = len(digits) << 3 | sign
    for i, digit in enumerate(digits):
        ctypes.c_uint32.from_address(at + 4 * i).value = digit
    return number


def is_shared(item):
    return item is int(str(item))


# Values that the lean read must not take for octets, each with its own failure:
# just outside 0..255, at the ends of a C long, and beyond it (CPython's own message).
OUT_OF_RANGE = [-1, 256, 257, -255, 2**31, -(2**31), 2**63 - 1, -(2**63)]
BEYOND_LONG = [2**63, -(2**63) - 1, 2**64, 2**100, -(2**100)]

bad_items = st.one_of(
    st.sampled_from(OUT_OF_RANGE + BEYOND_LONG),
    st.integers(min_value=256, max_value=2**80),
    st.integers(min_value=-(2**80), max_value=-1),
    st.booleans(),
    st.sampled_from([1.0, 0.0, "a", b"a", None, 1j, [1]]),
    st.builds(Octet, st.integers(0, 255) | st.sampled_from(OUT_OF_RANGE + BEYOND_LONG)),
)


@st.composite
def item_lists(draw):
    """Mostly 32 items, mostly octets, with a few bad items in random places."""
    length = draw(st.one_of(st.just(32), st.just(32), st.just(32), st.integers(0, 40)))
    items = draw(st.lists(st.integers(0, 255), min_size=length, max_size=length))
    for _ in range(draw(st.integers(0, 3)) if items else 0):
        items[draw(st.integers(0, len(items) - 1))] = draw(bad_items)
    # Octets held by new int objects rather than the shared ones take a read of their own.
    for _ in range(draw(st.sampled_from([0, 0, 0, 1, 32])) if items else 0):
        i = draw(st.integers(0, len(items) - 1))
        if type(items[i]) is int:
            number = unshared_int(items[i])
            if number is not None:
                items[i] = number
    return items


@st.composite
def key_recipes(draw):
    kind = draw(st.sampled_from(sorted(KINDS)))
    if kind in ("bytes", "bytearray"):
        values = list(draw(st.binary(min_size=32, max_size=32) | st.binary(max_size=40)))
    else:
        values = draw(item_lists())
    return kind, values


def build(recipe, exact):
    kind, values = recipe
    cls = KINDS[kind][0 if exact else 1]
    return cls(values)


def outcome(call):
    """What a caller can see of one call: the result, or the exception's type, text, args and cause."""
    try:
        result = call()
    except Exception as e:
        cause = e.__cause__
        return (
            "raised",
            type(e),
            str(e),
            e.args,
            None if cause is None else (type(cause), str(cause)),
            e.__suppress_context__,
        )
    return ("returned", type(result), result)


def describe(recipe):
    kind, values = recipe
    if len(values) != 32:
        return "{} of length {}".format(kind, len(values))
    odd = {
        type(v).__name__ if type(v) is not int else "out-of-range int" if not 0 <= v <= 255 else "unshared int"
        for v in values
        if type(v) is not int or not 0 <= v <= 255 or not is_shared(v)
    }
    return "{} with {}".format(kind, ", ".join(sorted(odd)) or "octets only")


# Every place a key enters; the other argument of compute_dh is a good key.
SLOTS = {
    "compute_dh-private": lambda v: kestrune.compute_dh(v, GOOD),
    "compute_dh-public": lambda v: kestrune.compute_dh(GOOD, v),
    "public_from_private": kestrune.public_from_private,
    "get_x_y": kestrune.get_x_y,
}


@pytest.mark.parametrize("slot", sorted(SLOTS))
@SETTINGS
@given(recipe=key_recipes())
def test_exact_type_behaves_like_its_subclass(slot, recipe):
    call = SLOTS[slot]
    event(describe(recipe))
    lean = outcome(lambda: call(build(recipe, exact=True)))
    general = outcome(lambda: call(build(recipe, exact=False)))
    assert lean == general
    if lean[0] == "raised":
        assert lean[1] in (TypeError, ValueError, OverflowError), lean


def octet_or_none(item):
    try:
        value = operator.index(item)
    except TypeError:
        return None
    return value if 0 <= value <= 255 else None


@SETTINGS
@given(recipe=key_recipes())
def test_accepted_octets_are_the_values_in_order(recipe):
    # An independent check that the octets read are the items themselves.
    kind, values = recipe
    octets = [octet_or_none(v) for v in values]
    key = build(recipe, exact=True)
    if len(octets) == 32 and None not in octets:
        raw = bytes(octets)
        expected = (base64.b64encode(raw[:16]).decode(), base64.b64encode(raw[16:]).decode())
        assert kestrune.get_x_y(key) == expected
    else:
        with pytest.raises((TypeError, ValueError, OverflowError)):
            kestrune.get_x_y(key)


@SETTINGS
@given(private=key_recipes(), public=key_recipes())
def test_compute_dh_any_mix_of_paths(private, public):
    # Both bad: the private key's error, whichever path each argument takes.
    outcomes = {
        (p, q): outcome(lambda: kestrune.compute_dh(build(private, p), build(public, q)))
        for p in (True, False)
        for q in (True, False)
    }
    reference = outcomes[(False, False)]
    for paths, seen in outcomes.items():
        assert seen == reference, paths
    if reference[0] == "raised":
        alone = outcome(lambda: kestrune.public_from_private(build(private, False)))
        if alone[0] == "raised":
            assert reference == alone


@pytest.mark.parametrize("value", [0, 1, 5, 128, 255, 256, -1, 2**63, -(2**70)])
def test_unshared_ints_are_new_objects_of_the_value(value):
    number = unshared_int(value)
    if number is None:
        pytest.skip("this interpreter makes no int of {} but its shared one".format(value))
    assert number == value and type(number) is int and not is_shared(number)


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_the_arguments_are_left_unchanged(kind):
    values = list(range(200, 232))
    key = KINDS[kind][0](values)
    kestrune.compute_dh(key, key)
    kestrune.get_x_y(key)
    assert type(key) is KINDS[kind][0] and list(key) == values
