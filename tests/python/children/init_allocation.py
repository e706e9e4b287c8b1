"""Child of test_delivery: the extension's initialisation with each of its allocations failing in turn, each trial in a process forked from this one; prints every outcome."""

import _imp
import importlib.util
import json
import os
import sys

import _testcapi

import support  # noqa: F401  (what every child loads: trials start from such a child's tables)

spec = importlib.util.find_spec("kestrune")


def trial(n, only_one=True):
    """The outcome of the initialisation with allocation n failing (or every one from
    n on), in a forked process: each trial starts from this process's state, never from
    one whose free lists an earlier trial warmed (they would serve the allocation that
    this one fails). None when the trial did not finish, its exit included."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        _testcapi.set_nomemory(n, n + 1 if only_one else 0)
        try:
            _imp.create_dynamic(spec)
        except BaseException as e:
            _testcapi.remove_mem_hooks()
            outcome = [type(e).__name__, [str(a) for a in e.args]]
        else:
            _testcapi.remove_mem_hooks()
            outcome = "ok"
        os.write(write_end, json.dumps(outcome).encode())
        os.close(write_end)
        # A normal exit, not os._exit: a crash in the interpreter's finalisation after
        # a failed allocation is the trial's too.
        raise SystemExit(0)
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        return None
    try:
        return json.loads(b"".join(chunks))
    except ValueError:  # it wrote nothing
        return None


def allocation_count():
    """How many allocations a successful initialisation makes: the least n for which
    failing every allocation from n on still lets it succeed."""
    high = 64
    while trial(high, only_one=False) != "ok":
        high *= 2
        if high > 1 << 16:
            sys.exit("initialisation never succeeds")
    low = 0
    while low < high:
        middle = (low + high) // 2
        if trial(middle, only_one=False) == "ok":
            high = middle
        else:
            low = middle + 1
    return high


print(json.dumps([trial(n) for n in range(allocation_count())]))
