#!/usr/bin/env bash
# Constant time by trace equality: the X25519 library built with clang++ coverage and access instrumentation, every supported backend's block and address traces compared across scalars (AVX-512 included); planted leaks must differ. About 15 s on 2 cores, nearly all of it compiling.
#
# Where ct_valgrind.sh cannot go (valgrind 3.19 executes no AVX-512), this
# check runs the code natively: clang++ rebuilds every source of the X25519
# library -- all backends, the fixed-base path, dispatch -- with each file's
# own target flags, in a meson build directory of its own configured for
# clang++ with -Dct_trace=enabled (build/ct-trace; tests/ct/meson.build), and adds
#   -fsanitize-coverage=trace-pc,trace-loads,trace-stores
#       a callback on every control-flow edge (the instrumented site's address)
#       and before every plain load/store of 1, 2, 4, 8 or 16 octets;
#   -fsanitize=address in call mode, callbacks renamed (ct_trace_asan_*), no
#       shadow, no runtime: the accesses the coverage callbacks skip -- wider
#       than 16 octets (the ifma backend's 32-octet vectors), masked
#       vector loads/stores, memcpy/memmove/memset.
# tests/ct/trace_check.cpp (not instrumented) defines the callbacks, records
# a trace per call, and requires one trace for 16 very different scalars.
# trace_check_ifma_model is the same with the ifma backend compiled over the
# intrinsics model (tests/ifma_model), so that backend's algorithm is traced
# on CPUs without AVX-512 too.
#
# What it cannot see:
#   - timing of the instructions themselves: operand-dependent latency
#     (ct_valgrind.sh scans for division), microarchitectural effects;
#   - the shipped code: the production library is built by g++, this one by
#     clang++ with instrumentation; each compiler may turn mask arithmetic into
#     a branch or a lookup that the other does not (the barriers in ct.hpp are
#     there to stop both). Branches that clang's back end creates after the
#     instrumentation (e.g. from a select), and spills, are not traced either;
#   - memory operands inside inline assembly (the adx kernels), and
#     vector gathers/scatters (no callback exists; this script checks that the
#     g++-built library contains none);
#   - code paths not executed here: other callers, backends this CPU cannot
#     run (reported as SKIPPED), error paths;
#   - on the model build, the instructions themselves: it traces the ifma
#     sources' own branches and addresses, with each intrinsic replaced by
#     ordinary code (tests/ifma_model/model.hpp).
set -euo pipefail
source "$(dirname "$0")/../common.sh"

# Build directories: overridable so that a second checkout or a developer run
# need not share them.
build=${CT_TRACE_BUILD:-$ROOT/build/ct-trace}
gcc_build=${CT_TRACE_GCC_BUILD:-$ROOT/build/cpp}
started=$(date +%s)

log "constant time: trace build (clang++ with coverage and access instrumentation)"
CXX=clang++ setup_build "$build" -Dtests=disabled -Dbenchmarks=disabled -Dct_trace=enabled --buildtype=release -Dwerror=true
ninja -C "$build" tests/ct/trace_check tests/ct/trace_check_ifma_model >/dev/null
exe="$build/tests/ct/trace_check"
exe_model="$build/tests/ct/trace_check_ifma_model"

log "constant time: no vector gathers or scatters in the X25519 library"
# Their addresses are per lane inside one instruction, out of any callback's
# sight; none belongs in this code. Scanned in what was traced (clang++'s
# vectoriser could make one) and in the g++ build that ships.
[ -f "$gcc_build/build.ninja" ] || setup_build "$gcc_build" $CPP_BUILD_OPTIONS
ninja -C "$gcc_build" src/x25519/libkestrune_x25519.a >/dev/null
gathers=$(objdump -d --no-show-raw-insn "$gcc_build/src/x25519/libkestrune_x25519.a" "$build"/tests/ct/libtrace_x25519*.a \
    | grep -E '\sv(p)?(gather|scatter)[a-z0-9]*\s' || true)
if [ -n "$gathers" ]; then
    printf '%s\n' "$gathers"
    echo "the X25519 library contains vector gathers or scatters, which this check cannot trace" >&2
    exit 1
fi
echo "none"

log "constant time: traces of every supported backend"
set +e
"$exe" >"$build/trace_check.log" 2>&1
rc=$?
set -e
cat "$build/trace_check.log"
if [ "$rc" -ne 0 ]; then
    echo "trace_check: traces differ between scalars, or a result is wrong (exit $rc); log: $build/trace_check.log" >&2
    exit 1
fi

log "constant time: the trace check catches planted leaks"
set +e
"$exe" --planted >"$build/trace_planted.log" 2>&1
rc=$?
set -e
cat "$build/trace_planted.log"
if [ "$rc" -ne 0 ]; then
    echo "trace_check: a planted leak was not reported (exit $rc); log: $build/trace_planted.log" >&2
    exit 1
fi

log "constant time: traces of the ifma backend built over the intrinsics model"
# The same ifma sources compiled against plain-C++ models of their intrinsics
# (tests/ifma_model), instrumented like the rest: checked on any CPU, whether
# or not it has AVX-512, together with the other backends it runs here.
for mode in check planted; do
    args=()
    [ "$mode" = planted ] && args=(--planted)
    set +e
    "$exe_model" "${args[@]}" >"$build/trace_${mode}_ifma_model.log" 2>&1
    rc=$?
    set -e
    grep -E '^trace_check: (.*ifma_model|.*ifma ladder|FAIL)' "$build/trace_${mode}_ifma_model.log" || true
    if [ "$rc" -ne 0 ] || { [ "$mode" = check ] && ! grep -q '^trace_check: backend ifma_model scalarmult: .* one trace' "$build/trace_${mode}_ifma_model.log"; }; then
        cat "$build/trace_${mode}_ifma_model.log"
        echo "trace_check on the model build failed ($mode, exit $rc); log: $build/trace_${mode}_ifma_model.log" >&2
        exit 1
    fi
done

log "constant time by trace equality: by backend and build"
{
echo "constant time by trace equality by backend and build:"
while read -r line; do
    name=${line#trace_check: backend }
    name=${name%% *}
    printf '  %-12s %-19s checked\n' "$name" "$([ "$name" = ifma_model ] && echo 'intrinsics model' || echo 'real instructions')"
done < <(cat "$build/trace_check.log" "$build/trace_check_ifma_model.log" | grep -E '^trace_check: backend [a-z_0-9]+ scalarmult_base: ' | sort -u -t' ' -k3,3)
sed -n 's/^trace_check: SKIPPED backend \([^:]*\):.*/  \1/p' "$build/trace_check.log" | while read -r name; do
    printf '  %-12s %-19s NOT CHECKED (this CPU cannot run it)\n' "$name" 'real instructions'
done
} | tee "$build/by-backend.txt"

skipped=$(sed -n 's/^trace_check: SKIPPED backend \([^:]*\):.*/\1/p' "$build/trace_check.log" | tr '\n' ' ')
if [ -n "$skipped" ]; then
    echo "trace equality checked for every backend but: ${skipped% } (this CPU cannot run it)"
else
    echo "trace equality checked for every backend"
fi
echo "ct_trace: $(( $(date +%s) - started )) s"
