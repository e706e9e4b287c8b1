#!/usr/bin/env bash
# Runs every test: the C++ core suites (slow ones included), the pytest suite on CPython 3.8, 3.11 and 3.13, the wheels and the safety checks.
set -euo pipefail
source "$(dirname "$0")/common.sh"

PYTHON_VERSIONS=${PYTHON_VERSIONS:-"3.8 3.11 3.13"}
# The interpreter that also runs the slow Python tests.
SLOW_PYTHON_VERSION=3.11

ensure_system_packages

log "C++ core: build"
build="$ROOT/build/cpp"
if [ -d "$build" ]; then
    meson setup --reconfigure "$build" "$ROOT" -Dtests=enabled -Dbenchmarks=enabled >/dev/null
else
    meson setup "$build" "$ROOT" -Dtests=enabled -Dbenchmarks=enabled --buildtype=release >/dev/null
fi
ninja -C "$build"

log "C++ core: tests"
meson test -C "$build" --suite core --print-errorlogs --logbase core
log "C++ core: slow tests"
meson test -C "$build" --suite slow --print-errorlogs --logbase slow
python3 "$ROOT/scripts/checks/backend_report.py" "$build/meson-logs/core.json" "$build/meson-logs/slow.json" \
    | tee "$build/meson-logs/by-backend.txt"

for v in $PYTHON_VERSIONS; do
    python=$(find_python "$v") || { echo "CPython $v not found (pyenv or python$v on PATH)" >&2; exit 1; }
    venv="$ROOT/.venv-$v"
    log "CPython $v: build and install ($python)"
    make_venv "$python" "$venv" "pytest>=7" "hypothesis>=6"
    install_kestrune "$venv"
    log "CPython $v: pytest"
    (cd "$ROOT" && "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python)
    if [ "$v" = "$SLOW_PYTHON_VERSION" ]; then
        log "CPython $v: slow pytest"
        (cd "$ROOT" && "$venv/bin/python" -m pytest -q -p no:cacheprovider -m slow tests/python)
    fi
done

# The release path on the oldest and newest interpreter (about 2.5 minutes on 2 cores):
# sdist, wheels from it, auditwheel repair (fails unless manylinux2014), twine check, each
# wheel's pytest run in a fresh venv. scripts/wheels.sh alone does every interpreter.
WHEELS_OUT="$ROOT/build/wheels" bash "$ROOT/scripts/wheels.sh" ${CI_WHEEL_VERSIONS:-3.8 3.13}
bash "$ROOT/scripts/checks/aarch64.sh" "$ROOT/.venv-$SLOW_PYTHON_VERSION"
bash "$ROOT/scripts/checks/bench_smoke.sh"
bash "$ROOT/scripts/checks/ct_valgrind.sh"
bash "$ROOT/scripts/checks/ct_trace.sh"
bash "$ROOT/scripts/checks/fuzz.sh"
bash "$ROOT/scripts/checks/sanitize_core.sh"
bash "$ROOT/scripts/checks/base_table.sh"
bash "$ROOT/scripts/checks/interval_proof.sh"
bash "$ROOT/scripts/checks/valgrind_leaks.sh" "$ROOT/.venv-3.11"
bash "$ROOT/scripts/checks/sanitize_python.sh"

# Each backend and build (real instructions or the ifma intrinsics model)
# with the checks that ran on it, gathered from the stages above.
log "checks by backend and build"
cat "$build/meson-logs/by-backend.txt" "$build/ct-logs/by-backend.txt" "$ROOT/build/ct-trace/by-backend.txt"

log "all tests passed"
