#!/usr/bin/env bash
# Constant time under valgrind memcheck: no branch or address depends on a private key, in any backend this machine runs, in either field inversion and in the ifma backend built over the intrinsics model; planted leaks must be reported. About 30 s after the build.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

build="$ROOT/build/cpp"
[ -f "$build/build.ninja" ] || setup_build "$build" $CPP_BUILD_OPTIONS
ninja -C "$build" tests/ct/ct_check tests/ct/ct_check_ifma_model >/dev/null
ct="$build/tests/ct/ct_check"
ct_model="$build/tests/ct/ct_check_ifma_model"
logs="$build/ct-logs"
mkdir -p "$logs"
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes)

log "constant time: variable-latency instructions"
# Memcheck cannot see timing that depends on operand values; on x86-64 the one
# such integer instruction a compiler emits is division. None belongs in the
# X25519 code, secret or public, and this scan also covers code that valgrind
# cannot run.
divs=$(objdump -d --no-show-raw-insn "$build/src/x25519/libkestrune_x25519.a" | grep -E '\s(i?div[bwlq]?|v?(div|sqrt)[sp][sd])\s' || true)
if [ -n "$divs" ]; then
    printf '%s\n' "$divs"
    echo "the X25519 library contains division instructions (variable latency)" >&2
    exit 1
fi
echo "no division instructions in the X25519 library"

log "constant time: backends under valgrind"
# Valgrind answers CPUID with a CPU of its own, so backends this machine runs
# may look unsupported under it. Probe each one: valgrind stops with SIGILL on
# an instruction it cannot translate.
mapfile -t native < <("$ct" --list-supported)
mapfile -t seen < <(valgrind -q "$ct" --list-supported)
also=()
not_checked=()
for name in "${native[@]}"; do
    if printf '%s\n' "${seen[@]}" | grep -qx "$name"; then
        continue
    fi
    # Through an inner shell, which exits normally when valgrind dies of
    # SIGILL, so that only the log tells of it.
    if bash -c '"$@"; exit $?' probe valgrind "$ct" --probe "$name" >"$logs/probe-$name.log" 2>&1; then
        also+=("$name")
    else
        echo "NOT CHECKED: backend $name runs on this machine but not under $(valgrind --version)"
        grep -m2 -E 'unhandled instruction bytes|^==[0-9]*== +at ' "$logs/probe-$name.log" \
            | sed -e 's/^==[0-9]*== *//' -e 's/^/       valgrind: /' || true
        if grep -q 'unhandled instruction bytes: 0x62 ' "$logs/probe-$name.log"; then
            echo "       (0x62 opens an EVEX-encoded, i.e. AVX-512, instruction)"
        fi
        not_checked+=("$name")
    fi
done

log "constant time: memcheck with private keys marked undefined"
set +e
"${memcheck[@]}" "$ct" "${also[@]}" >"$logs/check.log" 2>&1
rc=$?
set -e
if [ "$rc" -ne 0 ] || grep -qE 'depends on uninitialised|Use of uninitialised value' "$logs/check.log"; then
    cat "$logs/check.log"
    echo "memcheck found secret-dependent branches or addresses, or a result was wrong (exit $rc); log: $logs/check.log" >&2
    exit 1
fi
grep -E '^ct_check: |ERROR SUMMARY' "$logs/check.log" | sed 's/^==[0-9]*== //'
# Backends this machine's CPU cannot run at all are checked only where one can.
while read -r name; do
    if ! printf '%s\n' "${native[@]}" | grep -qx "$name"; then
        echo "NOT CHECKED: backend $name: this machine's CPU lacks the features it needs"
        not_checked+=("$name")
    fi
done < <(sed -n 's/^ct_check: skipped backend \([^:]*\):.*/\1/p' "$logs/check.log")

log "constant time: memcheck on the IFMA backend built over the intrinsics model"
# The same IFMA sources, compiled against plain-C++ models of their intrinsics
# (tests/ifma_model): valgrind runs them on any CPU, so the IFMA algorithm's
# branches and addresses are checked here even where the real instructions
# cannot be. The other backends in this program are the objects checked above.
set +e
"${memcheck[@]}" "$ct_model" >"$logs/check-ifma-model.log" 2>&1
rc=$?
set -e
if [ "$rc" -ne 0 ] || grep -qE 'depends on uninitialised|Use of uninitialised value' "$logs/check-ifma-model.log" \
    || ! grep -q '^ct_check: checked backend ifma_model:' "$logs/check-ifma-model.log"; then
    cat "$logs/check-ifma-model.log"
    echo "memcheck on the model build found secret-dependent branches or addresses, a wrong result, or did not check the model (exit $rc); log: $logs/check-ifma-model.log" >&2
    exit 1
fi
grep -E '^ct_check: checked backend ifma_model|ERROR SUMMARY' "$logs/check-ifma-model.log" | sed 's/^==[0-9]*== //'

log "constant time: the check catches planted leaks"
# program, kind, the report it must produce, the function that report must name.
planted=(
    "$ct|branch|Conditional jump or move depends on uninitialised value(s)|branching_swap"
    "$ct|index|Use of uninitialised value of size 8|indexing_swap"
    "$ct|invert-branch|Conditional jump or move depends on uninitialised value(s)|leaky_branch_invert"
    "$ct|avx2_branch|Conditional jump or move depends on uninitialised value(s)|avx2_branching_swap"
    "$ct|avx2_base_index|Use of uninitialised value of size 8|avx2_indexed_lookup"
    "$ct_model|ifma_branch|Conditional jump or move depends on uninitialised value(s)|branching_lane_swap"
    "$ct_model|ifma_index|Use of uninitialised value of size 8|indexing_lane_swap"
)
for entry in "${planted[@]}"; do
    IFS='|' read -r program kind report where <<<"$entry"
    if [[ "$kind" == avx2_* ]] && ! printf '%s\n' "${native[@]}" | grep -qx avx2; then
        echo "NOT CHECKED: planted $kind leak: this machine's CPU lacks AVX2"
        continue
    fi
    set +e
    "${memcheck[@]}" "$program" --leaky "$kind" >"$logs/leaky-$kind.log" 2>&1
    rc=$?
    set -e
    if [ "$rc" -ne 1 ] || ! grep -qF "$report" "$logs/leaky-$kind.log" \
        || ! grep -A1 -F "$report" "$logs/leaky-$kind.log" | grep -qF "$where" \
        || ! grep -qF 'Uninitialised value was created by a client request' "$logs/leaky-$kind.log"; then
        cat "$logs/leaky-$kind.log"
        echo "the planted $kind leak was not reported as expected (exit $rc, wanted 1 and \"$report\" in $where)" >&2
        exit 1
    fi
    echo "planted $kind leak reported: \"$report\" in $where"
done

log "constant time under memcheck: by backend and build"
{
echo "constant time under memcheck by backend and build:"
while read -r name; do
    if printf '%s\n' "${not_checked[@]}" | grep -qx "$name"; then
        printf '  %-12s real instructions   NOT CHECKED (valgrind cannot run it, or this CPU lacks it)\n' "$name"
    else
        printf '  %-12s real instructions   checked\n' "$name"
    fi
done < <("$ct" --list-all)
printf '  %-12s intrinsics model    checked\n' ifma_model
} | tee "$logs/by-backend.txt"
if [ "${#not_checked[@]}" -gt 0 ]; then
    echo "constant time checked for every backend but: ${not_checked[*]} (real instructions)"
else
    echo "constant time checked for every backend this machine runs"
fi
