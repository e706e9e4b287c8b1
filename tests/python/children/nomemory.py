"""Child of test_leaks: fails allocation n of a call for n = 0, 1, 2, ... and prints every outcome and that of the call after it."""

# For each call, the sweep goes on until 100 calls in a row give the right outcome. The
# arguments are built before the hook is set and the call is a lambda of one argument, so
# the allocations counted are the call's own and those of Python code it runs.
import json
import sys

import _testcapi

import kestrune  # noqa: F401 - the calls name it
import rfc7748_ref as ref
from support import Seq, child_args

K = list(range(1, 33))
P = ref.x25519_base(K)
Q = ref.x25519_base([5] * 32)


def raising(error):
    """A maker for Seq that raises the ready-made error, so that the sweep's allocations are not its own."""
    return lambda: error.with_traceback(None)


unraisable = []
sys.unraisablehook = lambda u: unraisable.append(u.exc_type.__name__)

# Makes the NativeFailure class now: its creation is not what this sweep is about.
try:
    kestrune.public_from_private(Seq(K, 0, raising(KeyError(0))))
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


(cases,) = child_args()
report = {}
for name, (setup, source) in cases.items():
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
