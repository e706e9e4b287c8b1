"""Messages reach Python whole: NULs in caller-made text, and Python errors rendered inside internal failures."""

import sys

import pytest

import kestrune
from support import KEY_SLOT_IDS, KEY_SLOTS, RaisingKey, class_with_qualname, run_child

try:
    import _testcapi
except ImportError:  # some builds leave the test helpers out
    _testcapi = None

vectorcall = getattr(_testcapi, "pyobject_vectorcall", None)

KEY = list(range(32))

STEPS = list(RaisingKey.STEPS)

# Texts with a NUL at the front, inside, at the end, alone.
NUL_TEXTS = ["abc\0def", "\0", "\0lead", "trail\0", "a\0\0b"]

SLOTS, SLOT_IDS = KEY_SLOTS, KEY_SLOT_IDS

def message_of(exc_type, call):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc_type
    return str(info.value)

@pytest.fixture(scope="module")
def resumed(fault_library):
    """The outcome of every (step, text) case, from one child interpreter."""
    cases = [(where, text) for where in STEPS for text in NUL_TEXTS]
    results, _ = run_child("resumed_failure", cases, fault_library=fault_library)
    return results

class TestNulInMessages:
    """A NUL inside text that Python code chose must not end the message there."""

    @pytest.mark.parametrize("text", NUL_TEXTS, ids=repr)
    @pytest.mark.parametrize("where", STEPS)
    def test_resumed_native_failure(self, resumed, where, text):
        assert resumed[where + ":" + text] == [True, [text]]

    @pytest.mark.parametrize("text", NUL_TEXTS, ids=repr)
    @pytest.mark.parametrize("where", STEPS)
    @pytest.mark.parametrize("slot", SLOTS, ids=SLOT_IDS)
    def test_type_error_rewrap(self, slot, where, text):
        shown = message_of(TypeError, lambda: slot.call(RaisingKey(where, TypeError(text))))
        assert shown == "argument '{}': {}".format(slot.name, text)

    @pytest.mark.parametrize("slot", SLOTS, ids=SLOT_IDS)
    def test_qualname_of_a_non_sequence(self, slot):
        odd = type("Odd", (), {"__qualname__": "Outer\0Inner"})()
        shown = message_of(TypeError, lambda: slot.call(odd))
        assert shown == "argument '{}': 'Outer\0Inner' object cannot be converted to 'Sequence'".format(slot.name)

    @pytest.mark.parametrize(
        "function, positional, name",
        [
            # A parameter's name with a NUL beside it is another name, not that parameter.
            ("get_x_y", [], "public_key\0"),
            ("get_x_y", [], "\0public_key"),
            ("compute_dh", [KEY], "private_key\0"),
            ("compute_dh", [], "a\0b"),
        ],
        ids=["parameter-then-nul", "nul-then-parameter", "would-be-duplicate", "inside"],
    )
    def test_unexpected_keyword(self, function, positional, name):
        call = lambda: getattr(kestrune, function)(*positional, **{name: KEY})  # noqa: E731
        shown = message_of(TypeError, call)
        assert shown == "{}() got an unexpected keyword argument '{}'".format(function, name)

    def test_keyword_shown_by_its_str(self):
        class Name(str):
            def __str__(self):
                return "shown\0name"

            __hash__ = str.__hash__

        shown = message_of(TypeError, lambda: kestrune.get_x_y(**{Name("nope"): KEY}))
        assert shown == "get_x_y() got an unexpected keyword argument 'shown\0name'"

    def test_unprintable_keyword_named_by_qualname(self, monkeypatch):
        def refuse(self):
            raise RuntimeError("no text")

        monkeypatch.setattr("sys.unraisablehook", lambda unraisable: None)
        name = class_with_qualname("Odd\0Name", bases=(str,), namespace={"__str__": refuse, "__hash__": str.__hash__})
        shown = message_of(TypeError, lambda: kestrune.get_x_y(**{name("nope"): KEY}))
        assert shown == "get_x_y() got an unexpected keyword argument '<unprintable Odd\0Name object>'"

    @pytest.mark.skipif(vectorcall is None, reason="this interpreter has no _testcapi.pyobject_vectorcall")
    def test_keyword_name_that_is_not_a_str(self):
        name = type("Odd", (), {"__qualname__": "Odd\0Name"})()
        shown = message_of(TypeError, lambda: vectorcall(kestrune.get_x_y, (KEY,), (name,)))
        assert shown == "'Odd\0Name' object cannot be converted to 'str'"

RENDERED_PREFIXES = ["could not append __name__ to __all__: ", "Failed to initialize new exception type.: "]

@pytest.fixture(scope="module")
def outcomes():
    """The outcome of failing each allocation of the initialisation in turn, from one child interpreter that forks one process per trial."""
    results, _ = run_child("init_allocation", timeout=600)
    return results

@pytest.mark.skipif(_testcapi is None or not hasattr(_testcapi, "set_nomemory"),
                    reason="this interpreter has no _testcapi.set_nomemory")
class TestRenderedPythonError:
    """An internal failure caused by a Python error names that error's type and value."""

    @pytest.mark.parametrize("prefix", RENDERED_PREFIXES, ids=["append", "class-creation"])
    def test_memory_error_is_rendered(self, outcomes, prefix):
        messages = [o[1][0] for o in outcomes
                    if isinstance(o, list) and o[0] == "NativeFailure" and o[1][0].startswith(prefix)]
        assert messages, "no trial failed at this point: {}".format(outcomes)
        assert messages == [prefix + "MemoryError"] * len(messages), messages

    def test_every_trial_fails_cleanly_or_succeeds(self, outcomes):
        # The other failures stay as they were: the interpreter's own MemoryError,
        # or the call-failed path of a str or list that could not be made.
        kinds = {tuple(o[1]) if isinstance(o, list) and o[0] == "NativeFailure" else
                 (o[0] if isinstance(o, list) else o) for o in outcomes}
        rendered = {k for k in kinds if isinstance(k, tuple) and k[0].startswith(tuple(RENDERED_PREFIXES))}
        allowed = {"ok", "MemoryError", ("Python API call failed",)}
        if sys.version_info >= (3, 13):
            # CPython 3.13.0 can crash in its own import bookkeeping when an
            # allocation fails after the module has been built.
            allowed.add(None)
        assert kinds - rendered <= allowed, kinds

REFUSED_BY_CPYTHON = ["TypeError", False, ["keywords must be strings"]]

@pytest.fixture(scope="module")
def qualname_failures():
    """What each call raised, from one child interpreter (an abort there fails every test here)."""
    return run_child("qualname_failure")

class TestFailureWhileNamingAType:
    """A NativeFailure from a type's __qualname__, met while a call builds its TypeError, is that call's NativeFailure."""

    @pytest.mark.parametrize("case", ["keyword name through **", "keyword name through vectorcall", "key argument"])
    def test_raised_from_the_call_with_its_message(self, qualname_failures, case):
        found = qualname_failures[0][case]
        if found is None:
            pytest.skip("this interpreter has no _testcapi.pyobject_vectorcall")
        if found == REFUSED_BY_CPYTHON:
            pytest.skip("CPython {}.{} refuses a non-str keyword name of ** itself".format(*sys.version_info[:2]))
        assert found == ["NativeFailure", True, ["qualname of Name"]]

    def test_each_resumed_failure_prints_its_traceback(self, qualname_failures):
        results, stderr = qualname_failures
        resumed = [r for r in results.values() if r is not None and r[0] == "NativeFailure"]
        assert stderr.count("Python stack trace below:") == len(resumed)
        assert "uncaught panic" not in stderr
