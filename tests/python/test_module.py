"""The module's surface, its initialisation, NativeFailure and the failure paths of a call."""

import inspect
import json
import shutil
import subprocess
import types

import pytest

import kestrune
from support import run_child, run_python

FUNCTIONS = [
    ("compute_dh", "(private_key, public_key)", ["private_key", "public_key"]),
    ("generate_keypair", "()", []),
    ("public_from_private", "(private_key)", ["private_key"]),
    ("get_x_y", "(public_key)", ["public_key"]),
]


class TestSurface:
    def test_module_attributes(self):
        assert kestrune.__name__ == "kestrune"
        assert kestrune.__doc__ == ""
        assert kestrune.__all__ == [name for name, _, _ in FUNCTIONS]
        assert not hasattr(kestrune, "NativeFailure")

    @pytest.mark.parametrize("name, signature, parameters", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
    def test_function_objects(self, name, signature, parameters):
        f = getattr(kestrune, name)
        assert type(f) is types.BuiltinFunctionType
        assert f.__name__ == name
        assert f.__module__ == "kestrune"
        assert f.__self__ is kestrune
        assert f.__doc__ is None
        assert f.__text_signature__ == signature
        sig = inspect.signature(f)
        assert list(sig.parameters) == parameters
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())


class TestExports:
    @pytest.fixture
    def extension(self):
        return kestrune.__file__

    def test_only_the_init_function_is_exported(self, extension):
        nm = shutil.which("nm")
        if nm is None:
            pytest.skip("nm (binutils) is not installed")
        out = subprocess.run([nm, "-D", "--defined-only", extension], capture_output=True, text=True, check=True)
        names = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
        assert names == ["PyInit_kestrune"]

    def test_hardened_link(self, extension):
        readelf = shutil.which("readelf")
        if readelf is None:
            pytest.skip("readelf (binutils) is not installed")
        out = subprocess.run([readelf, "-W", "-l", "-d", "--dyn-syms", extension],
                             capture_output=True, text=True, check=True).stdout
        assert "GNU_RELRO" in out
        assert "BIND_NOW" in out or "FLAGS_1" in out and "NOW" in out
        assert "__stack_chk_fail" in out


class TestInitialisation:
    def test_second_initialisation_in_a_process_raises_import_error(self):
        proc = run_python("""
            import sys, kestrune
            first = kestrune
            del sys.modules['kestrune']
            try:
                import kestrune
            except ImportError as e:
                print('ImportError', e)
            else:
                print('imported again')
            pair = first.generate_keypair()
            assert first.public_from_private(pair[0]) == pair[1]
            print('first module usable')
        """)
        assert proc.returncode == 0, proc.stderr
        assert "ImportError" in proc.stdout and "only once per interpreter process" in proc.stdout
        assert "3.8 or older" in proc.stdout
        assert "first module usable" in proc.stdout

    def test_import_in_a_subinterpreter_raises_import_error(self):
        proc = run_python("""
            import _testcapi, kestrune
            rc = _testcapi.run_in_subinterp("import kestrune")
            print('rc', rc)
            assert kestrune.public_from_private([9] * 32) == kestrune.public_from_private(bytes([9] * 32))
            print('first module usable')
        """)
        assert proc.returncode == 0, proc.stderr
        assert "rc -1" in proc.stdout
        assert "ImportError" in proc.stderr and "only once per interpreter process" in proc.stderr
        assert "first module usable" in proc.stdout

    def test_failed_initialisation_can_be_retried(self):
        # Fail one allocation at a time, each later than the last, in the
        # extension's own initialisation until it succeeds: every failed run
        # must leave the module slot empty for the next.
        proc = run_python("""
            import _imp, importlib.util, _testcapi
            spec = importlib.util.find_spec('kestrune')
            failures = []
            for n in range(2000):
                _testcapi.set_nomemory(n, n + 1)
                try:
                    module = _imp.create_dynamic(spec)
                except BaseException as e:
                    failures.append(type(e).__name__)
                    continue
                finally:
                    _testcapi.remove_mem_hooks()
                break
            pair = module.generate_keypair()
            assert module.public_from_private(pair[0]) == pair[1]
            assert module.__all__ == ['compute_dh', 'generate_keypair', 'public_from_private', 'get_x_y']
            print(len(failures), sorted(set(failures)))
        """)
        assert proc.returncode == 0, proc.stderr
        count, kinds = proc.stdout.split(" ", 1)
        assert int(count) > 0
        assert set(eval(kinds)) <= {"MemoryError", "NativeFailure"}


def run_failure_child(fault_library, scenario):
    """One scenario of the NativeFailure child; its printed result and its stderr."""
    return run_child("native_failure", scenario, fault_library=fault_library)


class TestNativeFailure:
    def test_class_properties(self, fault_library):
        result, _ = run_failure_child(fault_library, "class properties")
        assert result["caught_by_exception"] is False
        assert (result["name"], result["module"], result["qualname"]) == ("NativeFailure", "kestrune_runtime", "NativeFailure")
        assert result["bases"] == ["BaseException"]
        assert result["same_class"] is True
        assert result["args"] == ["Error: Input/output error"]
        assert result["str"] == "Error: Input/output error"
        assert result["registered"] is False
        assert result["dict_keys"] == []
        doc = result["doc"]
        assert doc.startswith("\n") and "native code" in doc
        assert doc.endswith(
            "\n\nLike SystemExit, this exception is derived from BaseException so that\n"
            "it will typically propagate all the way through the stack and cause the\n"
            "Python interpreter to exit.\n"
        )

    @pytest.mark.parametrize(
        "scenario, message",
        [
            ("resumed with message", "Error: Input/output error"),
            ("resumed without arguments", ""),
            ("resumed with unprintable argument", "Unwrapped panic from Python code"),
        ],
        ids=["with message", "no arguments", "str raises"],
    )
    def test_fetched_native_failure_is_resumed(self, fault_library, scenario, message):
        result, stderr = run_failure_child(fault_library, scenario)
        assert result == {"same_class": True, "new_object": True, "args": [message], "still_works": True}
        banner = stderr.index("Python stack trace below:")
        assert "NativeFailure" in stderr[:banner]
        assert "Traceback (most recent call last)" in stderr[banner:]
        assert "__getitem__" in stderr[banner:]

    def test_subclass_is_passed_through_like_any_error(self, fault_library):
        result, stderr = run_failure_child(fault_library, "subclass")
        assert result == {"type": "Sub", "args": ["mine"]}
        assert "Python stack trace below:" not in stderr


class TestCallFailedPath:
    def test_out_of_memory_in_a_result_gives_native_failure(self):
        proc = run_python("""
            import json, sys, _testcapi, kestrune
            key = [7] * 32
            expected = kestrune.public_from_private(key)
            outcomes = []
            for n in range(40):
                _testcapi.set_nomemory(n, n + 1)
                try:
                    result = kestrune.public_from_private(key)
                except BaseException as e:
                    outcome = [type(e).__name__, list(e.args)]
                else:
                    outcome = "ok" if result == expected else "wrong"
                finally:
                    _testcapi.remove_mem_hooks()
                outcomes.append(outcome)
                assert kestrune.public_from_private(key) == expected
            last = getattr(sys, "last_type", None)
            print(json.dumps({"outcomes": outcomes, "last_type": last and last.__name__}))
        """)
        assert proc.returncode == 0, proc.stderr
        result = json.loads(proc.stdout)
        failures = [o for o in result["outcomes"] if o != "ok"]
        assert failures, "no allocation of the call was made to fail"
        assert all(o in (["NativeFailure", ["Python API call failed"]], ["MemoryError", []]) for o in failures), failures
        assert ["NativeFailure", ["Python API call failed"]] in failures
        assert result["last_type"] == "MemoryError"  # PyErr_Print ran
        assert "MemoryError" in proc.stderr
        assert "Python API call failed" in proc.stderr  # the failure report
