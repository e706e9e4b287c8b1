"""Memory stays flat over a million mixed calls, any single allocation of a call may fail, the random source recovers."""

import base64
import errno
import os
import signal

import pytest

import rfc7748_ref as ref
from support import run_child, run_python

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

def check_flat(samples):
    blocks = [b for b, _ in samples]
    rss = [r for _, r in samples]
    assert max(blocks) - blocks[0] <= BLOCK_BOUND, blocks
    assert max(rss) - rss[0] <= RSS_BOUND, rss


@pytest.mark.slow
@needs_testcapi
def test_a_million_mixed_calls_keep_memory_flat():
    result, _ = run_child("flat_memory", "calls", 40000, 1_000_000, timeout=300)
    assert result["errors"] == []
    assert result["calls"] >= 1_000_000
    check_flat(result["samples"])


# NativeFailure on its three roads: a failing random source, a NativeFailure fetched from
# the caller's code and resumed, and the call-failed path.
@pytest.mark.slow
@needs_testcapi
def test_native_failures_keep_memory_flat(fault_library):
    result, _ = run_child("flat_memory", "native", 5000, 150_000, fault_library=fault_library, timeout=300)
    assert result["errors"] == []
    check_flat(result["samples"])


# ---------------------------------------------------------------------------
# One failing allocation at a time.

API_FAILED = ["NativeFailure", ["Python API call failed"], []]


def run_nomemory(cases):
    # Each case is (setup, call), both source text the child evaluates.
    return run_child("nomemory", cases)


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
        "KeyError passed through": ("[Seq(K, 7, raising(KeyError('k')))]", "lambda a: kestrune.public_from_private(a[0])"),
        "TypeError rewritten": ("[K, Seq(Q, 3, raising(TypeError('bad')))]", "lambda a: kestrune.compute_dh(a[0], a[1])"),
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

def run_random(fault_library, steps):
    """Each step's record as [outcome, error arguments or None, device files opened, other functions right]."""
    records, _ = run_child("random_source", steps, fault_library=fault_library)
    return [[r["error"][0] if "error" in r else ("ok" if r["keys_consistent"] else "wrong"),
             r["error"][2] if "error" in r else None, r["device_opens"], r["others_work"]] for r in records]


def error_text(number):
    """The text the module gives for an error number: the C library's, or the fallback for unknown ones."""
    text = os.strerror(number)
    return "OS Error: {}".format(number) if text.startswith("Unknown error") else text


# EINTR is retried; ENOSYS and EPERM switch to the device files.
SPECIAL = {errno.EINTR, errno.ENOSYS, errno.EPERM}


def test_every_error_number_gives_its_text_and_the_next_call_works(fault_library):
    # The system call reports errors as -1 to -4095; the C library turns those into -1 and
    # errno, and hands anything lower on as the result: a negative count, no error number.
    numbers = [n for n in range(1, 140) if n not in SPECIAL] + [4095, 4096, 2**31 - 1]
    steps = []
    for n in numbers:
        steps += [("errno:{}".format(n), 0), ("pass", 0)]
    records = run_random(fault_library, steps)
    for n, failed, after in zip(numbers, records[::2], records[1::2]):
        text = error_text(n) if n <= 4095 else "unexpected situation"
        assert failed[:2] == ["NativeFailure", ["Error: " + text]], n
        assert failed[3] is True and after == ["ok", None, 0, True], n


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
