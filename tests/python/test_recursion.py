"""Runaway re-entry through the caller's callbacks, at raised recursion limits: RecursionError or a result, never a signal."""

import pytest

from support import run_child

LIMITS = [1000, 2500, 10000, 50000]

RECURSION = "maximum recursion depth exceeded"

# path: what the outermost call gives once the innermost one is refused. The last two
# paths catch the inner calls' TypeError, so the refusal there surfaces as a result.
PATHS = {
    "__index__": ["RecursionError", RECURSION],
    "__len__": ["RecursionError", RECURSION],
    "__getitem__": ["RecursionError", RECURSION],
    # The refused str() goes to the unraisable hook, as any failing str() of a keyword name does
    # (at that depth the hook itself may be refused too).
    "keyword name's __str__": ["TypeError", "get_x_y() got an unexpected keyword argument 'nope'"],
    "type's __qualname__": ["TypeError", "argument 'public_key': 'Unnamed' object cannot be converted to 'Sequence'"],
}


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("path", list(PATHS))
def test_runaway_reentry_ends_in_an_exception(path, limit):
    # run_child fails on a signal (a negative exit status), with the child's stderr.
    found, _ = run_child("runaway_reentry", path, limit)
    kind, text = found["outcome"]
    want_kind, want_text = PATHS[path]
    assert kind == want_kind, found
    if kind == "RecursionError":
        assert text.startswith(RECURSION), text
        if limit >= 10000:
            # Only the module's own guard stands before the C stack runs out here; it words
            # its refusal as CPython words its own, with the place where it arose.
            assert text == RECURSION + " while converting a key argument"
    else:
        assert text == want_text
