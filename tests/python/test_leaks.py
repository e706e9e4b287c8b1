"""Memory stays flat over a million mixed calls, any single allocation of a call may fail, the random source recovers."""

import base64
import errno
import json
import os
import signal

import pytest

import rfc7748_ref as ref
from conftest import HERE, run_python

try:
    import _testcapi
except ImportError:  # some builds leave the test helpers out
    _testcapi = None

needs_testcapi = pytest.mark.skipif(
    _testcapi is None or not hasattr(_testcapi, "set_nomemory"), reason="needs _testcapi.set_nomemory"
)

# Growth allowed after the warm-up (about 50 blocks and 200 KiB are seen). Each kind of
# call runs 30 000 times or more, so one leaked object per call of any one kind adds
# tens of thousands of blocks, and one leaked native allocation (32 octets at least
# with glibc's malloc) per call of one kind adds about 1 MiB.
BLOCK_BOUND = 200
RSS_BOUND = 512 << 10


# ---------------------------------------------------------------------------
# A million mixed calls.

# Shared by the children: the measurements, and a table of calls that each check their own
# outcome. Each entry is (name, call) and call() returns None when the outcome was the right one.
MEASURE = r"""
import gc, os, sys
sys.path.insert(0, {here!r})
import kestrune
import rfc7748_ref as ref

PAGE = os.sysconf("SC_PAGE_SIZE")

def measure():
    gc.collect()
    with open("/proc/self/statm") as f:
        resident = int(f.read().split()[1]) * PAGE
    return sys.getallocatedblocks(), resident

def raises(call, exc_type, message):
    try:
        call()
    except BaseException as e:
        if type(e) is exc_type and e.args == (message,):
            return None
        return "{{!r}} instead of {{}}({{!r}})".format(e, exc_type.__name__, message)
    return "no exception, expected " + exc_type.__name__

def returns(call, expected):
    try:
        got = call()
    except BaseException as e:
        return "raised {{!r}}".format(e)
    return None if got == expected else "wrong result"

def run_table(table, total, samples, errors):
    done = 0
    while done < total:
        for name, call in table:
            problem = call()
            if problem is not None and len(errors) < 20:
                errors.append((name, problem))
        done += len(table)
        if samples is not None and done % (total // 10) < len(table):
            samples.append(measure())
    return done
"""

MIXED = MEASURE + r"""
import base64, json, _testcapi

K = [(7 * i + 3) % 256 for i in range(32)]
P = ref.x25519_base(K)
Q = ref.x25519_base(list(range(32)))
S = ref.x25519(K, Q)
HALVES = (base64.b64encode(bytes(P[:16])).decode(), base64.b64encode(bytes(P[16:])).decode())

class Octet:
    def __init__(self, v): self.v = v
    def __index__(self): return self.v

class Seq:
    def __init__(self, values, fail_at=None, make=None):
        self.values, self.fail_at, self.make, self.raised = values, fail_at, make, None
    def __len__(self): return len(self.values)
    def __getitem__(self, i):
        if i == self.fail_at:
            self.raised = self.make()
            raise self.raised
        return Octet(self.values[i])

class Reentering(Seq):
    def __getitem__(self, i):
        if i == 4 and kestrune.get_x_y(P) != HALVES:
            raise AssertionError("inner call")
        return super().__getitem__(i)

class BadLen:
    def __len__(self): raise ValueError("no length")
    def __getitem__(self, i): return 0

class Unprintable:
    def __str__(self): raise RuntimeError("no text")

class TypeErrorSub(TypeError):
    pass

class Meta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise AttributeError(name)
        return super().__getattribute__(name)

Nameless = Meta("Nameless", (), {{}})

def caused_type_error():
    e = TypeError("bad item")
    e.__cause__ = KeyError("cause")
    return e

def passthrough(func, key, index, make):
    seq = Seq(key, index, make)
    try:
        func(seq)
    except BaseException as e:
        return None if e is seq.raised else "replaced {{!r}}".format(e)
    return "no exception"

def wrapped_with_cause():
    seq = Seq(K, 9, caused_type_error)
    try:
        kestrune.compute_dh(K, seq)
    except TypeError as e:
        if str(e) == "argument 'public_key': bad item" and e.__cause__ is seq.raised.__cause__:
            return None
        return repr(e)
    return "no exception"

unraisable = [0]  # a count: a growing list would itself be what the measurement sees

def hook(u):
    unraisable[0] += 1

sys.unraisablehook = hook

def unprintable_message():
    seq = Seq(K, 3, lambda: TypeError(Unprintable()))
    before = unraisable[0]
    problem = raises(lambda: kestrune.public_from_private(seq), TypeError,
                     "argument 'private_key': <unprintable TypeError object>")
    if unraisable[0] != before + 1:
        return "unraisable hook not called once"
    return problem

def keypair():
    private, public = kestrune.generate_keypair()
    if len(private) != 32 or len(public) != 32:
        return "wrong shape"
    return None

vectorcall = _testcapi.pyobject_vectorcall
F = kestrune.compute_dh
TABLE = [
    ("public_from_private", lambda: returns(lambda: kestrune.public_from_private(K), P)),
    ("compute_dh", lambda: returns(lambda: kestrune.compute_dh(tuple(K), bytes(Q)), S)),
    ("compute_dh keywords", lambda: returns(lambda: kestrune.compute_dh(public_key=Q, private_key=K), S)),
    ("get_x_y", lambda: returns(lambda: kestrune.get_x_y(bytearray(P)), HALVES)),
    ("generate_keypair", keypair),
    ("sequence of __index__ items", lambda: returns(lambda: kestrune.public_from_private(Seq(K)), P)),
    ("re-entrant", lambda: returns(lambda: kestrune.compute_dh(Reentering(K), Q), S)),
    ("missing", lambda: raises(lambda: kestrune.compute_dh(K), TypeError,
                               "compute_dh() missing 1 required positional argument: 'public_key'")),
    ("surplus", lambda: raises(lambda: kestrune.get_x_y(P, P), TypeError,
                               "get_x_y() takes 1 positional arguments but 2 were given")),
    ("unexpected keyword", lambda: raises(lambda: kestrune.get_x_y(**{{"k\udc80": P}}), TypeError,
                                          "get_x_y() got an unexpected keyword argument 'k\ufffd\ufffd\ufffd'")),
    ("multiple values", lambda: raises(lambda: kestrune.compute_dh(K, public_key=Q, private_key=K), TypeError,
                                       "compute_dh() got multiple values for argument 'private_key'")),
    ("keyword not a str", lambda: raises(lambda: vectorcall(F, (K,), (5,)), TypeError,
                                         "'int' object cannot be converted to 'str'")),
    ("not a sequence", lambda: raises(lambda: kestrune.public_from_private(None), TypeError,
                                      "argument 'private_key': 'NoneType' object cannot be converted to 'Sequence'")),
    ("nameless type", lambda: raises(lambda: kestrune.get_x_y(Nameless()), TypeError,
                                     "argument 'public_key': '<failed to extract type name>' object cannot be "
                                     "converted to 'Sequence'")),
    ("length", lambda: raises(lambda: kestrune.compute_dh(K, Q[:31]), ValueError,
                              "expected a sequence of length 32 (got 31)")),
    ("len raises", lambda: raises(lambda: kestrune.get_x_y(BadLen()), ValueError, "no length")),
    ("out of range", lambda: raises(lambda: kestrune.get_x_y(K[:31] + [256]), OverflowError,
                                    "out of range integral type conversion attempted")),
    ("beyond C long", lambda: raises(lambda: kestrune.public_from_private([2**64] + K[1:]), OverflowError,
                                     "Python int too large to convert to C long")),
    ("float item", lambda: raises(lambda: kestrune.compute_dh(K, [1.5] * 32), TypeError,
                                  "argument 'public_key': 'float' object cannot be interpreted as an integer")),
    ("str key", lambda: raises(lambda: kestrune.public_from_private("k" * 32), TypeError,
                               "argument 'private_key': 'str' object cannot be interpreted as an integer")),
    ("KeyError passed through", lambda: passthrough(kestrune.public_from_private, K, 17, lambda: KeyError(17))),
    ("TypeError subclass passed through", lambda: passthrough(kestrune.get_x_y, P, 0, lambda: TypeErrorSub("s"))),
    ("KeyboardInterrupt passed through", lambda: passthrough(kestrune.get_x_y, P, 31, KeyboardInterrupt)),
    ("TypeError rewritten, cause kept", wrapped_with_cause),
    ("unprintable TypeError", unprintable_message),
]

errors = []
run_table(TABLE, 40000, None, errors)  # warm-up: caches, free lists, interned strings
samples = [measure()]
calls = run_table(TABLE, {total}, samples, errors)
print(json.dumps({{"samples": samples, "errors": errors, "calls": calls, "unraisable": unraisable[0]}}))
"""


def check_flat(samples):
    blocks = [b for b, _ in samples]
    rss = [r for _, r in samples]
    assert max(blocks) - blocks[0] <= BLOCK_BOUND, blocks
    assert max(rss) - rss[0] <= RSS_BOUND, rss


@pytest.mark.slow
@needs_testcapi
def test_a_million_mixed_calls_keep_memory_flat():
    proc = run_python(MIXED.format(here=str(HERE), total=1_000_000), timeout=300)
    assert proc.returncode == 0, proc.stderr[-4000:]
    result = json.loads(proc.stdout)
    assert result["errors"] == []
    assert result["calls"] >= 1_000_000
    check_flat(result["samples"])


# NativeFailure on its three roads: a failing random source, a NativeFailure fetched from
# the caller's code and resumed, and the call-failed path. Each writes to standard error,
# which the child sends to /dev/null so that a hundred thousand reports cost nothing.
NATIVE = MEASURE + r"""
import ctypes, json, _testcapi
faults = ctypes.CDLL({lib!r})
faults.kestrune_faults_set.argtypes = [ctypes.c_char_p, ctypes.c_int]

K = list(range(32))
P = ref.x25519_base(K)

def random_failure():
    faults.kestrune_faults_set(b"errno:5", 0)
    try:
        kestrune.generate_keypair()
    except BaseException as e:
        faults.kestrune_faults_set(b"pass", 0)
        return e
    finally:
        faults.kestrune_faults_set(b"pass", 0)

FAILURE = random_failure()
NativeFailure = type(FAILURE)

class Raising:
    def __len__(self): return 32
    def __getitem__(self, i):
        if i == 5:
            # The same object each time, without the traceback of its last trip.
            raise FAILURE.with_traceback(None)
        return 1

def native(call, message):
    try:
        call()
    except NativeFailure as e:
        return None if e.args == (message,) and e is not FAILURE else repr(e)
    except BaseException as e:
        return repr(e)
    return "no exception"

def failed_fill():
    faults.kestrune_faults_set(b"errno:5", 0)
    try:
        return native(kestrune.generate_keypair, "Error: Input/output error")
    finally:
        faults.kestrune_faults_set(b"pass", 0)

def call_failed():
    # The result list's allocation is the first of the call.
    _testcapi.set_nomemory(0, 1)
    try:
        kestrune.public_from_private(K)
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        return None if type(e) is NativeFailure and e.args == ("Python API call failed",) else repr(e)
    _testcapi.remove_mem_hooks()
    return "no failure"

def next_call():
    return returns(lambda: kestrune.public_from_private(K), P)

TABLE = [
    ("failed random fill", failed_fill),
    ("resumed NativeFailure", lambda: native(lambda: kestrune.public_from_private(Raising()),
                                             "Error: Input/output error")),
    ("call failed", call_failed),
    ("next call", next_call),
    ("keypair", lambda: None if kestrune.public_from_private(kestrune.generate_keypair()[0]) else "empty"),
]

devnull = os.open(os.devnull, os.O_WRONLY)
os.dup2(devnull, 2)
errors = []
run_table(TABLE, 5000, None, errors)
samples = [measure()]
calls = run_table(TABLE, {total}, samples, errors)
print(json.dumps({{"samples": samples, "errors": errors, "calls": calls}}))
"""


@pytest.mark.slow
@needs_testcapi
def test_native_failures_keep_memory_flat(fault_library):
    proc = run_python(NATIVE.format(here=str(HERE), lib=str(fault_library), total=150_000),
                      env={"LD_PRELOAD": str(fault_library)}, timeout=300)
    assert proc.returncode == 0, proc.stderr[-4000:]
    result = json.loads(proc.stdout)
    assert result["errors"] == []
    check_flat(result["samples"])


# ---------------------------------------------------------------------------
# One failing allocation at a time.

# For each call, fails allocation n of the call (n = 0, 1, 2, ...) until 100 calls in a
# row give the right outcome, and reports every outcome and that of the call after it.
# The arguments are built before the hook is set and the call is a lambda of one
# argument, so the allocations counted are the call's own and those of Python code it runs.
NOMEMORY = r"""
import json, sys, _testcapi
sys.path.insert(0, {here!r})
import kestrune
import rfc7748_ref as ref

K = list(range(1, 33))
P = ref.x25519_base(K)
Q = ref.x25519_base([5] * 32)

class Octet:
    def __init__(self, v): self.v = v
    def __index__(self): return self.v

class Seq:
    # Runs Python code, which allocates, for every item.
    def __init__(self, values, fail_at=None, error=None):
        self.values, self.fail_at, self.error = values, fail_at, error
    def __len__(self): return 32
    def __getitem__(self, i):
        if i == self.fail_at:
            raise self.error.with_traceback(None)
        return Octet(self.values[i])

unraisable = []
sys.unraisablehook = lambda u: unraisable.append(u.exc_type.__name__)

# Makes the NativeFailure class now: its creation is not what this sweep is about.
try:
    kestrune.public_from_private(Seq(K, 0, KeyError(0)))
except KeyError:
    pass

def attempt(n, call, args):
    before = len(unraisable)
    _testcapi.set_nomemory(n, n + 1)
    try:
        result = call(args)
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        return [type(e).__name__, [str(a) for a in e.args], unraisable[before:]]
    _testcapi.remove_mem_hooks()
    return ["result", result, unraisable[before:]]

def plain(call, args):
    try:
        return ["result", call(args), []]
    except BaseException as e:
        return [type(e).__name__, [str(a) for a in e.args], []]

report = {{}}
for name, (setup, source) in {cases}.items():
    call = eval(source)
    right = plain(call, eval(setup))
    outcomes, n, streak = [], 0, 0
    while streak < 100 and n < 20000:
        args = eval(setup)
        try:
            o = attempt(n, call, args)
        except BaseException as e:
            # An allocation of attempt() itself failed after the call had returned.
            _testcapi.remove_mem_hooks()
            o = ["harness", [type(e).__name__], []]
        # The call after each must give the right outcome, whatever the failed one did.
        outcomes.append([o, plain(call, eval(setup))])
        streak = streak + 1 if o[0] == right[0] == "result" or o == right else 0
        n += 1
    report[name] = outcomes
print(json.dumps(report))
"""

API_FAILED = ["NativeFailure", ["Python API call failed"], []]


def run_nomemory(cases):
    proc = run_python(NOMEMORY.format(here=str(HERE), cases=repr(cases)))
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout), proc.stderr


def halves(key):
    return [base64.b64encode(bytes(key[:16])).decode(), base64.b64encode(bytes(key[16:])).decode()]


K = list(range(1, 33))
P = ref.x25519_base(K)
Q = ref.x25519_base([5] * 32)

# name: (setup, call, right result, other outcomes allowed besides the call-failed path).
# Plain lists, tuples and bytes allocate nothing while they are converted, so there the only
# failing allocations are those of the module's result objects.
SUCCESSFUL_CALLS = {
    "public_from_private list": ("[K]", "lambda a: kestrune.public_from_private(a[0])", ref.x25519_base(K), []),
    "public_from_private sequence": ("[Seq(K)]", "lambda a: kestrune.public_from_private(a[0])",
                                     ref.x25519_base(K), ["MemoryError"]),
    "compute_dh keywords": ("[K, tuple(Q)]", "lambda a: kestrune.compute_dh(public_key=a[1], private_key=a[0])",
                            ref.x25519(K, Q), []),
    "compute_dh sequences": ("[Seq(K), Seq(Q)]", "lambda a: kestrune.compute_dh(a[0], a[1])", ref.x25519(K, Q),
                             ["MemoryError"]),
    "get_x_y bytes": ("[bytes(P)]", "lambda a: kestrune.get_x_y(a[0])", halves(P), []),
    "get_x_y sequence": ("[Seq(P)]", "lambda a: kestrune.get_x_y(a[0])", halves(P), ["MemoryError"]),
    "generate_keypair": ("[]", "lambda a: kestrune.generate_keypair()", "pair", []),
}


def right_result(expected, result):
    if expected == "pair":
        private, public = result
        return len(private) == 32 and ref.x25519_base(private) == public
    return result == expected


@needs_testcapi
def test_each_allocation_of_a_successful_call_may_fail():
    report, stderr = run_nomemory({name: case[:2] for name, case in SUCCESSFUL_CALLS.items()})
    api_failures = 0
    for name, (_, _, expected, others) in SUCCESSFUL_CALLS.items():
        outcomes = report[name]
        for n, (o, after) in enumerate(outcomes):
            assert after[0] == "result" and right_result(expected, after[1]), (name, n, after)
            if o[0] == "result":
                assert right_result(expected, o[1]), (name, n)
            elif o == API_FAILED:
                api_failures += 1
            else:
                assert o[0] in others + ["harness"] and o[2] == [], (name, n, o)
        # The result objects are the module's own: their allocations failing is the call-failed path.
        assert API_FAILED in [o for o, _ in outcomes], name
    # Each call-failed path wrote a failure report.
    assert stderr.count("Python API call failed") == api_failures


# CPython 3.11 and later themselves (with no extension involved) sometimes turn a failed
# allocation while raising from Python code into their own SystemError; kestrune passes
# that on like any error of the caller's code. Its own SystemError would read
# "attempted to fetch exception but none was set".
INTERPRETER_SYSTEM_ERRORS = ("returned NULL without setting an exception", "error return without exception set")


@needs_testcapi
def test_each_allocation_of_a_failing_call_may_fail():
    # An error that user code raised passes through without the module allocating anything
    # to deliver it; a rewritten TypeError is built inside the call. Either way a failing
    # allocation gives the right error, MemoryError or NativeFailure, never anything else.
    cases = {
        "KeyError passed through": ("[Seq(K, 7, KeyError('k'))]", "lambda a: kestrune.public_from_private(a[0])"),
        "TypeError rewritten": ("[K, Seq(Q, 3, TypeError('bad'))]", "lambda a: kestrune.compute_dh(a[0], a[1])"),
    }
    right = {
        "KeyError passed through": ["KeyError", ["k"], []],
        "TypeError rewritten": ["TypeError", ["argument 'public_key': bad"], []],
    }
    # str() of the TypeError itself may be what fails: then the message has the fallback
    # text and the unraisable hook hears of the MemoryError.
    unprintable = ["TypeError", ["argument 'public_key': <unprintable TypeError object>"], ["MemoryError"]]
    report, _ = run_nomemory(cases)
    for name, outcomes in report.items():
        seen = set()
        for n, (o, after) in enumerate(outcomes):
            assert after == right[name], (name, n, after)
            seen.add(o[0])
            if o[0] == "SystemError":
                assert o[1][0].endswith(INTERPRETER_SYSTEM_ERRORS), (name, n, o)
                continue
            allowed = [right[name], API_FAILED, ["MemoryError", [], []], ["harness", ["MemoryError"], []]]
            if name == "TypeError rewritten":
                allowed.append(unprintable)
            assert o in allowed, (name, n, o)
        assert "MemoryError" in seen, name


@needs_testcapi
def test_failing_allocation_while_delivering_an_error_ends_the_process():
    # A binding error is built only as the call returns; a failure there has nowhere left
    # to go, so the process ends with the fatal message instead of returning half an error.
    proc = run_python("""
        import _testcapi, kestrune
        _testcapi.set_nomemory(0, 1)
        kestrune.get_x_y()
        _testcapi.remove_mem_hooks()
        print("returned")
    """)
    assert proc.returncode == -signal.SIGABRT, (proc.returncode, proc.stderr[-2000:])
    assert "returned" not in proc.stdout
    assert "kestrune: uncaught panic at ffi boundary" in proc.stderr


@needs_testcapi
def test_failing_allocation_of_a_key_error_inside_the_call_is_a_native_failure():
    # A key argument's error is built inside the call (to see whether it is a TypeError),
    # so there a failing allocation takes the call-failed path and the process goes on.
    proc = run_python("""
        import _testcapi, kestrune
        short = [0] * 31
        _testcapi.set_nomemory(0, 1)
        try:
            kestrune.get_x_y(short)
        except BaseException as e:
            _testcapi.remove_mem_hooks()
            print(type(e).__name__, e.args)
        try:
            kestrune.get_x_y(short)
        except ValueError as e:
            print(e)
    """)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.splitlines() == [
        "NativeFailure ('Python API call failed',)", "expected a sequence of length 32 (got 31)"]


# ---------------------------------------------------------------------------
# Random-source faults beyond those of test_random.py, each followed by a working call.

RANDOM = r"""
import ctypes, json, sys
sys.path.insert(0, {here!r})
import kestrune
import rfc7748_ref as ref
faults = ctypes.CDLL({lib!r})
faults.kestrune_faults_set.argtypes = [ctypes.c_char_p, ctypes.c_int]
faults.kestrune_faults_device_opens.restype = ctypes.c_long

K = list(range(32))
P = ref.x25519_base(K)

def generate(mode, missing):
    faults.kestrune_faults_set(mode.encode(), missing)
    opens = faults.kestrune_faults_device_opens()
    try:
        private, public = kestrune.generate_keypair()
    except BaseException as e:
        record = [type(e).__name__, list(e.args)]
    else:
        record = ["ok" if ref.x25519_base(private) == public else "wrong", None]
    # Functions that take their keys from the caller never touch the random source.
    others = (kestrune.public_from_private(K) == P and kestrune.compute_dh(K, P) == ref.x25519(K, P)
              and kestrune.get_x_y(K)[0] == "AAECAwQFBgcICQoLDA0ODw==")
    return record + [faults.kestrune_faults_device_opens() - opens, others]

steps = {steps!r}
print(json.dumps([generate(mode, missing) for mode, missing in steps]))
"""


def run_random(fault_library, steps):
    proc = run_python(RANDOM.format(here=str(HERE), lib=str(fault_library), steps=steps),
                      env={"LD_PRELOAD": str(fault_library)})
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout)


def error_text(number):
    """The text the module gives for an error number: the C library's, or the fallback for unknown ones."""
    text = os.strerror(number)
    return "OS Error: {}".format(number) if text.startswith("Unknown error") else text


# EINTR is retried; ENOSYS and EPERM switch to the device files.
SPECIAL = {errno.EINTR, errno.ENOSYS, errno.EPERM}


def test_every_error_number_gives_its_text_and_the_next_call_works(fault_library):
    numbers = [n for n in range(1, 140) if n not in SPECIAL] + [4095, 2**31 - 1]
    steps = []
    for n in numbers:
        steps += [("errno:{}".format(n), 0), ("pass", 0)]
    records = run_random(fault_library, steps)
    for n, failed, after in zip(numbers, records[::2], records[1::2]):
        assert failed[:2] == ["NativeFailure", ["Error: " + error_text(n)]], n
        assert failed[3] is True and after == ["ok", None, 0, True], n


def test_negative_error_number_is_no_positive_value(fault_library):
    failed, after = run_random(fault_library, [("errno:-5", 0), ("pass", 0)])
    assert failed[:2] == ["NativeFailure", ["Error: errno: did not return a positive value"]]
    assert after[0] == "ok"


def test_device_fallback_faults_after_it_has_worked(fault_library):
    enosys = "errno:{}".format(errno.ENOSYS)
    enoent = "Error: " + os.strerror(errno.ENOENT)
    records = run_random(fault_library, [
        (enosys, 0),            # the fallback works: /dev/random waited for, /dev/urandom read
        (enosys, 1),            # then the device is gone: only /dev/urandom is opened, and fails
        (enosys, 1),
        (enosys, 0),            # back again: works without waiting for /dev/random again
        ("errno:5", 0),         # the system call is back, and fails
        ("pass", 0),            # and works
        (enosys, 0),            # and is gone again
    ])
    assert [r[0] for r in records] == ["ok", "NativeFailure", "NativeFailure", "ok", "NativeFailure", "ok", "ok"]
    assert records[1][1] == [enoent] and records[2][1] == [enoent]
    assert records[4][1] == ["Error: " + os.strerror(errno.EIO)]
    # A failing call tried the device; once /dev/random has been readable it is not waited for again.
    assert records[1][2] >= 1 and records[2][2] >= 1
    assert all(r[2] <= 1 for r in records[1:])
    assert records[4][2] == records[5][2] == 0
    assert all(r[3] for r in records)
