#!/usr/bin/env bash
# Every function's success and failure paths under valgrind memcheck: no definite leak or memory error in kestrune.
#
# Fails on a definite leak or a memory error that kestrune's code is part of,
# or on any invalid access at all. Usage: valgrind_leaks.sh [venv with kestrune
# installed]; without one, kestrune is built into a new venv of CPython 3.11.
# About a minute on 2 cores.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

ROUNDS=${VALGRIND_ROUNDS:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

venv=${1:-}
if [ -n "$venv" ]; then
    "$venv/bin/python" -c 'import kestrune' || { echo "kestrune does not import in $venv" >&2; exit 1; }
else
    python=$(find_python 3.11 || command -v python3)
    venv="$work/venv"
    log "valgrind: build and install into $venv"
    make_venv "$python" "$venv"
    install_kestrune "$venv"
fi
extension=$("$venv/bin/python" -c 'import kestrune; print(kestrune.__file__)')

# The fault library of the Python tests, so the random source's failure path runs too. Its
# seccomp filter raises SIGSYS, which valgrind cannot hand to its guest: under valgrind the
# library interposes the C library's syscall and getrandom instead.
cc=$(command -v cc || command -v gcc)
"$cc" -shared -fPIC -O1 -o "$work/faults.so" "$ROOT/tests/python/native/faults.c" -ldl

log "valgrind: $ROUNDS rounds of every call ($extension)"
set +e
# PYTHONMALLOC=malloc: every object is its own malloc block, so valgrind sees each one.
PYTHONMALLOC=malloc LD_PRELOAD="$work/faults.so" KESTRUNE_FAULTS_LIBRARY="$work/faults.so" KESTRUNE_FAULTS_BY=interposer \
    valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=1 --num-callers=50 --log-file="$work/valgrind.log" \
    "$venv/bin/python" "$ROOT/scripts/checks/leak_calls.py" "$ROUNDS" >"$work/stdout" 2>"$work/stderr"
status=$?
set -e
cat "$work/stdout"
# Exit status 1 alone is no verdict: CPython itself has definite leaks and
# uninitialised-value reports of its own. The log decides.
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    tail -n 40 "$work/stderr" "$work/valgrind.log"
    echo "the run under valgrind ended with status $status" >&2
    exit 1
fi
if ! grep -q "every outcome right" "$work/stdout"; then
    grep -v '^kestrune: \|^  \|^Traceback\|^MemoryError\|NativeFailure' "$work/stderr" | tail -n 40
    echo "a call under valgrind gave a wrong outcome" >&2
    exit 1
fi

"$venv/bin/python" - "$work/valgrind.log" "$(basename "$extension")" <<'PY'
"""Reads valgrind's log: a record counts against kestrune when its stack passes through the extension."""
import re
import sys

log_path, extension = sys.argv[1], sys.argv[2]
ours = re.compile(r"kestrune::|PyInit_kestrune|" + re.escape(extension))
# Invalid accesses and frees are never CPython's own noise, wherever they are seen.
always = re.compile(r"Invalid (read|write|free)|Mismatched free|Source and destination overlap|"
                    r"Syscall param .* points to unaddressable|Process terminating with default action")

records, current = [], []
for line in open(log_path, encoding="utf-8", errors="replace"):
    m = re.match(r"==\d+== ?(.*)", line.rstrip("\n"))
    if not m:
        continue
    text = m.group(1)
    if text.strip():
        current.append(text)
    elif current:
        records.append(current)
        current = []
if current:
    records.append(current)

bad, lost_by_design = [], 0
for record in records:
    head, body = record[0], "\n".join(record)
    if always.search(head):
        bad.append(body)
        continue
    leak = re.search(r"([\d,]+) bytes in ([\d,]+) blocks are definitely lost", head)
    if leak and ours.search(body):
        blocks = int(leak.group(2).replace(",", ""))
        # The four method records that initialisation hands to the interpreter are never
        # freed by design; once CPython's exit has freed the function objects that pointed
        # at them, valgrind finds them lost. Nothing else allocated there may be.
        if "PyInit_kestrune" in body and blocks <= 4:
            lost_by_design += blocks
            continue
        bad.append(body)
    elif not leak and ("uninitialised" in head or "Invalid" in head) and ours.search(body):
        bad.append(body)

summary = [line for record in records for line in record if "ERROR SUMMARY" in line or "definitely lost:" in line]
print("\n".join(summary))
print("method records of the initialisation, kept for the life of the process: {} blocks".format(lost_by_design))
if bad:
    print("\n\n".join(bad))
    print("valgrind: {} record(s) against kestrune".format(len(bad)), file=sys.stderr)
    sys.exit(1)
print("valgrind: no definite leak and no memory error in kestrune's code")
PY
