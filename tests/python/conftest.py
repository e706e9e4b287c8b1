"""Shared fixtures: running code in a fresh interpreter, and C helpers built for the tests."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


def run_python(code, *, env=None, timeout=120):
    """Runs code in a new interpreter with kestrune importable; returns the completed process."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    # A sanitizer run names its runtimes here: they must be preloaded first in every child,
    # also in one that preloads a library of its own.
    first = os.environ.get("KESTRUNE_CHILD_PRELOAD")
    if first and "LD_PRELOAD" in (env or {}):
        full_env["LD_PRELOAD"] = first + ":" + env["LD_PRELOAD"]
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=timeout,
    )


@pytest.fixture(scope="session")
def build_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("native")


@pytest.fixture(scope="session")
def fault_library(build_dir):
    """The getrandom/open interposer, built for this session; loaded with LD_PRELOAD."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the fault-injection library")
    out = build_dir / "libkestrune_faults.so"
    subprocess.run(
        [cc, "-shared", "-fPIC", "-O1", "-Wall", "-Werror", "-o", str(out), str(HERE / "native" / "faults.c"), "-ldl"],
        check=True,
    )
    return out


def class_with_qualname(qualname, *, bases=(object,), namespace=None):
    """A class whose __qualname__ lookup gives qualname, or raises it when it is an exception class.

    Lets a test reach the "<failed to extract type name>" fallback and check that a type's
    name is taken from __qualname__ rather than __name__.
    """

    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                if isinstance(qualname, type) and issubclass(qualname, BaseException):
                    raise qualname("__qualname__ withheld")
                return qualname
            return super().__getattribute__(name)

    return Meta("Odd", bases, dict(namespace or {}))


@pytest.fixture(scope="session")
def misbehaving(build_dir):
    """A test-only extension whose sequence and index slots fail without setting an exception."""
    import importlib.util
    import sysconfig

    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the misbehaving extension")
    out = build_dir / ("misbehaving" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run(
        [cc, "-shared", "-fPIC", "-O1", "-Wall", "-Werror", "-I", sysconfig.get_paths()["include"],
         "-o", str(out), str(HERE / "native" / "misbehaving.c")],
        check=True,
    )
    spec = importlib.util.spec_from_file_location("misbehaving", out)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
