"""Reference counts and allocated memory stay flat across many successful and failing calls."""

import gc
import sys

import pytest

import kestrune
from rfc7748_vectors import ALICE_PRIVATE, BOB_PUBLIC
from support import Octet

pytestmark = pytest.mark.skipif(not hasattr(sys, "getrefcount"), reason="needs a reference-counting interpreter")


class Stored:
    """A sequence that hands out the same stored item objects on every fetch."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class RaisingAt:
    """A sequence whose item fetch at one index raises a fresh exception of the given class."""

    def __init__(self, items, index, error):
        self.items, self.index, self.error = items, index, error

    def __len__(self):
        return 32

    def __getitem__(self, i):
        if i == self.index:
            raise self.error("item {}".format(i))
        return self.items[i]


class NotASequence:
    pass


def octets(values):
    # Mortal item objects (unlike small ints, which may be immortal), so their counts mean something.
    return [Octet(v) for v in values]


@pytest.fixture
def objects():
    """Argument objects, their items, and the calls that use them: (name, call, expected exception or None)."""
    priv = octets(ALICE_PRIVATE)
    pub = tuple(octets(BOB_PUBLIC))
    stored = Stored(octets(BOB_PUBLIC))
    bad_tail = octets(BOB_PUBLIC[:20]) + [Octet(300)] + octets(BOB_PUBLIC[21:])
    float_item = octets(ALICE_PRIVATE[:7]) + [7.5] + octets(ALICE_PRIVATE[8:])
    huge_item = octets(ALICE_PRIVATE[:3]) + [2**70] + octets(ALICE_PRIVATE[4:])
    raising_index = RaisingAt(octets(BOB_PUBLIC), 12, IndexError)
    raising_type = RaisingAt(octets(BOB_PUBLIC), 30, TypeError)
    short = octets(range(31))
    not_seq = NotASequence()
    name = "".join(["public_", "key"])  # a str object of its own, not an interned constant
    wrong_name = "".join(["public_", "kee"])
    pub_bytes = bytes(BOB_PUBLIC)

    calls = [
        ("dh", lambda: kestrune.compute_dh(priv, pub), None),
        ("dh-keywords", lambda: kestrune.compute_dh(private_key=priv, **{name: pub_bytes}), None),
        ("dh-stored", lambda: kestrune.compute_dh(priv, stored), None),
        ("public", lambda: kestrune.public_from_private(priv), None),
        ("xy", lambda: kestrune.get_x_y(pub), None),
        ("xy-keyword", lambda: kestrune.get_x_y(**{name: stored}), None),
        ("keypair", lambda: kestrune.generate_keypair(), None),
        ("dh-bad-public-item", lambda: kestrune.compute_dh(priv, bad_tail), OverflowError),
        ("public-float-item", lambda: kestrune.public_from_private(float_item), TypeError),
        ("public-huge-item", lambda: kestrune.public_from_private(huge_item), OverflowError),
        ("xy-index-error", lambda: kestrune.get_x_y(raising_index), IndexError),
        ("dh-type-error", lambda: kestrune.compute_dh(priv, raising_type), TypeError),
        ("dh-short", lambda: kestrune.compute_dh(priv, short), ValueError),
        ("dh-not-sequence", lambda: kestrune.compute_dh(priv, not_seq), TypeError),
        ("dh-missing", lambda: kestrune.compute_dh(priv), TypeError),
        ("dh-duplicate", lambda: kestrune.compute_dh(priv, private_key=priv), TypeError),
        ("xy-unknown-keyword", lambda: kestrune.get_x_y(**{wrong_name: pub}), TypeError),
        ("keypair-argument", lambda: kestrune.generate_keypair(priv), TypeError),
    ]
    watched = {
        "priv": priv, "pub": pub, "stored": stored, "bad_tail": bad_tail, "float_item": float_item,
        "huge_item": huge_item, "raising_index": raising_index, "raising_type": raising_type, "short": short,
        "not_seq": not_seq, "name": name, "wrong_name": wrong_name, "pub_bytes": pub_bytes,
        "NotASequence": NotASequence, "Octet": Octet,
    }
    # Every item of every sequence argument is watched as well.
    for key in ("priv", "pub", "bad_tail", "float_item", "huge_item", "short"):
        for i, item in enumerate(watched[key]):
            watched["{}[{}]".format(key, i)] = item
    for key in ("stored", "raising_index", "raising_type"):
        for i, item in enumerate(watched[key].items):
            watched["{}[{}]".format(key, i)] = item
    return calls, watched


def run(call, expected):
    if expected is None:
        call()
        return
    try:
        call()
    except expected:
        return
    raise AssertionError("no {} raised".format(expected.__name__))


def counts(watched):
    return {key: sys.getrefcount(obj) for key, obj in watched.items()}


def test_calls_leave_reference_counts_unchanged(objects):
    calls, watched = objects
    for _, call, expected in calls:  # warm up caches the interpreter fills on first use
        run(call, expected)
    gc.collect()
    for name, call, expected in calls:
        before = counts(watched)
        for _ in range(500):
            run(call, expected)
        gc.collect()
        after = counts(watched)
        changed = {key: (before[key], after[key]) for key in before if before[key] != after[key]}
        assert changed == {}, name


@pytest.mark.parametrize(
    "call",
    [
        lambda: kestrune.compute_dh(ALICE_PRIVATE, BOB_PUBLIC),
        lambda: kestrune.public_from_private(ALICE_PRIVATE),
        lambda: kestrune.get_x_y(BOB_PUBLIC),
        lambda: kestrune.generate_keypair(),
    ],
    ids=["compute_dh", "public_from_private", "get_x_y", "generate_keypair"],
)
def test_results_are_owned_only_by_the_caller(call):
    result = call()
    # Counted outside the assert, whose rewriting would hold extra references, and
    # each beside a new object held the same way: whether getrefcount counts its own
    # argument's reference differs between versions (3.14 no longer does).
    alone = [None]
    owners, baseline = sys.getrefcount(result), sys.getrefcount(alone)
    assert owners == baseline
    if isinstance(result, tuple):
        pair = ([None], [None])
        parts = [sys.getrefcount(result[i]) for i in range(len(result))]
        baseline = [sys.getrefcount(pair[i]) for i in range(len(pair))]
        assert parts == baseline  # held by the tuple alone


BLOCK_BOUND = 1000  # a leak of one block per call of any kind would exceed this many times over


def test_mixed_calls_do_not_grow_allocated_blocks(objects):
    calls, _ = objects
    for _ in range(200):
        for _, call, expected in calls:
            run(call, expected)
    gc.collect()
    before = sys.getallocatedblocks()
    total = 0
    while total < 100_000:
        for _, call, expected in calls:
            run(call, expected)
        total += len(calls)
    gc.collect()
    after = sys.getallocatedblocks()
    assert after - before < BLOCK_BOUND, (before, after, total)
