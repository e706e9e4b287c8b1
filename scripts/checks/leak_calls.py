"""Calls every function of kestrune on its success and failure paths, checking each outcome; run under valgrind."""

import os
import sys
from pathlib import Path

# The call tables are the Python tests' own.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "python"))

import call_paths  # noqa: E402
from support import load_faults  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 50


def main():
    call_paths.count_unraisable()
    table = list(call_paths.CALLS)
    if call_paths._testcapi is not None:  # else the call-failed and resumed-failure paths are left out
        # The fault library of the Python tests, when the caller preloaded it.
        faults = load_faults() if os.environ.get("KESTRUNE_FAULTS_LIBRARY") else None
        table += call_paths.native_failure_calls(faults)
    failures = []
    for _ in range(ROUNDS):
        for name, call in table:
            found = call()
            if found is not None:
                failures.append((name, found))
    # One unprintable TypeError a round, each reported to the hook.
    if call_paths.unraisable[0] != ROUNDS:
        failures.append(("unraisable hook calls", call_paths.unraisable[0]))
    if failures:
        for f in failures[:20]:
            print("wrong outcome:", f, file=sys.stderr)
        sys.exit(1)
    print("{} rounds of {} calls: every outcome right".format(ROUNDS, len(table)))


main()
