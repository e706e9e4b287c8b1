"""Shared fixtures: the C helpers built for the tests."""

import shutil
import subprocess

import pytest

from support import HERE, run_python

# The child programs are run by the tests, never collected as tests.
collect_ignore = ["children"]


@pytest.fixture(scope="session")
def build_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("native")


@pytest.fixture(scope="session")
def fault_library(build_dir):
    """The fault library (seccomp filter on getrandom, open interposer), built for this session; loaded with LD_PRELOAD."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the fault-injection library")
    out = build_dir / "libkestrune_faults.so"
    subprocess.run(
        [cc, "-shared", "-fPIC", "-O1", "-Wall", "-Werror", "-o", str(out), str(HERE / "native" / "faults.c"), "-ldl"],
        check=True,
    )
    probe = run_python("import ctypes; print(ctypes.CDLL({!r}).kestrune_faults_filter_error())".format(str(out)),
                       env={"LD_PRELOAD": str(out)})
    assert probe.returncode == 0, "an interpreter with the fault library preloaded failed:\n" + probe.stderr[-2000:]
    if probe.stdout.strip() != "0":
        pytest.skip("this kernel refused the seccomp filter that injects getrandom faults "
                    "(errno {})".format(probe.stdout.strip()))
    return out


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
