"""Calls every function of kestrune on its success and failure paths, checking each outcome; run under valgrind."""

import base64
import ctypes
import os
import sys

import kestrune

try:
    import _testcapi
except ImportError:  # then the call-failed and resumed-failure paths are left out
    _testcapi = None

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 50
# The getrandom interposer of the Python tests, when the caller preloaded it.
FAULTS = os.environ.get("KESTRUNE_FAULTS_LIBRARY")

# RFC 7748 section 6.1.
ALICE = list(bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))
ALICE_PUBLIC = list(bytes.fromhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"))
BOB_PUBLIC = list(bytes.fromhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"))
SHARED = list(bytes.fromhex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"))
HALVES = (base64.b64encode(bytes(ALICE_PUBLIC[:16])).decode(), base64.b64encode(bytes(ALICE_PUBLIC[16:])).decode())


class Octet:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Seq:
    """32 items through Python code; raises make() at index fail_at."""

    def __init__(self, values, fail_at=None, make=None):
        self.values, self.fail_at, self.make = values, fail_at, make

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        if i == self.fail_at:
            raise self.make()
        if i == 5:
            # Re-entry: a whole call inside the conversion of this one.
            if kestrune.get_x_y(ALICE_PUBLIC) != HALVES:
                raise AssertionError("inner call")
        return Octet(self.values[i])


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def caused():
    e = TypeError("bad")
    e.__cause__ = KeyError("cause")
    return e


unraisable = [0]


def hook(_):
    unraisable[0] += 1


sys.unraisablehook = hook
failures = []


def expect(call, exc_type=None, message=None, result=None):
    try:
        got = call()
    except BaseException as e:  # noqa: BLE001 - checked exactly below
        if exc_type is None or type(e) is not exc_type or (message is not None and e.args != (message,)):
            failures.append((call, repr(e)))
        return e
    if exc_type is not None or (result is not None and got != result):
        failures.append((call, "result " + repr(got)))
    return None


CALLS = [
    lambda: expect(lambda: kestrune.compute_dh(ALICE, BOB_PUBLIC), result=SHARED),
    lambda: expect(lambda: kestrune.compute_dh(public_key=tuple(BOB_PUBLIC), private_key=bytes(ALICE)), result=SHARED),
    lambda: expect(lambda: kestrune.public_from_private(Seq(ALICE)), result=ALICE_PUBLIC),
    lambda: expect(lambda: kestrune.get_x_y(bytearray(ALICE_PUBLIC)), result=HALVES),
    lambda: expect(lambda: kestrune.public_from_private(kestrune.generate_keypair()[0])),
    lambda: expect(lambda: kestrune.compute_dh(ALICE), TypeError,
                   "compute_dh() missing 1 required positional argument: 'public_key'"),
    lambda: expect(lambda: kestrune.get_x_y(ALICE, ALICE), TypeError,
                   "get_x_y() takes 1 positional arguments but 2 were given"),
    lambda: expect(lambda: kestrune.get_x_y(**{"k\udc80": 1}), TypeError,
                   "get_x_y() got an unexpected keyword argument 'k\ufffd\ufffd\ufffd'"),
    lambda: expect(lambda: kestrune.compute_dh(ALICE, private_key=ALICE), TypeError,
                   "compute_dh() got multiple values for argument 'private_key'"),
    lambda: expect(lambda: kestrune.generate_keypair(1), TypeError),
    lambda: expect(lambda: kestrune.public_from_private(None), TypeError,
                   "argument 'private_key': 'NoneType' object cannot be converted to 'Sequence'"),
    lambda: expect(lambda: kestrune.compute_dh(ALICE, BOB_PUBLIC[:31]), ValueError,
                   "expected a sequence of length 32 (got 31)"),
    lambda: expect(lambda: kestrune.get_x_y([256] * 32), OverflowError, "out of range integral type conversion attempted"),
    lambda: expect(lambda: kestrune.get_x_y([2**64] * 32), OverflowError, "Python int too large to convert to C long"),
    lambda: expect(lambda: kestrune.compute_dh(ALICE, [0.5] * 32), TypeError,
                   "argument 'public_key': 'float' object cannot be interpreted as an integer"),
    lambda: expect(lambda: kestrune.public_from_private(Seq(ALICE, 9, lambda: KeyError(9))), KeyError),
    lambda: expect(lambda: kestrune.compute_dh(ALICE, Seq(BOB_PUBLIC, 30, caused)), TypeError,
                   "argument 'public_key': bad"),
    lambda: expect(lambda: kestrune.get_x_y(Seq(ALICE_PUBLIC, 2, lambda: TypeError(Unprintable()))), TypeError,
                   "argument 'public_key': <unprintable TypeError object>"),
    lambda: expect(lambda: kestrune.get_x_y(Seq(ALICE_PUBLIC, 31, KeyboardInterrupt)), KeyboardInterrupt),
]


def call_failed():
    """The call-failed path: the result list's allocation fails; gives the NativeFailure."""
    _testcapi.set_nomemory(0, 1)
    try:
        kestrune.public_from_private(ALICE)
    except BaseException as e:  # noqa: BLE001
        _testcapi.remove_mem_hooks()
        if e.args != ("Python API call failed",):
            failures.append(("call failed", repr(e)))
        return e
    _testcapi.remove_mem_hooks()
    failures.append(("call failed", "no failure"))
    return None


def native_paths(native_failure):
    # A NativeFailure raised by the caller's code is resumed as a new one.
    expect(lambda: kestrune.public_from_private(Seq(ALICE, 4, lambda: native_failure.with_traceback(None))),
           type(native_failure), str(native_failure))
    if FAULTS:
        faults = ctypes.CDLL(FAULTS)
        faults.kestrune_faults_set(b"errno:5", 0)
        expect(kestrune.generate_keypair, type(native_failure), "Error: Input/output error")
        faults.kestrune_faults_set(b"pass", 0)


def main():
    native_failure = call_failed() if _testcapi is not None else None
    for _ in range(ROUNDS):
        for call in CALLS:
            call()
        if native_failure is not None:
            call_failed()
            native_paths(native_failure)
    if unraisable[0] != ROUNDS:
        failures.append(("unraisable hook calls", unraisable[0]))
    if failures:
        for f in failures[:20]:
            print("wrong outcome:", f, file=sys.stderr)
        sys.exit(1)
    print("{} rounds of {} calls: every outcome right".format(ROUNDS, len(CALLS) + 3))


main()
