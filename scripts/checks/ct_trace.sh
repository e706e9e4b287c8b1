#!/usr/bin/env bash
# Constant time by trace equality: the X25519 library built with clang++ coverage and access instrumentation, every supported backend's block and address traces compared across scalars (AVX-512 included); planted leaks must differ. About 15 s on 2 cores, nearly all of it compiling.
#
# Where ct_valgrind.sh cannot go (valgrind 3.19 executes no AVX-512), this
# check runs the code natively: clang++ rebuilds every source of the X25519
# library -- all backends, the fixed-base path, dispatch -- with each file's
# own target flags, read from a meson build directory configured for clang++
# (build/ct-trace, only configured, never built), and adds
#   -fsanitize-coverage=trace-pc,trace-loads,trace-stores
#       a callback on every control-flow edge (the instrumented site's address)
#       and before every plain load/store of 1, 2, 4, 8 or 16 octets;
#   -fsanitize=address in call mode, callbacks renamed (ct_trace_asan_*), no
#       shadow, no runtime: the accesses the coverage callbacks skip -- wider
#       than 16 octets (the ifma backend's 32-octet vectors), masked
#       vector loads/stores, memcpy/memmove/memset.
# tests/ct/trace_check.cpp (not instrumented) defines the callbacks, records
# a trace per call, and requires one trace for 16 very different scalars.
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
#     run (reported as SKIPPED), error paths.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

# Build directories: overridable so that a second checkout or a developer run
# need not share them.
build=${CT_TRACE_BUILD:-$ROOT/build/ct-trace}
gcc_build=${CT_TRACE_GCC_BUILD:-$ROOT/build/cpp}
objs="$build/trace-objects"
started=$(date +%s)

log "constant time: trace build (clang++ with coverage and access instrumentation)"
options=(-Dtests=disabled -Dbenchmarks=disabled --buildtype=release)
if [ -f "$build/build.ninja" ]; then
    meson setup --reconfigure "$build" "$ROOT" "${options[@]}" >/dev/null
else
    CXX=clang++ meson setup "$build" "$ROOT" "${options[@]}" >/dev/null
fi
rm -rf "$objs"
mkdir -p "$objs"

instrument=(
    -fsanitize-coverage=trace-pc,trace-loads,trace-stores
    -fsanitize=address -fno-sanitize-address-use-after-scope -fsanitize-address-use-after-return=never
    -mllvm -asan-instrumentation-with-call-threshold=0
    -mllvm -asan-memory-access-callback-prefix=ct_trace_asan_
    -mllvm -asan-stack=0 -mllvm -asan-globals=0
    -gline-tables-only
)

# Every object of the X25519 static libraries (src/x25519/**/lib*.a.p/) in the
# clang++ configuration, compiled again with the instrumentation into $objs;
# the planted leaks get the flags of the library's default-flag sources.
python3 - "$build" "$objs" "$ROOT/tests/ct" "${instrument[@]}" <<'PY'
import concurrent.futures, json, os, re, shlex, subprocess, sys

build, objs, ct_dir, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
with open(os.path.join(build, "compile_commands.json")) as f:
    entries = [e for e in json.load(f)
               if re.match(r"src/x25519/(.+/)?lib[^/]+\.a\.p/", e["output"]) and e["output"].endswith(".o")]
if not entries:
    sys.exit("no X25519 library sources in %s/compile_commands.json" % build)

def command(entry, source, out):
    args, kept, i = shlex.split(entry["command"]), [], 0
    while i < len(args):
        a = args[i]
        if a in ("-MD", "-MMD"):
            i += 1
        elif a in ("-MQ", "-MF", "-MT", "-o", "-c"):
            i += 2  # with their argument
        elif a == "-Werror" or a == entry["file"]:
            i += 1
        else:
            kept.append(a)
            i += 1
    return kept + extra + ["-c", source, "-o", out]

jobs = []
for e in entries:
    jobs.append((e["directory"], command(e, e["file"], os.path.join(objs, e["output"].replace("/", "_")))))
# The default-flags library (libkestrune_x25519.a itself) lends its flags to the planted leaks.
default = next(e for e in entries if e["output"].startswith("src/x25519/libkestrune_x25519.a.p/"))
for name in ("leaky.cpp", "trace_leaky.cpp"):
    jobs.append((default["directory"],
                 command(default, os.path.join(ct_dir, name), os.path.join(objs, "planted_" + name + ".o"))))

def run(job):
    d, cmd = job
    r = subprocess.run(cmd, cwd=d, capture_output=True, text=True)
    return cmd, r

failed = False
with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
    for cmd, r in pool.map(run, jobs):
        if r.returncode != 0:
            failed = True
            print(" ".join(shlex.quote(a) for a in cmd), file=sys.stderr)
            print(r.stdout + r.stderr, file=sys.stderr)
if failed:
    sys.exit("instrumented compile failed")
print("instrumented %d library objects and the planted leaks" % len(entries))
PY

# The driver defines the callbacks, so it must not be instrumented itself.
exe="$build/trace_check"
clang++ -std=c++17 -O2 -g -Wall -Wextra -Werror -I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/tests/ct" \
    -c "$ROOT/tests/ct/trace_check.cpp" -o "$objs/trace_check.o"
clang++ -o "$exe" "$objs"/*.o -ldl

log "constant time: no vector gathers or scatters in the X25519 library"
# Their addresses are per lane inside one instruction, out of any callback's
# sight; none belongs in this code. Scanned in what was traced (clang++'s
# vectoriser could make one) and in the g++ build that ships.
if [ ! -f "$gcc_build/build.ninja" ]; then
    meson setup "$gcc_build" "$ROOT" -Dtests=enabled -Dbenchmarks=enabled --buildtype=release >/dev/null
fi
ninja -C "$gcc_build" src/x25519/libkestrune_x25519.a >/dev/null
gathers=$(objdump -d --no-show-raw-insn "$gcc_build/src/x25519/libkestrune_x25519.a" "$objs"/src_*.o \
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

skipped=$(sed -n 's/^trace_check: SKIPPED backend \([^:]*\):.*/\1/p' "$build/trace_check.log" | tr '\n' ' ')
if [ -n "$skipped" ]; then
    echo "trace equality checked for every backend but: ${skipped% } (this CPU cannot run it)"
else
    echo "trace equality checked for every backend"
fi
echo "ct_trace: $(( $(date +%s) - started )) s"
