#!/usr/bin/env bash
# Runs bench/compare.py --quick and bench/boundary.py for one round so both scripts keep working; it checks results, never speed.
# Usage: bench_smoke.sh [venv with kestrune installed]; without one, kestrune is built into a new
# venv of CPython 3.11. Run time: about 5 s for the comparison (bounded to 120 s), plus a pip
# install of pynacl and cryptography.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
venv=${1:-}
if [ -n "$venv" ]; then
    "$venv/bin/python" -c 'import kestrune' || { echo "kestrune does not import in $venv" >&2; exit 1; }
    pip_in "$venv" install -q --disable-pip-version-check pynacl cryptography
else
    python=$(find_python 3.11) || { echo "CPython 3.11 not found (pyenv or python3.11 on PATH)" >&2; exit 1; }
    venv="$work/venv"
    make_venv "$python" "$venv" pynacl cryptography
    install_kestrune "$venv"
fi
log "benchmark smoke run: bench/compare.py --quick ($venv)"

# compare.py exits non-zero when a candidate disagrees with the RFC 7748 vector.
timeout 120 "$venv/bin/python" "$ROOT/bench/compare.py" --quick --json "$work/results.json" | tee "$work/table.md"

# The table and the JSON must hold one row per candidate, each with a positive time.
"$venv/bin/python" - "$work/results.json" "$work/table.md" <<'PY'
import json, sys

data = json.load(open(sys.argv[1], encoding="utf-8"))
table = open(sys.argv[2], encoding="utf-8").read()
rows = data["results"]
ops = {r["operation"] for r in rows}
want = {"compute_dh", "public_from_private", "generate_keypair", "get_x_y"}
assert ops == want, f"operations in the JSON: {sorted(ops)}"
libs = {r["library"] for r in rows}
assert {"kestrune", "PyNaCl", "cryptography"} <= libs, f"libraries in the JSON: {sorted(libs)}"
for r in rows:
    assert r["us_per_call_median"] > 0 and len(r["samples_us"]) == data["settings"]["rounds"], r
    assert f"| {r['operation']} | {r['candidate']} |" in table, f"row missing from the table: {r['candidate']}"
print(f"bench smoke: {len(rows)} rows in the table and the JSON")
PY

# The boundary's timing script, on the installed module, one short round: it must still run.
timeout 60 "$venv/bin/python" "$ROOT/bench/boundary.py" --rounds 1 --batch-ms 1
