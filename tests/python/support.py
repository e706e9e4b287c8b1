"""Helpers shared by the Python tests, their child programs and the valgrind check; needs nothing but the standard library."""

import ctypes
import gc
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHILDREN = HERE / "children"


# ---------------------------------------------------------------------------
# Fresh interpreters.

def _run(argv, env, timeout):
    full_env = dict(os.environ)
    full_env.update(env or {})
    # A sanitizer run names its runtimes here: they must be preloaded first in every child,
    # also in one that preloads a library of its own.
    first = os.environ.get("KESTRUNE_CHILD_PRELOAD")
    if first and "LD_PRELOAD" in (env or {}):
        full_env["LD_PRELOAD"] = first + ":" + env["LD_PRELOAD"]
    return subprocess.run([sys.executable] + argv, capture_output=True, text=True, env=full_env, timeout=timeout)


def run_python(code, *, env=None, timeout=120):
    """Runs code in a new interpreter with kestrune importable; returns the completed process."""
    return _run(["-c", textwrap.dedent(code)], env, timeout)


def run_child(name, *args, fault_library=None, timeout=120):
    """Runs children/<name>.py with args (as JSON) in a new interpreter; returns its last line of output, decoded, and its stderr.

    With fault_library the child runs with the fault library preloaded and
    finds it through KESTRUNE_FAULTS_LIBRARY.
    """
    env = {"PYTHONPATH": os.pathsep.join(filter(None, [str(HERE), os.environ.get("PYTHONPATH")]))}
    if fault_library is not None:
        env.update(LD_PRELOAD=str(fault_library), KESTRUNE_FAULTS_LIBRARY=str(fault_library))
    proc = _run([str(CHILDREN / (name + ".py"))] + [json.dumps(a) for a in args], env, timeout)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout.splitlines()[-1]), proc.stderr


def child_args():
    """The arguments a child was given by run_child."""
    return [json.loads(a) for a in sys.argv[1:]]


def load_faults(path=None):
    """The fault library (seccomp filter on getrandom, open interposer), already preloaded in this process, with its functions typed."""
    faults = ctypes.CDLL(path or os.environ["KESTRUNE_FAULTS_LIBRARY"])
    faults.kestrune_faults_set.argtypes = [ctypes.c_char_p, ctypes.c_int]
    faults.kestrune_faults_getrandom_calls.restype = ctypes.c_long
    faults.kestrune_faults_device_opens.restype = ctypes.c_long
    return faults


# ---------------------------------------------------------------------------
# Arguments that run Python code inside the conversion.

class Slot:
    """One place a key enters the module: the parameter's name and a call that passes v there (any other key is a good one)."""

    GOOD = list(range(32))

    def __init__(self, name, call):
        self.name, self.call = name, call


def _kestrune():
    # Imported late: some children must import the module themselves, at a moment of their choosing.
    import kestrune
    return kestrune


KEY_SLOTS = [
    Slot("private_key", lambda v: _kestrune().compute_dh(v, Slot.GOOD)),
    Slot("public_key", lambda v: _kestrune().compute_dh(Slot.GOOD, v)),
    Slot("private_key", lambda v: _kestrune().public_from_private(v)),
    Slot("public_key", lambda v: _kestrune().get_x_y(v)),
]
KEY_SLOT_IDS = ["compute_dh-private", "compute_dh-public", "public_from_private", "get_x_y"]


class Octet:
    """An item that is not an int but has an integer value through __index__; logs its conversions when given a log."""

    def __init__(self, value, log=None):
        self.value = value
        self.log = log

    def __index__(self):
        if self.log is not None:
            self.log.append(("index", self.value))
        return self.value

    def __repr__(self):
        return "Octet({!r})".format(self.value)


class Seq:
    """A sequence that hands out each value as a new Octet, and raises make() at index fail_at (kept as .raised)."""

    def __init__(self, values, fail_at=None, make=None):
        self.values, self.fail_at, self.make, self.raised = values, fail_at, make, None

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        if i == self.fail_at:
            self.raised = self.make()
            raise self.raised
        return Octet(self.values[i])


class RaisingKey:
    """32 items whose length query, item fetch or item conversion (`where`) raises error, at item 3 for the item steps."""

    STEPS = ("__len__", "__getitem__", "__index__")

    def __init__(self, where, error):
        self.where, self.error = where, error

    def __len__(self):
        if self.where == "__len__":
            raise self.error
        return 32

    def __getitem__(self, i):
        if i == 3 and self.where == "__getitem__":
            raise self.error
        if i == 3 and self.where == "__index__":
            return Raises(self.error)
        return i


class Raises:
    """An item whose __index__ raises the given exception."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class Unprintable:
    """An exception argument whose text cannot be had."""

    def __str__(self):
        raise RuntimeError("no text")


def caused_type_error():
    e = TypeError("bad item")
    e.__cause__ = KeyError("cause")
    return e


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


# ---------------------------------------------------------------------------
# Calls that check their own outcome.

ANY = object()


def problem(call, exc_type=None, message=None, result=ANY):
    """None when call() raises exactly exc_type (with args (message,) if given) or returns result; else what went wrong."""
    try:
        got = call()
    except BaseException as e:
        if exc_type is not None and type(e) is exc_type and (message is None or e.args == (message,)):
            return None
        return "{!r} instead of {}({!r})".format(e, getattr(exc_type, "__name__", "a result"), message)
    if exc_type is not None:
        return "no exception, expected " + exc_type.__name__
    return None if result is ANY or got == result else "wrong result " + repr(got)


# ---------------------------------------------------------------------------
# Memory over many calls.

_PAGE = os.sysconf("SC_PAGE_SIZE")


def measure():
    """Allocated blocks and resident bytes, after a collection."""
    gc.collect()
    with open("/proc/self/statm") as f:
        resident = int(f.read().split()[1]) * _PAGE
    return sys.getallocatedblocks(), resident


def run_table(table, total, samples, errors):
    """Runs the (name, call) table until total calls are made, keeping the first 20 problems and ten samples."""
    done = 0
    while done < total:
        for name, call in table:
            found = call()
            if found is not None and len(errors) < 20:
                errors.append((name, found))
        done += len(table)
        if samples is not None and done % (total // 10) < len(table):
            samples.append(measure())
    return done
