#!/usr/bin/env bash
# The interval proofs (tests/interval): portable, ifma and avx2 arithmetic over exact ranges, and the planted faults they must report; prints what was proved per backend and routine. About 1 min on 2 cores from a clean build dir; the test command runs it on build/cpp, adding only the runs.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

# Usage: interval_proof.sh [BUILD]: a test build of this checkout (the test command
# passes build/cpp, whose programs its cpp-build stage has made), else build/interval,
# set up here.
if [ $# -gt 0 ]; then
    build=$1
    [ -f "$build/build.ninja" ] || { echo "$build is not a meson build directory" >&2; exit 1; }
else
    build="$ROOT/build/interval"
    options=(-Dtests=enabled -Dbenchmarks=disabled --buildtype=release -Dwerror=true)
    setup_build "$build" "${options[@]}"
fi

log "interval proofs: build ($build)"
mapfile -t targets < <(meson introspect --tests "$build" | python3 -c '
import json, os, sys
for t in json.load(sys.stdin):
    if any(s.split(":")[-1] == "interval" for s in t["suite"]):
        print(os.path.relpath(t["cmd"][0], sys.argv[1]))
' "$build")
if [ "${#targets[@]}" -eq 0 ]; then
    echo "no tests in suite interval" >&2
    exit 1
fi
ninja -C "$build" ${JOBS:+-j "$JOBS"} "${targets[@]}" >/dev/null

log "interval proofs: run (${#targets[@]} programs: each backend, then each planted fault)"
# Its own log name: in build/cpp the core suites are run beside it.
meson test -C "$build" --suite interval --no-rebuild --print-errorlogs --logbase interval

# What each run showed, from the programs' own output.
for backend in portable ifma avx2; do
    log "interval proof: $backend"
    "$build/tests/interval/interval_proof_$backend"
done
log "interval proofs: planted faults (each must be reported with its operation and limb)"
python3 - "$build" <<'PY'
import json, subprocess, sys
build = sys.argv[1]
tests = json.load(open(f"{build}/meson-info/intro-tests.json"))
for t in tests:
    if t["name"].startswith("interval_fault_"):
        out = subprocess.run(t["cmd"], capture_output=True, text=True)
        line = [l for l in out.stdout.splitlines() if "planted fault" in l]
        print(f"{t['name'][len('interval_fault_'):]:15} {line[0] if line else out.stdout.strip()}")
        if out.returncode != 0:
            sys.exit(f"{t['name']} failed")
PY
