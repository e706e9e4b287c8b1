"""Conversion of key arguments: accepted forms, every error row, the order of item access, re-entrant callbacks."""

import array
import gc
import operator
import weakref
from collections import OrderedDict

import pytest

import kestrune
from rfc7748_vectors import ALICE_PRIVATE, ALICE_PUBLIC, BOB_PUBLIC, SHARED
from support import KEY_SLOT_IDS, KEY_SLOTS, Octet, Raises, class_with_qualname

GOOD = list(range(32))
RANGE_HALVES = ("AAECAwQFBgcICQoLDA0ODw==", "EBESExQVFhcYGRobHB0eHw==")

RANGE_MSG = "out of range integral type conversion attempted"
C_LONG_MSG = "Python int too large to convert to C long"

SLOTS, SLOT_IDS = KEY_SLOTS, KEY_SLOT_IDS


@pytest.fixture(params=SLOTS, ids=SLOT_IDS)
def slot(request):
    return request.param


class Seq:
    """A sequence built from a list of items that logs length queries and item fetches.

    An item that is an exception instance is raised when fetched.
    """

    def __init__(self, items, length=None):
        self.items = list(items)
        self.length = len(self.items) if length is None else length
        self.log = []

    def __len__(self):
        self.log.append("len")
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length

    def __getitem__(self, i):
        self.log.append(i)
        item = self.items[i]
        if isinstance(item, BaseException):
            raise item
        return item


def with_item(index, item, base=GOOD):
    values = list(base)
    values[index] = item
    return values


def index_error_text(item):
    """The interpreter's own message for an item that has no integer value."""
    try:
        operator.index(item)
    except TypeError as e:
        return str(e)
    raise AssertionError("{!r} has an integer value".format(item))


def raises_exactly(exc_type, call):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc_type, repr(info.value)
    return info.value


class NestedMapping(dict):
    """A dict subclass with a sequence-looking interface: still not a sequence."""

    def __len__(self):
        return 32

    def __getitem__(self, i):
        return i


class LengthOnly:
    def __len__(self):
        return 32


class TestNotASequence:
    CASES = [
        (None, "NoneType"),
        (42, "int"),
        (True, "bool"),
        (1.5, "float"),
        ({i: i for i in range(32)}, "dict"),
        (OrderedDict((i, i) for i in range(32)), "OrderedDict"),
        (NestedMapping(), "NestedMapping"),
        (set(range(32)), "set"),
        (frozenset(range(32)), "frozenset"),
        (iter(range(32)), "range_iterator"),
        (object(), "object"),
        (LengthOnly(), "LengthOnly"),
        (class_with_qualname("Outer.Inner")(), "Outer.Inner"),
        (class_with_qualname(AttributeError)(), "<failed to extract type name>"),
        (class_with_qualname(42)(), "<failed to extract type name>"),
        (class_with_qualname("bad\udc80name")(), "<failed to extract type name>"),
    ]

    @pytest.mark.parametrize("value, type_word", CASES, ids=[c[1] for c in CASES])
    def test_rejected_with_type_name(self, slot, value, type_word):
        error = raises_exactly(TypeError, lambda: slot.call(value))
        assert str(error) == "argument '{}': '{}' object cannot be converted to 'Sequence'".format(slot.name, type_word)
        assert error.__cause__ is None

    def test_named_by_qualname_not_name(self):
        class Local:
            pass

        error = raises_exactly(TypeError, lambda: kestrune.get_x_y(Local()))
        assert Local.__qualname__ != Local.__name__
        assert str(error) == "argument 'public_key': '{}' object cannot be converted to 'Sequence'".format(
            Local.__qualname__
        )


class TestLength:
    CASES = [
        ([], 0),
        ([0] * 31, 31),
        ([0] * 33, 33),
        (tuple(range(64)), 64),
        (bytes(31), 31),
        (bytearray(33), 33),
        (range(31), 31),
        ("a" * 31, 31),
        ("", 0),
        ([None] * 31, 31),  # the bad items are never examined
    ]

    @pytest.mark.parametrize("value, n", CASES, ids=["{}-{}".format(type(c[0]).__name__, c[1]) for c in CASES])
    def test_wrong_length(self, slot, value, n):
        error = raises_exactly(ValueError, lambda: slot.call(value))
        assert str(error) == "expected a sequence of length 32 (got {})".format(n)

    @pytest.mark.parametrize("n", [0, 1, 31, 33, 10**6])
    def test_no_item_examined(self, slot, n):
        seq = Seq([Octet(0)] * 40, length=n)
        error = raises_exactly(ValueError, lambda: slot.call(seq))
        assert str(error) == "expected a sequence of length 32 (got {})".format(n)
        assert seq.log == ["len"]

    def test_length_is_what_len_reports(self, slot):
        # Only 32 items are read even though more are available.
        seq = Seq(list(range(40)), length=32)
        slot.call(seq)
        assert seq.log == ["len"] + list(range(32))

    def test_missing_len_is_a_named_type_error(self, slot):
        class ItemsOnly:
            def __getitem__(self, i):
                return i

        value = ItemsOnly()
        with pytest.raises(TypeError) as expected:
            len(value)
        error = raises_exactly(TypeError, lambda: slot.call(value))
        assert str(error) == "argument '{}': {}".format(slot.name, expected.value)

    @pytest.mark.parametrize(
        "length, exc_type",
        [(-1, ValueError), (2**70, OverflowError), ("32", TypeError), (32.0, TypeError)],
        ids=["negative", "huge", "str", "float"],
    )
    def test_len_results_the_interpreter_rejects(self, slot, length, exc_type):
        seq = Seq(GOOD, length=length)
        with pytest.raises(exc_type) as expected:
            len(seq)
        seq.log.clear()
        error = raises_exactly(exc_type, lambda: slot.call(seq))
        prefix = "argument '{}': ".format(slot.name) if exc_type is TypeError else ""
        assert str(error) == prefix + str(expected.value)
        assert seq.log == ["len"]


class TestItemValues:
    @pytest.mark.parametrize("value", [-1, 256, 257, 1000, -255, 2**31, -(2**31), 2**63 - 1, -(2**63)])
    @pytest.mark.parametrize("index", [0, 17, 31])
    def test_out_of_range(self, slot, value, index):
        error = raises_exactly(OverflowError, lambda: slot.call(with_item(index, value)))
        assert str(error) == RANGE_MSG

    @pytest.mark.parametrize("value", [2**63, 2**64, 2**100, -(2**63) - 1, -(2**100)])
    def test_beyond_c_long(self, slot, value):
        error = raises_exactly(OverflowError, lambda: slot.call(with_item(9, value)))
        assert str(error) == C_LONG_MSG

    @pytest.mark.parametrize(
        "value, error_type, message",
        [
            (Octet(-1), OverflowError, RANGE_MSG),
            (Octet(256), OverflowError, RANGE_MSG),
            (Octet(-(2**63)), OverflowError, RANGE_MSG),
            (Octet(2**63), OverflowError, C_LONG_MSG),
        ],
        ids=["-1", "256", "-2^63", "2^63"],
    )
    def test_index_results_out_of_range(self, slot, value, error_type, message):
        error = raises_exactly(error_type, lambda: slot.call(with_item(3, value)))
        assert str(error) == message

    ITEMS = [1.0, 0.0, float("nan"), "a", b"a", None, [1], 1j, Octet("7"), Octet(1.0)]

    @pytest.mark.parametrize("item", ITEMS, ids=[repr(i) if not isinstance(i, Octet) else "index-" + type(i.value).__name__ for i in ITEMS])
    def test_not_an_integer(self, slot, item):
        error = raises_exactly(TypeError, lambda: slot.call(with_item(5, item)))
        assert str(error) == "argument '{}': {}".format(slot.name, index_error_text(item))

    def test_str_of_32_characters(self, slot):
        error = raises_exactly(TypeError, lambda: slot.call("k" * 32))
        assert str(error) == "argument '{}': {}".format(slot.name, index_error_text("k"))

    def test_str_of_32_characters_is_not_read_past_index_0(self):
        class Text(str):
            log = []

            def __getitem__(self, i):
                self.log.append(i)
                return str.__getitem__(self, i)

        text = Text("k" * 32)
        raises_exactly(TypeError, lambda: kestrune.public_from_private(text))
        assert text.log == [0]


class TestItemAccess:
    @pytest.mark.parametrize("bad_index", [0, 5, 31])
    @pytest.mark.parametrize("bad_item", [1.5, 300, -1], ids=["float", "300", "-1"])
    def test_items_fetched_in_order_up_to_the_first_bad_one(self, slot, bad_index, bad_item):
        log = []
        items = [Octet(i, log) for i in range(32)]
        items[bad_index] = bad_item
        items[bad_index + 1:] = [None] * (31 - bad_index)  # never reached
        seq = Seq(items)
        with pytest.raises((TypeError, OverflowError)):
            slot.call(seq)
        assert seq.log == ["len"] + list(range(bad_index + 1))
        assert log == [("index", i) for i in range(bad_index)]

    def test_each_item_fetched_and_converted_once(self, slot):
        log = []
        seq = Seq([Octet(i, log) for i in range(32)])
        slot.call(seq)
        assert seq.log == ["len"] + list(range(32))
        assert log == [("index", i) for i in range(32)]


class MyTypeError(TypeError):
    pass


class Abort(BaseException):
    pass


class TestPassedThrough:
    """Errors other than an exact TypeError reach the caller as the very object that was raised."""

    ERRORS = [
        IndexError("index 3 is missing"),
        KeyError(3),
        ValueError("no value"),
        RuntimeError("broken"),
        OverflowError("my own overflow"),
        MyTypeError("a TypeError subclass"),
        Abort("not even an Exception"),
    ]

    @pytest.fixture(params=ERRORS, ids=[type(e).__name__ for e in ERRORS])
    def error(self, request):
        err = type(request.param)(*request.param.args)
        err.__cause__ = LookupError("the cause")
        return err

    def check(self, error, call):
        with pytest.raises(type(error)) as info:
            call()
        assert info.value is error
        assert type(info.value) is type(error)
        assert info.value.args == error.args
        assert isinstance(info.value.__cause__, LookupError)
        assert str(info.value.__cause__) == "the cause"
        assert info.value.__traceback__ is not None

    def test_from_getitem(self, slot, error):
        seq = Seq(with_item(3, error))
        self.check(error, lambda: slot.call(seq))
        assert seq.log == ["len", 0, 1, 2, 3]

    def test_from_index(self, slot, error):
        self.check(error, lambda: slot.call(with_item(7, Raises(error))))

    def test_from_len(self, slot, error):
        self.check(error, lambda: slot.call(Seq(GOOD, length=error)))


class UnprintableText:
    def __str__(self):
        raise ZeroDivisionError("str() of the message failed")


class NotText:
    def __str__(self):
        return 12


class TestRewrittenTypeError:
    @pytest.mark.parametrize(
        "args, shown",
        [
            (("bad item",), "bad item"),
            ((), ""),
            (("two", 2), "('two', 2)"),
            (("caf\u00e9 \u2603",), "caf\u00e9 \u2603"),
            (("bad\udc80item",), "bad\ufffd\ufffd\ufffditem"),
        ],
        ids=["plain", "no-args", "two-args", "non-ascii", "lone-surrogate"],
    )
    def test_message_gets_the_argument_name(self, slot, args, shown):
        original = TypeError(*args)
        error = raises_exactly(TypeError, lambda: slot.call(Seq(with_item(2, original))))
        assert error is not original
        assert str(error) == "argument '{}': {}".format(slot.name, shown)
        assert error.args == (str(error),)

    @pytest.mark.parametrize("where", ["getitem", "index", "len"])
    def test_cause_is_kept(self, slot, where):
        cause = ValueError("root cause")
        original = TypeError("with a cause")
        original.__cause__ = cause
        if where == "getitem":
            value = Seq(with_item(4, original))
        elif where == "len":
            value = Seq(GOOD, length=original)
        else:
            value = with_item(4, Raises(original))
        error = raises_exactly(TypeError, lambda: slot.call(value))
        assert str(error) == "argument '{}': with a cause".format(slot.name)
        assert error.__cause__ is cause

    def test_no_cause_stays_no_cause(self, slot):
        def raise_in_handler(i):
            try:
                raise KeyError("context only")
            except KeyError:
                raise TypeError("raised while handling")  # a context, but no cause

        class Seq2(Seq):
            def __getitem__(self, i):
                return raise_in_handler(i)

        error = raises_exactly(TypeError, lambda: slot.call(Seq2(GOOD)))
        assert str(error) == "argument '{}': raised while handling".format(slot.name)
        assert error.__cause__ is None

    @pytest.mark.parametrize("text", [UnprintableText(), NotText()], ids=["str-raises", "str-not-a-str"])
    def test_unprintable_message(self, slot, text, monkeypatch):
        seen = []
        monkeypatch.setattr("sys.unraisablehook", seen.append)
        original = TypeError(text)
        error = raises_exactly(TypeError, lambda: slot.call(with_item(1, Raises(original))))
        assert str(error) == "argument '{}': <unprintable TypeError object>".format(slot.name)
        assert len(seen) == 1
        assert seen[0].object is original
        assert seen[0].exc_type is (ZeroDivisionError if isinstance(text, UnprintableText) else TypeError)

    def test_unprintable_message_with_unnamed_type(self, monkeypatch):
        seen = []
        monkeypatch.setattr("sys.unraisablehook", seen.append)
        Error = class_with_qualname(AttributeError, bases=(TypeError,))
        # Only an exact TypeError is rewritten; this subclass passes through untouched and the hook stays quiet.
        original = Error(UnprintableText())
        with pytest.raises(TypeError) as info:
            kestrune.get_x_y(Seq(with_item(0, original)))
        assert info.value is original
        assert seen == []


def key_forms(values):
    """The same 32 values in every shape of argument the module must accept alike."""

    class Reversing(list):
        """A list subclass whose own __getitem__ must be honoured."""

        def __getitem__(self, i):
            return list.__getitem__(self, 31 - i)

    class Longer(tuple):
        """A tuple subclass whose own __len__ must be honoured: the extra items are never read."""

        def __len__(self):
            return 32

    return {
        "list": list(values),
        "tuple": tuple(values),
        "bytes": bytes(values),
        "bytearray": bytearray(values),
        "memoryview": memoryview(bytes(values)),
        "array-B": array.array("B", values),
        "array-q": array.array("q", values),
        "index-objects": [Octet(v) for v in values],
        "custom-sequence": Seq(values),
        "list-subclass": Reversing(reversed(values)),
        "tuple-subclass": Longer(list(values) + [999, None]),
    }


class TestAcceptedForms:
    VALUES = [0, 1, 2, 127, 128, 254, 255] + list(range(3, 28))

    @pytest.mark.parametrize("form", list(key_forms(GOOD)))
    def test_same_results_as_a_list(self, form):
        values = self.VALUES
        assert kestrune.public_from_private(key_forms(values)[form]) == kestrune.public_from_private(values)
        assert kestrune.compute_dh(key_forms(values)[form], BOB_PUBLIC) == kestrune.compute_dh(values, BOB_PUBLIC)
        assert kestrune.compute_dh(ALICE_PRIVATE, key_forms(values)[form]) == kestrune.compute_dh(ALICE_PRIVATE, values)
        assert kestrune.get_x_y(key_forms(values)[form]) == kestrune.get_x_y(values)

    def test_range(self):
        assert kestrune.get_x_y(range(32)) == RANGE_HALVES
        assert kestrune.public_from_private(range(32)) == kestrune.public_from_private(list(range(32)))
        assert kestrune.get_x_y(range(224, 256)) == kestrune.get_x_y(list(range(224, 256)))
        error = raises_exactly(OverflowError, lambda: kestrune.get_x_y(range(250, 282)))
        assert str(error) == RANGE_MSG

    @pytest.mark.parametrize(
        "items, same_as",
        [
            ([True] * 32, [1] * 32),
            ([False] * 32, [0] * 32),
            ([i % 2 == 1 for i in range(32)], [i % 2 for i in range(32)]),
        ],
        ids=["all-true", "all-false", "mixed"],
    )
    def test_bool_items(self, items, same_as):
        assert kestrune.get_x_y(items) == kestrune.get_x_y(same_as)
        assert kestrune.public_from_private(items) == kestrune.public_from_private(same_as)
        assert kestrune.compute_dh(same_as, items) == kestrune.compute_dh(same_as, same_as)

    def test_int_subclass_items(self):
        class Small(int):
            pass

        assert kestrune.get_x_y([Small(v) for v in range(32)]) == RANGE_HALVES

    def test_items_are_not_reordered_or_masked(self):
        # get_x_y shows the octets as given: octet 0 first, bit 255 kept.
        key = [0x80] + [0] * 30 + [0xFF]
        first, second = kestrune.get_x_y(key)
        assert first == "gAAAAAAAAAAAAAAAAAAAAA=="
        assert second == "AAAAAAAAAAAAAAAAAAAA/w=="


class TestArgumentsAndResults:
    CALLS = [
        ("compute_dh", lambda a: kestrune.compute_dh(a, a)),
        ("public_from_private", kestrune.public_from_private),
        ("get_x_y", kestrune.get_x_y),
    ]

    @pytest.mark.parametrize("call", [c[1] for c in CALLS], ids=[c[0] for c in CALLS])
    @pytest.mark.parametrize("kind", [list, bytearray, lambda v: [Octet(x) for x in v]], ids=["list", "bytearray", "index-objects"])
    def test_arguments_unchanged(self, call, kind):
        arg = kind(ALICE_PRIVATE)
        items = list(arg)
        call(arg)
        assert len(arg) == 32 and list(arg) == items
        if isinstance(arg, list):
            assert all(a is b for a, b in zip(arg, items))
        # A failing call leaves its argument alone too.
        bad = kind(ALICE_PRIVATE[:31])
        before = list(bad)
        with pytest.raises(ValueError):
            call(bad)
        assert list(bad) == before

    @pytest.mark.parametrize("name", ["compute_dh", "public_from_private"])
    def test_every_result_is_a_new_list(self, name):
        func = getattr(kestrune, name)
        args = (ALICE_PRIVATE, BOB_PUBLIC)[: 2 if name == "compute_dh" else 1]
        first, second = func(*args), func(*args)
        assert type(first) is list and type(second) is list
        assert first == second and first is not second
        assert all(first is not a for a in args)
        assert all(type(x) is int and 0 <= x <= 255 for x in first) and len(first) == 32
        first[0] ^= 1
        first.append(0)
        assert func(*args) == second

    def test_get_x_y_returns_new_tuples(self):
        first, second = kestrune.get_x_y(GOOD), kestrune.get_x_y(GOOD)
        assert first == second and first is not second

    def test_result_of_a_bytes_argument_is_a_list(self):
        result = kestrune.public_from_private(bytes(ALICE_PRIVATE))
        assert type(result) is list and result == ALICE_PUBLIC


class TestComputeDhOrder:
    @pytest.mark.parametrize(
        "private, exc_type, message",
        [
            (None, TypeError, "argument 'private_key': 'NoneType' object cannot be converted to 'Sequence'"),
            ([0] * 31, ValueError, "expected a sequence of length 32 (got 31)"),
            (with_item(0, 256), OverflowError, RANGE_MSG),
            (with_item(0, 1.0), TypeError, "argument 'private_key': " + index_error_text(1.0)),
        ],
        ids=["not-a-sequence", "length", "range", "float"],
    )
    def test_bad_private_key_means_public_key_never_examined(self, private, exc_type, message):
        for call in (
            lambda pub: kestrune.compute_dh(private, pub),
            lambda pub: kestrune.compute_dh(private_key=private, public_key=pub),
            lambda pub: kestrune.compute_dh(public_key=pub, private_key=private),
        ):
            public = Seq([None] * 32)  # would fail, if it were ever looked at
            error = raises_exactly(exc_type, lambda: call(public))
            assert str(error) == message
            assert public.log == []

    def test_bad_public_key_after_a_good_private_key(self):
        private = Seq(GOOD)
        error = raises_exactly(TypeError, lambda: kestrune.compute_dh(private, {}))
        assert str(error) == "argument 'public_key': 'dict' object cannot be converted to 'Sequence'"
        assert private.log == ["len"] + list(range(32))
        error = raises_exactly(ValueError, lambda: kestrune.compute_dh(public_key=[1] * 33, private_key=GOOD))
        assert str(error) == "expected a sequence of length 32 (got 33)"


class TestReentrancy:
    """Callbacks run during conversion may call the module again; the outer call must be unharmed."""

    def test_getitem_reenters_and_items_stay_alive(self):
        refs = []

        class Fresh(Seq):
            def __getitem__(self, i):
                self.log.append(i)
                # Inner calls, one successful and one failing, while the outer call holds items 0..i-1.
                assert kestrune.compute_dh(ALICE_PRIVATE, BOB_PUBLIC) == SHARED
                with pytest.raises(TypeError):
                    kestrune.get_x_y(None)
                gc.collect()
                assert all(r() is not None for r in refs), "an item of the outer call was freed early"
                item = Octet(self.items[i])
                refs.append(weakref.ref(item))
                return item  # the only reference now belongs to the module

        assert kestrune.public_from_private(Fresh(ALICE_PRIVATE)) == ALICE_PUBLIC
        gc.collect()
        assert len(refs) == 32
        assert all(r() is None for r in refs), "items outlived the call"

    def test_int_subclass_items_freed_only_after_the_outer_call(self):
        freed = []
        inner_freed = []

        class Tracked(int):
            def __del__(self):
                freed.append(int(self))

        class Fresh(Seq):
            nested = False

            def __getitem__(self, i):
                self.log.append(i)
                if i == 10 and not self.nested:
                    # The inner call's own fresh items are released when it returns, the outer's are not.
                    inner = Fresh(BOB_PUBLIC)
                    inner.nested = True
                    assert kestrune.get_x_y(inner) == kestrune.get_x_y(BOB_PUBLIC)
                    inner_freed.extend(freed)
                    freed.clear()
                assert freed == [], "an item of the outer call was freed early"
                return Tracked(self.items[i])

        assert kestrune.get_x_y(Fresh(GOOD)) == RANGE_HALVES
        assert sorted(inner_freed) == sorted(BOB_PUBLIC)
        assert sorted(freed) == GOOD

    def test_len_and_index_reenter(self):
        class ReLen(Seq):
            def __len__(self):
                assert kestrune.compute_dh(ALICE_PRIVATE, BOB_PUBLIC) == SHARED
                return super().__len__()

        class ReOctet(Octet):
            def __index__(self):
                assert kestrune.get_x_y(range(32)) == RANGE_HALVES
                return super().__index__()

        value = ReLen([ReOctet(v) for v in ALICE_PRIVATE])
        assert kestrune.compute_dh(value, BOB_PUBLIC) == SHARED
        assert kestrune.compute_dh(ALICE_PRIVATE, ReLen([ReOctet(v) for v in BOB_PUBLIC])) == SHARED

    def test_same_argument_reentered_from_its_own_getitem(self):
        class SelfCalling(Seq):
            depth = 0

            def __getitem__(self, i):
                if self.depth < 2:
                    self.depth += 1
                    try:
                        assert kestrune.public_from_private(self) == ALICE_PUBLIC
                    finally:
                        self.depth -= 1
                return super().__getitem__(i)

        assert kestrune.public_from_private(SelfCalling(ALICE_PRIVATE)) == ALICE_PUBLIC

    def test_exception_str_reenters(self, slot):
        calls = []

        class Message:
            def __str__(self):
                halves = kestrune.get_x_y(range(32))
                calls.append(halves)
                return "see " + halves[0]

        error = raises_exactly(TypeError, lambda: slot.call(with_item(6, Raises(TypeError(Message())))))
        assert str(error) == "argument '{}': see {}".format(slot.name, RANGE_HALVES[0])
        assert calls == [RANGE_HALVES]

    def test_reentrant_failure_does_not_leak_into_outer_call(self):
        class Octet2(Octet):
            def __index__(self):
                try:
                    kestrune.compute_dh([1] * 31, GOOD)
                except ValueError:
                    pass
                return super().__index__()

        assert kestrune.compute_dh([Octet2(v) for v in ALICE_PRIVATE], BOB_PUBLIC) == SHARED
