#!/usr/bin/env bash
# mypy --strict against the installed stubs: correct uses pass, every marked wrong use is flagged.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

venv=${1:?usage: typing.sh <venv with kestrune installed>}
"$venv/bin/python" -m pip install -q --disable-pip-version-check mypy
cd "$ROOT/typing"
log "mypy --strict: correct uses"
"$venv/bin/python" -m mypy --strict --no-incremental uses_correctly.py

log "mypy --strict: wrong uses"
set +e
out=$("$venv/bin/python" -m mypy --strict --no-incremental uses_wrongly.py)
set -e
expected=$(grep -n '# E:' uses_wrongly.py | cut -d: -f1 | sort -n | tr '\n' ' ')
flagged=$(printf '%s\n' "$out" | sed -n 's/^uses_wrongly\.py:\([0-9]*\): error:.*/\1/p' | sort -n -u | tr '\n' ' ')
if [ "$expected" != "$flagged" ]; then
    printf '%s\n' "$out"
    echo "lines expected to be flagged: $expected" >&2
    echo "lines mypy flagged:           $flagged" >&2
    exit 1
fi
echo "every wrong use flagged (lines $flagged)"
