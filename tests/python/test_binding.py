"""Binding of positional and keyword arguments: every binding message, the order of checks, odd keyword names."""

import pytest

import kestrune
from support import class_with_qualname

try:
    import _testcapi
except ImportError:  # some builds leave the test helpers out
    _testcapi = None

vectorcall = getattr(_testcapi, "pyobject_vectorcall", None)
needs_vectorcall = pytest.mark.skipif(
    vectorcall is None, reason="this interpreter has no _testcapi.pyobject_vectorcall"
)

KEY = list(range(32))


class RecordingKey:
    """A valid 32-item key that logs every length query and item fetch made on it."""

    def __init__(self):
        self.log = []

    def __len__(self):
        self.log.append("len")
        return 32

    def __getitem__(self, i):
        self.log.append(i)
        if not 0 <= i < 32:
            raise IndexError(i)
        return i


class Arg:
    """Placeholder in the tables below for a fresh RecordingKey."""


A = Arg()


def materialise(args, kwargs):
    keys = []

    def fill(value):
        if value is A:
            keys.append(RecordingKey())
            return keys[-1]
        return value

    return tuple(fill(v) for v in args), {name: fill(v) for name, v in kwargs.items()}, keys


# (function, positional arguments, keyword arguments, message). A marks a key argument.
FAILURES = [
    # Missing arguments: one and two names joined.
    ("compute_dh", (), {}, "compute_dh() missing 2 required positional arguments: 'private_key' and 'public_key'"),
    ("compute_dh", (A,), {}, "compute_dh() missing 1 required positional argument: 'public_key'"),
    ("compute_dh", (), {"public_key": A}, "compute_dh() missing 1 required positional argument: 'private_key'"),
    ("compute_dh", (), {"private_key": A}, "compute_dh() missing 1 required positional argument: 'public_key'"),
    ("public_from_private", (), {}, "public_from_private() missing 1 required positional argument: 'private_key'"),
    ("get_x_y", (), {}, "get_x_y() missing 1 required positional argument: 'public_key'"),
    # Surplus positional arguments: "positional arguments" stays plural.
    ("compute_dh", (A, A, A), {}, "compute_dh() takes 2 positional arguments but 3 were given"),
    ("compute_dh", (A,) * 5, {}, "compute_dh() takes 2 positional arguments but 5 were given"),
    ("public_from_private", (A, A), {}, "public_from_private() takes 1 positional arguments but 2 were given"),
    ("get_x_y", (A, A, A), {}, "get_x_y() takes 1 positional arguments but 3 were given"),
    # The surplus is reported before any keyword is looked at.
    ("compute_dh", (A, A, A), {"x": 1}, "compute_dh() takes 2 positional arguments but 3 were given"),
    ("compute_dh", (A, A, A), {"private_key": A}, "compute_dh() takes 2 positional arguments but 3 were given"),
    ("get_x_y", (A, A), {"public_key": A}, "get_x_y() takes 1 positional arguments but 2 were given"),
    # Multiple values, against a positional argument.
    ("compute_dh", (A,), {"private_key": A}, "compute_dh() got multiple values for argument 'private_key'"),
    ("compute_dh", (A, A), {"public_key": A}, "compute_dh() got multiple values for argument 'public_key'"),
    ("public_from_private", (A,), {"private_key": A}, "public_from_private() got multiple values for argument 'private_key'"),
    ("get_x_y", (A,), {"public_key": A}, "get_x_y() got multiple values for argument 'public_key'"),
    # Unexpected keywords, case-sensitive and exact-length matching, reported before missing arguments.
    ("get_x_y", (), {"key": A}, "get_x_y() got an unexpected keyword argument 'key'"),
    ("compute_dh", (), {"x": 1}, "compute_dh() got an unexpected keyword argument 'x'"),
    ("compute_dh", (A, A), {"x": 1}, "compute_dh() got an unexpected keyword argument 'x'"),
    ("compute_dh", (A,), {"Public_key": A}, "compute_dh() got an unexpected keyword argument 'Public_key'"),
    ("get_x_y", (), {"PUBLIC_KEY": A}, "get_x_y() got an unexpected keyword argument 'PUBLIC_KEY'"),
    ("get_x_y", (), {"public_ke": A}, "get_x_y() got an unexpected keyword argument 'public_ke'"),
    ("get_x_y", (), {"public_keys": A}, "get_x_y() got an unexpected keyword argument 'public_keys'"),
    ("get_x_y", (), {"public_key\0": A}, "get_x_y() got an unexpected keyword argument 'public_key\0'"),
    ("get_x_y", (), {"": A}, "get_x_y() got an unexpected keyword argument ''"),
    ("get_x_y", (), {"clé_publique": A}, "get_x_y() got an unexpected keyword argument 'clé_publique'"),
    ("public_from_private", (), {"public_key": A}, "public_from_private() got an unexpected keyword argument 'public_key'"),
    ("get_x_y", (), {"private_key": A}, "get_x_y() got an unexpected keyword argument 'private_key'"),
    ("get_x_y", (), {"public_key": A, "private_key": A}, "get_x_y() got an unexpected keyword argument 'private_key'"),
    # Keywords are examined in the order passed; the first bad one is the one reported.
    ("compute_dh", (), {"a": 1, "b": 2}, "compute_dh() got an unexpected keyword argument 'a'"),
    ("compute_dh", (), {"b": 2, "a": 1}, "compute_dh() got an unexpected keyword argument 'b'"),
    ("compute_dh", (A,), {"private_key": A, "x": 1}, "compute_dh() got multiple values for argument 'private_key'"),
    ("compute_dh", (A,), {"x": 1, "private_key": A}, "compute_dh() got an unexpected keyword argument 'x'"),
    ("compute_dh", (A,), {"public_key": A, "private_key": A}, "compute_dh() got multiple values for argument 'private_key'"),
]


def case_id(case):
    name, args, kwargs, _ = case
    return "{}-{}pos-{}".format(name, len(args), "-".join(kwargs) or "nokw")


def assert_type_error(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert info.value.args == (message,)
    return info.value


@pytest.mark.parametrize("case", FAILURES, ids=[case_id(c) for c in FAILURES])
def test_binding_failures(case):
    name, args, kwargs, message = case
    args, kwargs, keys = materialise(args, kwargs)
    error = assert_type_error(lambda: getattr(kestrune, name)(*args, **kwargs), message)
    assert error.__cause__ is None
    # Binding fails before any argument is converted: no key was asked for its length or an item.
    assert [k.log for k in keys] == [[] for _ in keys]


SUCCESSES = [
    ("compute_dh", (A, A), {}),
    ("compute_dh", (A,), {"public_key": A}),
    ("compute_dh", (), {"private_key": A, "public_key": A}),
    ("compute_dh", (), {"public_key": A, "private_key": A}),
    ("public_from_private", (A,), {}),
    ("public_from_private", (), {"private_key": A}),
    ("get_x_y", (A,), {}),
    ("get_x_y", (), {"public_key": A}),
]


@pytest.mark.parametrize("case", SUCCESSES, ids=[case_id(c + (None,)) for c in SUCCESSES])
def test_keywords_bind_like_positions(case):
    name, args, kwargs = case
    func = getattr(kestrune, name)
    expected = func(*[KEY] * (len(args) + len(kwargs)))
    args, kwargs, keys = materialise(args, kwargs)
    assert func(*args, **kwargs) == expected
    # Each key was converted exactly once: one length query, then items 0 to 31 in order.
    assert [k.log for k in keys] == [["len"] + list(range(32)) for _ in keys]


def test_keywords_go_to_their_own_slot():
    # Swapping the keyword order must not swap the keys.
    a, b = [1] * 32, list(range(100, 132))
    expected = kestrune.compute_dh(a, b)
    assert expected != kestrune.compute_dh(b, a)
    assert kestrune.compute_dh(public_key=b, private_key=a) == expected
    assert kestrune.compute_dh(a, public_key=b) == expected


class TestSurrogates:
    @pytest.mark.parametrize(
        "name, shown",
        [
            ("\udc80", "\ufffd" * 3),
            ("\ud800", "\ufffd" * 3),
            ("public_key\udfff", "public_key" + "\ufffd" * 3),
            ("a\ud83d\ude00b", "a" + "\ufffd" * 6 + "b"),  # two lone surrogates, not a pair
            ("\udc80x\udc81", "\ufffd" * 3 + "x" + "\ufffd" * 3),
        ],
        ids=["low", "high", "after-name", "split-pair", "two"],
    )
    def test_lone_surrogate_keyword_is_unexpected(self, name, shown):
        key = RecordingKey()
        error = assert_type_error(
            lambda: kestrune.get_x_y(**{name: key}), "get_x_y() got an unexpected keyword argument '" + shown + "'"
        )
        assert error.__context__ is None  # the failed UTF-8 encoding is discarded
        assert key.log == []

    def test_surrogate_keyword_after_a_duplicate(self):
        # The duplicate comes first in the order passed, so it is the one reported.
        assert_type_error(
            lambda: kestrune.compute_dh(KEY, private_key=KEY, **{"\udc80": KEY}),
            "compute_dh() got multiple values for argument 'private_key'",
        )

    def test_surrogate_keyword_before_a_duplicate(self):
        assert_type_error(
            lambda: kestrune.compute_dh(KEY, **{"\udc80": KEY}, private_key=KEY),
            "compute_dh() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
        )


class TestStrSubclassNames:
    class Name(str):
        """Shows itself differently and compares unequal to everything; binding must go by its octets."""

        def __str__(self):
            return "shown-" + str.__str__(self)

        def __eq__(self, other):
            return False

        __hash__ = str.__hash__

    class UnprintableName(str):
        def __str__(self):
            raise RuntimeError("no text for this name")

        __hash__ = str.__hash__

    def test_subclass_name_binds(self):
        assert kestrune.get_x_y(**{self.Name("public_key"): KEY}) == kestrune.get_x_y(KEY)
        assert kestrune.compute_dh(KEY, **{self.Name("public_key"): KEY}) == kestrune.compute_dh(KEY, KEY)

    def test_duplicate_shows_the_name_as_passed(self):
        assert_type_error(
            lambda: kestrune.compute_dh(KEY, **{self.Name("private_key"): KEY}),
            "compute_dh() got multiple values for argument 'private_key'",
        )

    def test_unexpected_shows_str_of_the_name(self):
        assert_type_error(
            lambda: kestrune.get_x_y(**{self.Name("nope"): KEY}),
            "get_x_y() got an unexpected keyword argument 'shown-nope'",
        )

    def test_unprintable_name_falls_back_and_reports(self, monkeypatch):
        seen = []
        monkeypatch.setattr("sys.unraisablehook", seen.append)
        name = self.UnprintableName("nope")
        assert_type_error(
            lambda: kestrune.get_x_y(**{name: KEY}),
            "get_x_y() got an unexpected keyword argument "
            "'<unprintable TestStrSubclassNames.UnprintableName object>'",
        )
        assert len(seen) == 1
        assert seen[0].exc_type is RuntimeError
        assert str(seen[0].exc_value) == "no text for this name"
        assert seen[0].object is name


@needs_vectorcall
class TestRawKeywordNames:
    """Keyword-name tuples that the Python call syntax cannot produce, passed through the C calling convention."""

    @staticmethod
    def call(func, positional, keywords):
        names = tuple(name for name, _ in keywords)
        values = tuple(value for _, value in keywords)
        return vectorcall(func, tuple(positional) + values, names)

    @pytest.mark.parametrize(
        "name, type_word",
        [(1, "int"), (b"public_key", "bytes"), (None, "NoneType"), (("public_key",), "tuple"), (1.5, "float")],
        ids=["int", "bytes", "None", "tuple", "float"],
    )
    def test_name_that_is_not_a_str(self, name, type_word):
        key = RecordingKey()
        assert_type_error(
            lambda: self.call(kestrune.get_x_y, [], [(name, key)]),
            "'{}' object cannot be converted to 'str'".format(type_word),
        )
        assert key.log == []

    @pytest.mark.parametrize(
        "qualname, shown",
        [
            (AttributeError, "<failed to extract type name>"),
            (42, "<failed to extract type name>"),
            ("bad\udc80name", "<failed to extract type name>"),
            ("Outer.Inner", "Outer.Inner"),
        ],
        ids=["lookup-raises", "not-a-str", "surrogate", "qualified"],
    )
    def test_type_name_of_the_name(self, qualname, shown):
        name = class_with_qualname(qualname)()
        assert_type_error(
            lambda: self.call(kestrune.compute_dh, [KEY], [(name, KEY)]),
            "'{}' object cannot be converted to 'str'".format(shown),
        )

    @pytest.mark.parametrize(
        "func, positional, keywords, message",
        [
            # Surplus positional arguments come before the keyword names.
            ("compute_dh", [A, A, A], [(1, A)], "compute_dh() takes 2 positional arguments but 3 were given"),
            # Keyword names in order: a bad one after an unknown one is never reached, and the reverse.
            ("compute_dh", [], [("x", A), (1, A)], "compute_dh() got an unexpected keyword argument 'x'"),
            ("compute_dh", [], [(1, A), ("x", A)], "'int' object cannot be converted to 'str'"),
            ("compute_dh", [A], [("private_key", A), (1, A)], "compute_dh() got multiple values for argument 'private_key'"),
            ("compute_dh", [A], [(1, A), ("private_key", A)], "'int' object cannot be converted to 'str'"),
            ("compute_dh", [], [("\udc80", A), (1, A)], "compute_dh() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
            # A name that is not a str is reported ahead of missing arguments.
            ("compute_dh", [], [(b"x", A)], "'bytes' object cannot be converted to 'str'"),
            # The same keyword twice, which the call syntax forbids.
            ("get_x_y", [], [("public_key", A), ("public_key", A)], "get_x_y() got multiple values for argument 'public_key'"),
            ("compute_dh", [], [("public_key", A), ("private_key", A), ("public_key", A)],
             "compute_dh() got multiple values for argument 'public_key'"),
            # No argument vector at all.
            ("compute_dh", None, [], "compute_dh() missing 2 required positional arguments: 'private_key' and 'public_key'"),
            ("get_x_y", None, [], "get_x_y() missing 1 required positional argument: 'public_key'"),
        ],
    )
    def test_order_of_checks(self, func, positional, keywords, message):
        keys = []

        def fresh(value):
            if value is A:
                keys.append(RecordingKey())
                return keys[-1]
            return value

        keywords = [(name, fresh(value)) for name, value in keywords]
        if positional is None:
            call = lambda: vectorcall(getattr(kestrune, func), None, None)  # noqa: E731
        else:
            positional = [fresh(v) for v in positional]
            call = lambda: self.call(getattr(kestrune, func), positional, keywords)  # noqa: E731
        assert_type_error(call, message)
        assert [k.log for k in keys] == [[] for _ in keys]

    @pytest.mark.parametrize("kwnames", [(), None], ids=["empty-tuple", "null"])
    def test_empty_keyword_names_are_no_keywords(self, kwnames):
        assert vectorcall(kestrune.compute_dh, (KEY, KEY), kwnames) == kestrune.compute_dh(KEY, KEY)
        assert vectorcall(kestrune.get_x_y, (KEY,), kwnames) == kestrune.get_x_y(KEY)
        assert_type_error(
            lambda: vectorcall(kestrune.compute_dh, (KEY,), kwnames),
            "compute_dh() missing 1 required positional argument: 'public_key'",
        )
        assert_type_error(
            lambda: vectorcall(kestrune.public_from_private, (KEY, KEY), kwnames),
            "public_from_private() takes 1 positional arguments but 2 were given",
        )

    def test_keyword_values_follow_the_positional_ones(self):
        # The value of keyword i is vector element G + i.
        a, b = [3] * 32, list(range(50, 82))
        assert self.call(kestrune.compute_dh, [a], [("public_key", b)]) == kestrune.compute_dh(a, b)
        assert self.call(kestrune.compute_dh, [], [("public_key", b), ("private_key", a)]) == kestrune.compute_dh(a, b)
