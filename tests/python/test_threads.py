"""Eight Python threads calling all four functions at once, every result and every error message checked."""

import base64
import collections
import random
import re
import sys
import threading
import time

import pytest

import kestrune
import rfc7748_ref as ref
from support import Octet, run_child

THREADS = 8
CALLS_PER_THREAD = 8000
TIME_LIMIT = 20.0  # seconds for the whole run; threads stop early on a slow machine

# Known answers, computed once with the reference: private keys, their public keys,
# and shared secrets between neighbours in the list.
_rng = random.Random(25519)
PRIVATE = [[_rng.randrange(256) for _ in range(32)] for _ in range(24)]
PUBLIC = [ref.x25519_base(k) for k in PRIVATE]
SHARED = [ref.x25519(PRIVATE[i], PUBLIC[(i + 1) % len(PRIVATE)]) for i in range(len(PRIVATE))]
HALVES = [tuple(base64.b64encode(bytes(k[h:h + 16])).decode() for h in (0, 16)) for k in PUBLIC]


class YieldingKey:
    """A key whose item fetches run Python code and give up the interpreter lock now and then,
    so that other threads enter the module while this call is converting its argument."""

    def __init__(self, octets, rng):
        self.octets = octets
        self.pause_at = rng.randrange(32)

    def __len__(self):
        return 32

    def __getitem__(self, i):
        if i == self.pause_at:
            time.sleep(0)
        return Octet(self.octets[i]) if i % 3 == 0 else self.octets[i]


class ReenteringKey(YieldingKey):
    """Calls the module again from inside the conversion, on the same thread."""

    def __getitem__(self, i):
        if i == self.pause_at:
            j = i % len(PRIVATE)
            if kestrune.public_from_private(PRIVATE[j]) != PUBLIC[j]:
                raise AssertionError("re-entrant call gave a wrong public key")
        return super().__getitem__(i)


class RaisingKey:
    """Raises the exception made by make() when item index is fetched."""

    def __init__(self, index, make):
        self.index, self.make, self.raised = index, make, None

    def __len__(self):
        return 32

    def __getitem__(self, i):
        if i == self.index:
            time.sleep(0)
            self.raised = self.make()
            raise self.raised
        return 0


def key_form(octets, rng):
    form = rng.randrange(6)
    if form == 0:
        return list(octets)
    if form == 1:
        return tuple(octets)
    if form == 2:
        return bytes(octets)
    if form == 3:
        return bytearray(octets)
    if form == 4:
        return YieldingKey(octets, rng)
    return ReenteringKey(octets, rng)


# Calls that must fail: (call, exception type, exact message).
FAILURES = [
    (lambda: kestrune.compute_dh([0] * 31, PUBLIC[0]), ValueError, "expected a sequence of length 32 (got 31)"),
    (lambda: kestrune.get_x_y(b""), ValueError, "expected a sequence of length 32 (got 0)"),
    (lambda: kestrune.public_from_private(None), TypeError,
     "argument 'private_key': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda: kestrune.compute_dh(PRIVATE[0], {}), TypeError,
     "argument 'public_key': 'dict' object cannot be converted to 'Sequence'"),
    (lambda: kestrune.compute_dh(PRIVATE[0], [1.0] * 32), TypeError,
     "argument 'public_key': 'float' object cannot be interpreted as an integer"),
    (lambda: kestrune.get_x_y([256] + [0] * 31), OverflowError, "out of range integral type conversion attempted"),
    (lambda: kestrune.get_x_y([2**64] * 32), OverflowError, "Python int too large to convert to C long"),
    (lambda: kestrune.compute_dh(), TypeError,
     "compute_dh() missing 2 required positional arguments: 'private_key' and 'public_key'"),
    (lambda: kestrune.get_x_y(key=PUBLIC[0]), TypeError, "get_x_y() got an unexpected keyword argument 'key'"),
    (lambda: kestrune.public_from_private(PRIVATE[0], PRIVATE[1]), TypeError,
     "public_from_private() takes 1 positional arguments but 2 were given"),
    (lambda: kestrune.compute_dh(PRIVATE[0], private_key=PRIVATE[1]), TypeError,
     "compute_dh() got multiple values for argument 'private_key'"),
]


def check_raises(call, exc_type, message):
    try:
        call()
    except BaseException as e:  # noqa: BLE001 - the type is checked exactly below
        if type(e) is not exc_type or e.args != (message,):
            return "expected {}({!r}), got {!r}".format(exc_type.__name__, message, e)
        return None
    return "expected {}({!r}), got a result".format(exc_type.__name__, message)


def check_passthrough(rng):
    """An exception raised by the caller's sequence reaches the caller as that very object."""
    kind = rng.randrange(3)
    if kind == 0:
        key = RaisingKey(rng.randrange(32), lambda: KeyError("mine"))
        try:
            kestrune.public_from_private(key)
        except KeyError as e:
            return None if e is key.raised else "KeyError replaced"
        return "KeyError lost"
    if kind == 1:
        # An exact TypeError gets the argument's name and keeps its cause.
        cause = ValueError("cause")

        def make():
            e = TypeError("bad item")
            e.__cause__ = cause
            return e

        key = RaisingKey(rng.randrange(32), make)
        try:
            kestrune.compute_dh(PRIVATE[1], key)
        except TypeError as e:
            if str(e) != "argument 'public_key': bad item" or e.__cause__ is not cause:
                return "wrapped TypeError: {!r} caused by {!r}".format(e, e.__cause__)
            return None
        return "TypeError lost"
    key = RaisingKey(rng.randrange(32), lambda: KeyboardInterrupt())
    try:
        kestrune.get_x_y(key)
    except KeyboardInterrupt as e:
        return None if e is key.raised else "KeyboardInterrupt replaced"
    return "KeyboardInterrupt lost"


def worker(seed, deadline, start, out):
    rng = random.Random(seed)
    errors, calls, privates = [], 0, []
    start.wait()
    for n in range(CALLS_PER_THREAD):
        if n % 64 == 0 and time.monotonic() > deadline:
            break
        i = rng.randrange(len(PRIVATE))
        op = rng.randrange(10)
        try:
            if op < 2:
                got = kestrune.public_from_private(key_form(PRIVATE[i], rng))
                problem = None if got == PUBLIC[i] else "public_from_private({})".format(i)
            elif op < 4:
                peer = PUBLIC[(i + 1) % len(PRIVATE)]
                got = kestrune.compute_dh(key_form(PRIVATE[i], rng), key_form(peer, rng))
                problem = None if got == SHARED[i] else "compute_dh({})".format(i)
            elif op < 5:
                got = kestrune.get_x_y(key_form(PUBLIC[i], rng))
                problem = None if got == HALVES[i] else "get_x_y({})".format(i)
            elif op < 7:
                private, public = kestrune.generate_keypair()
                privates.append(bytes(private))
                problem = None if kestrune.public_from_private(private) == public else "generate_keypair"
                calls += 1
            elif op < 9:
                problem = check_raises(*FAILURES[rng.randrange(len(FAILURES))])
            else:
                problem = check_passthrough(rng)
        except BaseException as e:  # noqa: BLE001 - every escape is a finding
            problem = "unexpected {!r}".format(e)
        calls += 1
        if problem:
            errors.append(problem)
    out[seed] = (calls, errors, privates)


@pytest.fixture
def fast_switching():
    # Switch threads as often as the interpreter allows, so calls interleave inside conversions.
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(saved)


def test_eight_threads_mixed_calls(fast_switching):
    out = {}
    start = threading.Barrier(THREADS)
    deadline = time.monotonic() + TIME_LIMIT
    threads = [threading.Thread(target=worker, args=(seed, deadline, start, out)) for seed in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(out) == list(range(THREADS))
    errors = [e for _, errs, _ in out.values() for e in errs]
    assert errors == []
    total = sum(calls for calls, _, _ in out.values())
    # A bound on work done, not a speed claim: each thread must have got well past its first calls.
    assert total >= THREADS * 500, total
    privates = [p for _, _, ps in out.values() for p in ps]
    assert len(set(privates)) == len(privates), "two generated private keys are equal"
    # A sample of the generated pairs against the reference as well.
    for p in privates[:: max(1, len(privates) // 20)]:
        assert kestrune.public_from_private(list(p)) == ref.x25519_base(p)


# The first calls of a fresh process, made by eight threads at once: the backend choice,
# the interned names and the NativeFailure class are all set up under contention.
# A controller thread switches the random source between failing and working; every
# generate_keypair is then a correct pair or NativeFailure with the exact message, and
# every NativeFailure is an instance of one class.
def test_first_calls_and_native_failures_from_eight_threads(fault_library):
    result, stderr = run_child("fresh_threads", fault_library=fault_library)
    assert result["errors"] == []
    assert len(result["counts"]) == 8
    ok = sum(c[0] for c in result["counts"])
    failed = sum(c[1] for c in result["counts"])
    assert ok + failed == 8 * 1500
    assert ok > 0 and failed > 0, result["counts"]
    assert result["classes"] <= 1  # one NativeFailure class, however many threads made the first one
    assert result["after"] is True
    # One failure report per failure, naming the thread it arose on.
    reports = re.findall(r"thread (\d+) .*: Error: Input/output error", stderr)
    assert sorted(collections.Counter(reports).items()) == sorted((str(c[2]), c[1]) for c in result["counts"] if c[1])
