"""Generated arguments at the Python boundary, each call checked against a pure-Python model of its outcome."""

import base64
import operator
import os
import sys

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import kestrune
import rfc7748_ref as ref

# A fixed, derandomised run by default, so CI sees the same examples every time;
# KESTRUNE_HYPOTHESIS=explore draws fresh ones (and more of them) for local hunting.
settings.register_profile(
    "kestrune-ci",
    derandomize=True,
    max_examples=250,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile(
    "kestrune-explore",
    max_examples=3000,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
PROFILE = settings.get_profile("kestrune-" + os.environ.get("KESTRUNE_HYPOTHESIS", "ci"))


def scaled(n):
    """PROFILE with max_examples scaled to n for a ci run (tests differ in cost per example)."""
    if os.environ.get("KESTRUNE_HYPOTHESIS", "ci") == "ci":
        return settings(PROFILE, max_examples=n)
    return PROFILE


PARAMETERS = {
    "compute_dh": ("private_key", "public_key"),
    "public_from_private": ("private_key",),
    "get_x_y": ("public_key",),
}

# Re-entrant callbacks record here what went wrong inside them; each test asserts it stays empty.
REENTRY_FAILURES = []

# ---------------------------------------------------------------------------
# Building objects from recipes. A recipe is a plain tuple (so Hypothesis prints
# failing examples readably); build() makes a fresh object from it for every run,
# so the model's run and the module's run see objects in the same state.


class Run:
    """One evaluation of a call: the log of Python code the call ran, and the exceptions user code raised."""

    def __init__(self):
        self.log = []
        self.raised = []


class BadStr:
    """An exception argument whose str() raises: the message builder must fall back, not fail."""

    def __init__(self, exc):
        self.exc = exc

    def __str__(self):
        raise build_exception(self.exc, None)

    def __repr__(self):
        raise build_exception(self.exc, None)

    def __eq__(self, other):
        return type(other) is BadStr and other.exc == self.exc

    __hash__ = None


class CustomBase(BaseException):
    pass


class CustomError(Exception):
    pass


class TypeErrorSub(TypeError):
    pass


EXCEPTIONS = {
    "TypeError": TypeError,
    "TypeErrorSub": TypeErrorSub,
    "ValueError": ValueError,
    "IndexError": IndexError,
    "OverflowError": OverflowError,
    "KeyError": KeyError,
    "RuntimeError": RuntimeError,
    "StopIteration": StopIteration,
    "MemoryError": MemoryError,
    "CustomError": CustomError,
    "KeyboardInterrupt": KeyboardInterrupt,
    "SystemExit": SystemExit,
    "GeneratorExit": GeneratorExit,
    "CustomBase": CustomBase,
    "AttributeError": AttributeError,
}


def build_exception(recipe, run):
    """("exc", class name, message, cause recipe or None); message "badstr:<name>" makes str() raise <name>."""
    _, name, message, cause = recipe
    if isinstance(message, str) and message.startswith("badstr:"):
        args = (BadStr(("exc", message[len("badstr:"):], "in __str__", None)),)
    elif message is None:
        args = ()
    else:
        args = (message,)
    exc = EXCEPTIONS[name](*args)
    if cause is not None:
        exc.__cause__ = build_exception(cause, None)
    if run is not None:
        run.raised.append(exc)
    return exc


def make_class(name, namespace, bases=(object,)):
    cls = type(name, bases, dict(namespace))
    cls.__qualname__ = name
    return cls


# Precomputed answers for the re-entrant calls made from inside callbacks.
REENTRY_KEY = list(range(100, 132))
REENTRY_PUBLIC = ref.x25519_base(REENTRY_KEY)


def reenter(where, run):
    """Calls the module from inside the conversion of another call's argument."""
    run.log.append(("reenter", where))
    try:
        if kestrune.public_from_private(REENTRY_KEY) != REENTRY_PUBLIC:
            REENTRY_FAILURES.append((where, "wrong public key"))
        private, public = kestrune.generate_keypair()
        if ref.x25519_base(private) != public:
            REENTRY_FAILURES.append((where, "inconsistent key pair"))
        try:
            kestrune.compute_dh(REENTRY_KEY, [0] * 31)
        except ValueError as e:
            if str(e) != "expected a sequence of length 32 (got 31)":
                REENTRY_FAILURES.append((where, "message " + repr(str(e))))
        else:
            REENTRY_FAILURES.append((where, "short key accepted"))
    except BaseException as e:  # noqa: BLE001 - anything escaping here is a finding
        REENTRY_FAILURES.append((where, repr(e)))


def build_item(recipe, run):
    tag = recipe[0]
    if tag == "int":
        return recipe[1]
    if tag == "bool":
        return bool(recipe[1])
    if tag == "float":
        return recipe[1]
    if tag == "str":
        return recipe[1]
    if tag == "none":
        return None
    if tag == "nested":
        return [build_item(r, run) for r in recipe[1]]
    if tag == "intsub":
        return make_class("IntSub", {}, bases=(int,))(recipe[1])
    if tag == "badstr-item":
        # Neither a number nor printable: the conversion must not need its str().
        return make_class("Opaque", {"__str__": lambda self: 1 / 0, "__repr__": lambda self: 1 / 0})()
    if tag == "index":
        behaviour = recipe[1]

        def __index__(self):
            run.log.append(("index", behaviour))
            if behaviour[0] == "raise":
                raise build_exception(behaviour[1], run)
            if behaviour[0] == "reenter":
                reenter("__index__", run)
            return behaviour[1] if behaviour[0] != "float" else float(behaviour[1])

        return make_class("Indexable", {"__index__": __index__})()
    raise AssertionError(recipe)


def build_key(recipe, run):
    tag = recipe[0]
    if tag in ("list", "tuple", "listsub"):
        items = [build_item(r, run) for r in recipe[1]]
        if tag == "list":
            return items
        if tag == "tuple":
            return tuple(items)
        return make_class("KeyList", {}, bases=(list,))(items)
    if tag == "bytes":
        return bytes(recipe[1])
    if tag == "bytearray":
        return bytearray(recipe[1])
    if tag == "memoryview":
        return memoryview(bytes(recipe[1]))
    if tag == "range":
        return range(*recipe[1])
    if tag == "str":
        return recipe[1]
    if tag == "scalar":
        return recipe[1]
    if tag == "none":
        return None
    if tag == "dict":
        return dict.fromkeys(range(recipe[1]), 0)
    if tag == "set":
        return set(range(recipe[1]))
    if tag == "dictsub":
        # Has __len__ and __getitem__, but a dict is never a sequence.
        return make_class("KeyDict", {}, bases=(dict,))({i: 1 for i in range(recipe[1])})
    if tag == "qualname":
        return odd_qualname_object(recipe[1])
    if tag == "seq":
        return build_sequence(recipe, run)
    raise AssertionError(recipe)


def odd_qualname_object(qualname):
    """A non-sequence whose type's __qualname__ is qualname, or raises when it is an exception recipe."""

    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                if isinstance(qualname, tuple):
                    raise build_exception(qualname, None)
                return qualname
            return super().__getattribute__(name)

    return Meta("Odd", (object,), {})()


def build_sequence(recipe, run):
    """("seq", length behaviour, items, fault): a class with __len__ and __getitem__ written in Python.

    length: ("value", n), ("raise", exc), ("reenter", n) or ("absent",) for no __len__ at all.
    fault: None, or (index, exc) raised by __getitem__ at that index, or (index, "reenter").
    Indexes past the items raise IndexError, as a list would.
    """
    _, length, items, fault = recipe
    namespace = {}

    if length[0] != "absent":

        def __len__(self):
            run.log.append(("len",))
            if length[0] == "raise":
                raise build_exception(length[1], run)
            if length[0] == "reenter":
                reenter("__len__", run)
            return length[1]

        namespace["__len__"] = __len__

    def __getitem__(self, i):
        run.log.append(("getitem", i))
        if fault is not None and i == fault[0]:
            if fault[1] == "reenter":
                reenter("__getitem__", run)
            else:
                raise build_exception(fault[1], run)
        if not 0 <= i < len(built):
            raise build_exception(("exc", "IndexError", "custom index out of range", None), run)
        return built[i]

    namespace["__getitem__"] = __getitem__
    built = [build_item(r, run) for r in items]
    return make_class("KeySequence", namespace)()


def build_name(recipe):
    """A keyword name: ("name", text) or ("strsub", text, str behaviour) for a str subclass."""
    if recipe[0] == "name":
        return recipe[1]
    _, text, behaviour = recipe
    if behaviour == "raise":
        namespace = {"__str__": lambda self: 1 / 0}
    elif behaviour == "non-str":
        namespace = {"__str__": lambda self: 5}
    else:
        namespace = {"__str__": lambda self: behaviour}
    return make_class("Name", namespace, bases=(str,))(text)


def build_call(call, run):
    func, positional, keywords = call
    args = [build_key(r, run) for r in positional]
    kwargs = {}
    for name_recipe, key_recipe in keywords:
        kwargs[build_name(name_recipe)] = build_key(key_recipe, run)
    return func, args, kwargs


# ---------------------------------------------------------------------------
# The model: what a call must do, step by step, run in Python on the model's own objects.


class Expected(Exception):
    """An outcome of the model that is an exception.

    passthrough: an exception raised during the conversion, to reach the caller unchanged; when
    user code raised it (from_user), the caller must get that very object, else one equal in type
    and arguments. Otherwise exc_type and message are exact, and cause is the expected __cause__.
    """

    def __init__(self, exc_type, message=None, *, passthrough=None, from_user=False, cause=None):
        super().__init__(exc_type, message)
        self.exc_type = exc_type
        self.message = message
        self.passthrough = passthrough
        self.from_user = from_user
        self.cause = cause


def clean_text(s):
    """Text as the module reads a str: lone surrogates become U+FFFD, one per invalid octet sequence."""
    return s.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def type_name(cls):
    try:
        name = cls.__qualname__
    except BaseException:  # noqa: BLE001 - any failure means no name
        return None
    if not isinstance(name, str):
        return None
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return None
    return name


def display_text(obj, unraisable):
    try:
        return clean_text(str(obj))
    except BaseException as e:  # noqa: BLE001
        unraisable.append((type(e).__name__, type(obj).__name__))
        name = type_name(type(obj))
        return "<unprintable object>" if name is None else "<unprintable {} object>".format(name)


def join_names(names):
    quoted = ["'{}'".format(n) for n in names]
    if len(quoted) == 1:
        return quoted[0]
    if len(quoted) == 2:
        return quoted[0] + " and " + quoted[1]
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


def model_bind(func, args, kwargs, unraisable):
    params = PARAMETERS[func]
    shown = func + "()"
    slots = [None] * len(params)
    filled = [False] * len(params)
    for i in range(min(len(args), len(params))):
        slots[i], filled[i] = args[i], True
    if len(args) > len(params):
        raise Expected(TypeError, "{} takes {} positional arguments but {} {} given".format(
            shown, len(params), len(args), "was" if len(args) == 1 else "were"))
    for name, value in kwargs.items():
        raw = str.__str__(name)
        try:
            raw.encode("utf-8")
        except UnicodeEncodeError:
            raw = None
        if raw not in params:
            raise Expected(TypeError, "{} got an unexpected keyword argument '{}'".format(
                shown, display_text(name, unraisable)))
        j = params.index(raw)
        if filled[j]:
            raise Expected(TypeError, "{} got multiple values for argument '{}'".format(shown, raw))
        slots[j], filled[j] = value, True
    missing = [p for p, f in zip(params, filled) if not f]
    if missing:
        raise Expected(TypeError, "{} missing {} required positional {}: {}".format(
            shown, len(missing), "argument" if len(missing) == 1 else "arguments", join_names(missing)))
    return slots


def is_sequence(recipe):
    if recipe[0] == "seq":
        return True  # __getitem__ makes a Python class a sequence, __len__ or not
    return recipe[0] in ("list", "tuple", "listsub", "bytes", "bytearray", "memoryview", "range", "str")


def interpreter_step(step, run):
    """Runs one interpreter step of the conversion; an exception it raises is to pass through."""
    try:
        return step()
    except BaseException as e:  # noqa: BLE001
        raise Expected(type(e), passthrough=e, from_user=any(e is r for r in run.raised)) from None


def model_key(recipe, obj, run):
    """The 32 octets of a key argument, or raises Expected as the conversion fails."""
    if not is_sequence(recipe):
        name = type_name(type(obj))
        raise Expected(TypeError, "'{}' object cannot be converted to 'Sequence'".format(
            "<failed to extract type name>" if name is None else name))
    n = interpreter_step(lambda: len(obj), run)
    if n != 32:
        raise Expected(ValueError, "expected a sequence of length 32 (got {})".format(n))
    octets = []
    for i in range(32):
        item = interpreter_step(lambda: obj[i], run)
        value = interpreter_step(lambda: operator.index(item), run)
        if not -(2**63) <= value < 2**63:
            raise Expected(OverflowError, "Python int too large to convert to C long")
        if not 0 <= value <= 255:
            raise Expected(OverflowError, "out of range integral type conversion attempted")
        octets.append(value)
    return octets


def model_wrap(name, expected, unraisable):
    """Only an exception of exactly TypeError gets the argument's name; it keeps its cause."""
    if expected.exc_type is not TypeError:
        return expected
    incoming = expected.passthrough if expected.passthrough is not None else TypeError(expected.message)
    text = display_text(incoming, unraisable)
    return Expected(TypeError, "argument '{}': {}".format(name, text), cause=incoming.__cause__)


def model_call(call, run, unraisable):
    """The model's outcome of one call: its result, or raises Expected."""
    func, args, kwargs = build_call(call, run)
    slots = model_bind(func, args, kwargs, unraisable)
    recipes = dict(zip(PARAMETERS[func], arguments_in_slots(call)))
    keys = []
    for name, obj in zip(PARAMETERS[func], slots):
        try:
            keys.append(model_key(recipes[name], obj, run))
        except Expected as e:
            raise model_wrap(name, e, unraisable) from None
    if func == "compute_dh":
        return ref.x25519(keys[0], keys[1])
    if func == "public_from_private":
        return ref.x25519_base(keys[0])
    key = bytes(keys[0])
    return (base64.b64encode(key[:16]).decode("ascii"), base64.b64encode(key[16:]).decode("ascii"))


def arguments_in_slots(call):
    """The key recipes in slot order, for a call that binds."""
    func, positional, keywords = call
    params = PARAMETERS[func]
    by_slot = dict(zip(params, positional))
    for name_recipe, key_recipe in keywords:
        by_slot[str.__str__(build_name(name_recipe))] = key_recipe
    return [by_slot[p] for p in params]


# ---------------------------------------------------------------------------
# Running the module and comparing.


class UnraisableRecorder:
    def __init__(self):
        self.records = []

    def __call__(self, unraisable):
        self.records.append((unraisable.exc_type.__name__, type(unraisable.object).__name__))

    def __enter__(self):
        self.saved = sys.unraisablehook
        sys.unraisablehook = self
        return self

    def __exit__(self, *exc):
        sys.unraisablehook = self.saved


def normalised_log(run):
    return [tuple(repr(x) for x in entry) for entry in run.log]


def outcome_label(expected):
    """A coarse class of the outcome, for --hypothesis-show-statistics."""
    if not isinstance(expected, Expected):
        return "result"
    if expected.passthrough is not None:
        return "pass-through " + expected.exc_type.__name__
    text = expected.message
    if text.startswith("argument '"):
        return "TypeError argument '...': " + text.split(": ", 1)[1][:20]
    for marker in ("takes", "multiple values", "unexpected keyword", "missing", "expected a sequence",
                   "out of range", "too large", "cannot be converted"):
        if marker in text:
            return expected.exc_type.__name__ + " " + marker
    return expected.exc_type.__name__ + " " + text


def check_call(call):
    """Runs one call on the model and on the module; returns the class of its outcome."""
    model_run, model_unraisable = Run(), []
    try:
        expected = model_call(call, model_run, model_unraisable)
    except Expected as e:
        expected = e

    real_run = Run()
    func, args, kwargs = build_call(call, real_run)
    before = [list(a) for a in list(args) + list(kwargs.values()) if type(a) in (list, bytearray)]
    with UnraisableRecorder() as hook:
        try:
            result = getattr(kestrune, func)(*args, **kwargs)
        except BaseException as e:  # noqa: BLE001
            result, error = None, e
        else:
            error = None

    if isinstance(expected, Expected):
        assert error is not None, "expected {} {!r}, got result {!r}".format(
            expected.exc_type.__name__, expected.message, result)
        if expected.from_user:
            # The exception that user code raised, unchanged: the same object, so the same cause.
            assert real_run.raised, "expected a pass-through but user code raised nothing"
            assert error is real_run.raised[-1], (error, real_run.raised)
            assert type(error) is expected.exc_type
        elif expected.passthrough is not None:
            # The interpreter's own exception, unchanged.
            assert type(error) is expected.exc_type, error
            assert error.args == expected.passthrough.args
            assert error.__cause__ is None
        else:
            assert type(error) is expected.exc_type, (error, expected.message)
            assert str(error) == expected.message
            assert error.args == (expected.message,)
            if expected.cause is None:
                assert error.__cause__ is None
            else:
                assert error.__cause__ is real_run.raised[-1].__cause__
                assert type(error.__cause__) is type(expected.cause)
    else:
        assert error is None, "expected {!r}, got {!r}".format(expected, error)
        assert result == expected
        if func == "get_x_y":
            assert type(result) is tuple and all(type(t) is str for t in result)
        else:
            assert type(result) is list and all(type(v) is int for v in result)
    assert hook.records == model_unraisable
    assert normalised_log(real_run) == normalised_log(model_run)
    after = [list(a) for a in list(args) + list(kwargs.values()) if type(a) in (list, bytearray)]
    assert after == before, "the module changed its argument"
    return outcome_label(expected)


# ---------------------------------------------------------------------------
# Strategies.

BOUNDARY_INTS = [256, -1, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 2**200, -(2**200), 1000]
octet = st.integers(0, 255)
bad_int = st.sampled_from(BOUNDARY_INTS) | st.integers(min_value=256) | st.integers(max_value=-1)

message = st.one_of(
    st.sampled_from(["boom", "", "caf\u00e9", "lone \ud800 surrogate", None,
                     "badstr:ValueError", "badstr:TypeError", "badstr:KeyboardInterrupt"]),
    st.text(max_size=8),
)
exception_name = st.one_of(st.sampled_from(["TypeError"] * 4 + ["TypeErrorSub"]), st.sampled_from(sorted(EXCEPTIONS)))
exception = st.builds(
    lambda name, msg, cause: ("exc", name, msg, cause),
    exception_name,
    message,
    st.none() | st.builds(lambda n: ("exc", n, "the cause", None), st.sampled_from(["ValueError", "KeyError"])),
)

# Items with a value in 0..255, in every form the conversion accepts.
valid_item = st.one_of(
    octet.map(lambda v: ("int", v)),
    st.booleans().map(lambda b: ("bool", b)),
    octet.map(lambda v: ("index", ("value", v))),
    octet.map(lambda v: ("intsub", v)),
    octet.map(lambda v: ("index", ("reenter", v))),
)
bad_item = st.one_of(
    bad_int.map(lambda v: ("int", v)),
    bad_int.map(lambda v: ("index", ("value", v))),
    bad_int.map(lambda v: ("intsub", v)),
    st.sampled_from([0.0, 1.0, -0.5, float("nan"), float("inf")]).map(lambda f: ("float", f)),
    st.sampled_from(["", "a", "7", "ab"]).map(lambda s: ("str", s)),
    st.just(("none",)),
    st.just(("badstr-item",)),
    st.lists(octet.map(lambda v: ("int", v)), max_size=3).map(lambda r: ("nested", tuple(r))),
    st.builds(lambda v: ("index", ("float", v)), octet),
    exception.map(lambda e: ("index", ("raise", e))),
)


@st.composite
def items(draw, length, bad=True):
    """length items, mostly plain octets, some in other accepted forms, and (if bad) perhaps a bad one."""
    out = [("int", v) for v in draw(st.lists(octet, min_size=length, max_size=length))]
    if length and draw(st.booleans()):
        for _ in range(draw(st.integers(1, 3))):
            out[draw(st.integers(0, length - 1))] = draw(valid_item)
    if length and bad and draw(st.booleans()):
        for _ in range(draw(st.integers(1, 2))):
            out[draw(st.integers(0, length - 1))] = draw(bad_item)
    return tuple(out)


lengths = st.sampled_from([0, 1, 31, 33, 64]) | st.integers(0, 40)
containers = st.sampled_from(["list", "tuple", "listsub"])

valid_key = st.one_of(
    st.tuples(containers, items(32, bad=False)),
    st.tuples(st.sampled_from(["bytes", "bytearray", "memoryview"]), st.binary(min_size=32, max_size=32)),
    st.integers(0, 224).map(lambda start: ("range", (start, start + 32))),
)
bad_items_key = st.tuples(containers, items(32))
wrong_length_key = st.one_of(
    st.tuples(containers, lengths.flatmap(items)),
    st.tuples(st.sampled_from(["bytes", "bytearray", "memoryview"]), st.binary(max_size=40)),
)
range_key = st.tuples(st.integers(-3, 300), st.integers(-3, 340), st.sampled_from([1, 1, 2, -1])).map(
    lambda r: ("range", r)
)
str_key = st.text(min_size=31, max_size=33).map(lambda s: ("str", s)) | st.text(max_size=3).map(lambda s: ("str", s))
non_sequence = st.one_of(
    st.sampled_from([0, 1, -1, True, False, 2**70, -(2**70), 1.5, float("nan"), 3j]).map(lambda v: ("scalar", v)),
    st.integers().map(lambda v: ("scalar", v)),
    st.just(("none",)),
    st.sampled_from([0, 32]).map(lambda n: ("dict", n)),
    st.sampled_from([0, 32]).map(lambda n: ("set", n)),
    st.sampled_from([0, 32]).map(lambda n: ("dictsub", n)),
    st.one_of(
        st.sampled_from(["Named", "", "a.b.<locals>.C", "\ud800", 5, None]),
        st.builds(lambda n: ("exc", n, "no name", None), st.sampled_from(["AttributeError", "KeyboardInterrupt"])),
    ).map(lambda q: ("qualname", q)),
)


@st.composite
def custom_sequence(draw):
    length = draw(st.one_of(
        st.just(("value", 32)),
        lengths.map(lambda n: ("value", n)),
        st.sampled_from([2**70, -1, 1.5, True, "32"]).map(lambda n: ("value", n)),
        exception.map(lambda e: ("raise", e)),
        st.just(("reenter", 32)),
        st.just(("absent",)),
    ))
    its = draw(items(draw(st.sampled_from([32, 32, 32, 5, 40]))))
    fault = draw(st.none() | st.tuples(st.integers(0, 33), exception | st.just("reenter")))
    return ("seq", length, its, fault)


key = st.one_of(
    valid_key, valid_key, valid_key, bad_items_key, bad_items_key, wrong_length_key, range_key, str_key,
    non_sequence, custom_sequence(), custom_sequence(),
)
good_key = st.one_of(
    st.lists(octet, min_size=32, max_size=32).map(lambda v: ("list", tuple(("int", x) for x in v))),
    st.binary(min_size=32, max_size=32).map(lambda b: ("bytes", b)),
)

name = st.one_of(
    st.sampled_from(["private_key", "public_key", "x", "Private_key", "public_key\0", "", "\ud800", "public_ke",
                     "cl\u00e9"]).map(lambda n: ("name", n)),
    st.builds(
        lambda text, behaviour: ("strsub", text, behaviour),
        st.sampled_from(["private_key", "public_key", "other"]),
        st.sampled_from(["shown", "raise", "non-str", "bad \udcff text"]),
    ),
)


@st.composite
def calls(draw, argument=key):
    """(function, positional key recipes, ((name recipe, key recipe), ...)): mostly well-formed calls."""
    func = draw(st.sampled_from(sorted(PARAMETERS)))
    params = PARAMETERS[func]
    shape = draw(st.sampled_from(["positional"] * 4 + ["keywords", "mixed", "anything"]))
    if shape == "positional":
        return (func, tuple(draw(argument) for _ in params), ())
    if shape == "keywords":
        order = draw(st.permutations(params))
        return (func, (), tuple((("name", p), draw(argument)) for p in order))
    if shape == "mixed":
        split = draw(st.integers(0, len(params)))
        return (func, tuple(draw(argument) for _ in params[:split]),
                tuple((("name", p), draw(argument)) for p in params[split:]))
    positional = tuple(draw(argument) for _ in range(draw(st.integers(0, 3))))
    keywords = tuple((draw(name), draw(argument)) for _ in range(draw(st.integers(0, 3))))
    return (func, positional, keywords)


# ---------------------------------------------------------------------------
# The tests.


@pytest.fixture(autouse=True)
def no_reentry_failures():
    REENTRY_FAILURES.clear()
    yield
    assert REENTRY_FAILURES == []


@scaled(1000)
@given(st.lists(calls(), min_size=1, max_size=3))
def test_every_call_matches_the_model(sequence):
    # Several calls per example: an outcome must not depend on what came before.
    for call in sequence:
        event(check_call(call))


@scaled(300)
@given(calls(argument=good_key))
def test_well_formed_keys_give_the_reference_result(call):
    event(check_call(call))


@scaled(60)
@given(
    st.lists(st.integers(0, 40), max_size=3),
    st.dictionaries(st.sampled_from(["x", "private_key", "n", ""]), st.integers(), max_size=2),
)
def test_generate_keypair(args, kwargs):
    with UnraisableRecorder() as hook:
        try:
            result = kestrune.generate_keypair(*args, **kwargs)
        except BaseException as e:  # noqa: BLE001
            result, error = None, e
        else:
            error = None
    assert hook.records == []
    if not args and not kwargs:
        assert error is None
        private, public = result
        assert type(result) is tuple and type(private) is list and type(public) is list
        assert all(type(v) is int and 0 <= v <= 255 for v in private + public) and len(private) == 32
        assert ref.x25519_base(private) == public
        return
    # The interpreter refuses the arguments before the module runs; 3.8 leaves out the module name.
    assert type(error) is TypeError
    text = str(error).replace("kestrune.", "", 1)
    if kwargs:
        assert text == "generate_keypair() takes no keyword arguments"
    else:
        assert text == "generate_keypair() takes no arguments ({} given)".format(len(args))


@pytest.mark.parametrize(
    "call",
    [
        # Each of these once stood for a class of inputs that the generators reach; kept as fixed examples.
        ("public_from_private", (("seq", ("value", 32), (("int", 1),) * 32, (3, ("exc", "TypeError", "badstr:KeyboardInterrupt", ("exc", "KeyError", "c", None)))),), ()),
        ("compute_dh", (("list", (("int", 1),) * 32), ("seq", ("raise", ("exc", "GeneratorExit", None, None)), (), None)), ()),
        ("get_x_y", (), ((("strsub", "public_key", "raise"), ("list", (("index", ("reenter", 7)),) * 32)),)),
        ("get_x_y", (), ((("strsub", "other", "raise"), ("none",)),)),
        ("compute_dh", (("qualname", ("exc", "KeyboardInterrupt", "no name", None)), ("none",)), ()),
        ("compute_dh", (("str", "x" * 32), ("none",)), ()),
        ("public_from_private", (("list", (("int", 0),) * 5 + (("int", -(2**63)),) + (("int", 0),) * 26),), ()),
    ],
    ids=["str-of-cause-raises-BaseException", "len-raises-GeneratorExit", "reentry-from-index", "name-str-raises",
         "qualname-raises-BaseException", "str-key", "long-min"],
)
def test_fixed_examples(call):
    check_call(call)
