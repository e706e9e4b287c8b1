#!/usr/bin/env bash
# Runs every test: the C++ core suites (slow ones included), the pytest suite on CPython 3.8, 3.11, 3.13, 3.14 and 3.15, the sdist's plain install on every supported CPython, the wheels and the safety checks; independent stages side by side, each timed, a summary at the end.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$ROOT/scripts/stages.sh"

# The interpreters the pytest suite runs on: the oldest and the newest through their
# wheels (scripts/wheels.sh), the others from this checkout.
PYTHON_VERSIONS=${PYTHON_VERSIONS:-"3.8 3.11 3.13 3.14 3.15"}
# Every interpreter kestrune supports: `pip install <sdist>` must work on each.
SUPPORTED_VERSIONS="3.8 3.9 3.10 3.11 3.12 3.13 3.14 3.15"
# The interpreter whose checkout venv also runs the slow Python tests, the benchmark
# smoke run and the valgrind check.
MAIN_PYTHON_VERSION=${MAIN_PYTHON_VERSION:-3.11}

read -r -a versions <<<"$PYTHON_VERSIONS"
sorted=$(printf '%s\n' "${versions[@]}" | sort -V -u)
wheel_versions=${CI_WHEEL_VERSIONS:-"$(head -n1 <<<"$sorted") $(tail -n1 <<<"$sorted")"}
wheel_versions=$(printf '%s\n' $wheel_versions | sort -V -u | tr '\n' ' ')
main=$MAIN_PYTHON_VERSION
if ! grep -qx "$main" <<<"$sorted"; then
    main=$(head -n1 <<<"$sorted")
    echo "MAIN_PYTHON_VERSION $MAIN_PYTHON_VERSION is not among PYTHON_VERSIONS ($PYTHON_VERSIONS):" \
        "the slow Python tests, the benchmark smoke run and the valgrind check run on $main"
fi
checkout_versions=$( (printf '%s\n' "${versions[@]}" | grep -vxF -f <(printf '%s\n' $wheel_versions) || true; echo "$main") \
    | sort -V -u | tr '\n' ' ')
all_versions=$(printf '%s\n' $SUPPORTED_VERSIONS "${versions[@]}" | sort -V -u | tr '\n' ' ')

cpp="$ROOT/build/cpp"
sdist_dir="$ROOT/build/sdist"

# Stage bodies. An interpreter that could not be had makes its stages NOT TESTED.
interpreter() {
    local v=$1 python status=0
    python=$(obtain_python "$v" 2>"$STAGE_LOGS/python-$v.err") || status=$?
    cat "$STAGE_LOGS/python-$v.err"
    if [ "$status" -ne 0 ]; then
        [ "$status" -eq 77 ] && echo "NOT TESTED: CPython $v could not be obtained: $(tail -n1 "$STAGE_LOGS/python-$v.err")"
        return "$status"
    fi
    "$python" -c 'import platform, sys; print(platform.python_version(), sys.executable)' | tee "$STAGE_LOGS/python-$v.found"
}
cpp_build() {
    setup_build "$cpp" $CPP_BUILD_OPTIONS
    ninja -C "$cpp"
}
core_suite() {
    meson test -C "$cpp" --no-rebuild --suite "$1" --print-errorlogs --logbase "$1"
}
backend_table() {
    python3 "$ROOT/scripts/checks/backend_report.py" "$cpp/meson-logs/core.json" "$cpp/meson-logs/slow.json" \
        | tee "$cpp/meson-logs/by-backend.txt"
}
make_sdist() {
    local python
    python=$(find_python 3.11 || find_python 3.12 || find_python 3.13 || command -v python3)
    make_venv "$python" "$ROOT/build/sdist-tools" build
    rm -rf "$sdist_dir"
    "$ROOT/build/sdist-tools/bin/python" -m build --sdist --outdir "$sdist_dir" "$ROOT"
}
sdist_file() { ls "$sdist_dir"/kestrune-*.tar.gz; }
sdist_install() { bash "$ROOT/scripts/checks/sdist_install.sh" "$(sdist_file)" "$1"; }
pytest_checkout() {
    local v=$1 python venv="$ROOT/.venv-$1"
    python=$(find_python "$v") || { echo "NOT TESTED: CPython $v could not be obtained"; return 77; }
    log "CPython $v: build and install from the checkout ($python)"
    make_venv "$python" "$venv" "pytest>=7" "hypothesis>=6"
    install_kestrune "$venv"
    log "CPython $v: pytest"
    # shellcheck disable=SC2046
    (cd "$ROOT" && env $(python_build_env "$venv/bin/python") "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python)
}
pytest_slow() {
    local v=$1 venv="$ROOT/.venv-$1"
    [ -x "$venv/bin/python" ] || { echo "NOT TESTED: CPython $v could not be obtained"; return 77; }
    # shellcheck disable=SC2046
    (cd "$ROOT" && env $(python_build_env "$venv/bin/python") "$venv/bin/python" -m pytest -q -p no:cacheprovider -m slow tests/python)
}
main_venv_check() {
    local v=$1 script=$2
    [ -x "$ROOT/.venv-$v/bin/python" ] || { echo "NOT TESTED: CPython $v could not be obtained"; return 77; }
    bash "$ROOT/scripts/checks/$script" "$ROOT/.venv-$v"
}
wheels() {
    local v found=()
    for v in $wheel_versions; do
        if find_python "$v" >/dev/null; then found+=("$v"); else echo "CPython $v could not be obtained: no wheel for it"; fi
    done
    [ ${#found[@]} -gt 0 ] || { echo "NOT TESTED: none of CPython $wheel_versions could be obtained"; return 77; }
    # A missing one is reported NOT TESTED by its python-VERSION stage.
    SDIST=$(sdist_file) WHEELS_OUT="$ROOT/build/wheels" bash "$ROOT/scripts/wheels.sh" "${found[@]}"
}

# The stages: name, the stages it follows ("-" for none), the command. They start in
# this order as slots free up: the longest chains first, so that they do not end the
# run alone. The longest is pytest on the main interpreter, then the aarch64 stage
# (over 10 minutes, most of it pytest under qemu): listed next, it takes the first
# slot that frees after that pytest.
for v in $all_versions; do
    stage "python-$v" - interpreter "$v"
done
for v in $checkout_versions; do
    stage "pytest-$v"      "python-$v"       pytest_checkout "$v"
done
stage aarch64              "pytest-$main"    main_venv_check "$main" aarch64.sh
stage sanitize-core        -                 bash "$ROOT/scripts/checks/sanitize_core.sh"
stage cpp-build            -                 cpp_build
stage sdist                -                 make_sdist
stage wheels               "sdist,$(printf 'python-%s,' $wheel_versions)" wheels
stage sanitize-python      -                 bash "$ROOT/scripts/checks/sanitize_python.sh"
# Fuzzing takes its minutes of wall time whatever share of a core it gets (a field
# target short of its mark of executions goes on until it has it): started before
# the builds of the sdist installs, it runs beside them rather than last and alone.
stage fuzz                 -                 bash "$ROOT/scripts/checks/fuzz.sh"
stage core-slow            cpp-build         core_suite slow
stage pytest-slow-$main    "pytest-$main"    pytest_slow "$main"
stage valgrind-leaks       "pytest-$main"    main_venv_check "$main" valgrind_leaks.sh
stage bench-smoke          "pytest-slow-$main" main_venv_check "$main" bench_smoke.sh
stage core                 cpp-build         core_suite core
stage backend-table        core,core-slow    backend_table
stage ct-valgrind          cpp-build         bash "$ROOT/scripts/checks/ct_valgrind.sh"
stage ct-trace             cpp-build         bash "$ROOT/scripts/checks/ct_trace.sh"
for v in $SUPPORTED_VERSIONS; do
    stage "sdist-$v"       "sdist,python-$v" sdist_install "$v"
done
stage base-table           -                 bash "$ROOT/scripts/checks/base_table.sh"
stage include-order        -                 python3 "$ROOT/scripts/checks/include_order.py"
stage interval-proof       cpp-build         bash "$ROOT/scripts/checks/interval_proof.sh" "$cpp"

ensure_system_packages
started=$(date +%s)
set +e
run_stages
status=$?
set -e

# Each backend and build (real instructions or the ifma intrinsics model) with the
# checks that ran on it, gathered from the stages above.
log "checks by backend and build"
for f in "$cpp/meson-logs/by-backend.txt" "$cpp/ct-logs/by-backend.txt" "$ROOT/build/ct-trace/by-backend.txt"; do
    if [ -f "$f" ]; then cat "$f"; else echo "(missing: $f)"; fi
done

log "summary ($(( $(date +%s) - started )) s in all, $(nproc) cores, at most $STAGE_JOBS stages at once)"
print_summary

# Per interpreter: where its pytest run came from, and the user's sdist install.
result_of() { echo "${STAGE_RESULT[$1]:-?}"; }
printf '\n%-8s %-10s %-10s %-11s %-13s  %s\n' CPython obtained pytest "pytest of" "sdist install" interpreter
printf '%-8s %-10s %-10s %-11s %-13s  %s\n' -------- ---------- ---------- ----------- ------------- -----------
not_tested=()
for v in $all_versions; do
    found=$(result_of "python-$v")
    where="-" pytest="-" sdist="-"
    if grep -qwF -- "$v" <<<"$wheel_versions"; then where="the wheel"; pytest=$(result_of wheels); fi
    if grep -qwF -- "$v" <<<"$checkout_versions"; then where="checkout"; pytest=$(result_of "pytest-$v"); fi
    if grep -qwF -- "$v" <<<"$SUPPORTED_VERSIONS"; then sdist=$(result_of "sdist-$v"); fi
    if [ "$found" = "NOT TESTED" ]; then
        not_tested+=("CPython $v: ${STAGE_NOTE[python-$v]}")
        [ "$where" = - ] || pytest="NOT TESTED"
        [ "$sdist" = - ] || sdist="NOT TESTED"
    fi
    printf '%-8s %-10s %-10s %-11s %-13s  %s\n' "$v" "$found" "$pytest" "$where" "$sdist" \
        "$(cat "$STAGE_LOGS/python-$v.found" 2>/dev/null || echo "${STAGE_NOTE[python-$v]:-}")"
done
for name in "${STAGE_NAMES[@]}"; do
    if [ "${STAGE_RESULT[$name]}" = "NOT TESTED" ] && [[ $name != python-* ]]; then
        not_tested+=("$name: ${STAGE_NOTE[$name]}")
    fi
done

if [ "${#not_tested[@]}" -gt 0 ]; then
    echo
    printf '!! NOT TESTED: %s\n' "${not_tested[@]}"
    echo "!! (see each stage's log in $STAGE_LOGS)"
fi
failed=()
for name in "${STAGE_NAMES[@]}"; do
    case ${STAGE_RESULT[$name]} in FAIL|"NOT RUN") failed+=("$name") ;; esac
done
if [ "$status" -ne 0 ] || [ "${#failed[@]}" -gt 0 ]; then
    log "FAILED: ${failed[*]}"
    exit 1
fi
if [ -n "${STAGE_ONLY:-}" ]; then
    log "the stages matching STAGE_ONLY=$STAGE_ONLY passed; the others were SKIPPED"
    exit 0
fi
log "all tests passed${not_tested:+, but for what is NOT TESTED above}"
