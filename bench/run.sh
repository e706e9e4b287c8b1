#!/usr/bin/env bash
# The whole benchmark in one command: the C++ Google Benchmark program, then the Python comparison with PyNaCl and cryptography.
#
# Usage: bash bench/run.sh [compare.py options, e.g. --quick or --rounds 40]
# Environment: PYTHON (interpreter for .venv-bench, default python3),
#              BENCH_CPP_ARGS (Google Benchmark options, default 5 repetitions, aggregates only).
# Writes bench/results.json and docs/benchmark.png; logs of the quiet steps go to build/bench/.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

build="$ROOT/build/bench"
venv="$ROOT/.venv-bench"
python=${PYTHON:-python3}
cpp_args=${BENCH_CPP_ARGS:-"--benchmark_repetitions=5 --benchmark_report_aggregates_only=true"}

# Runs a noisy step with its output in a log, shown only if the step fails.
quietly() {
    local logfile=$1
    shift
    if ! "$@" >"$logfile" 2>&1; then
        cat "$logfile" >&2
        echo "failed: $* (log: $logfile)" >&2
        exit 1
    fi
}

ensure_system_packages
mkdir -p "$build"

log "C++ benchmark: build ($build)"
if [ -f "$build/build.ninja" ]; then
    quietly "$build/setup.log" meson setup --reconfigure "$build" "$ROOT" -Dbenchmarks=enabled --buildtype=release
else
    quietly "$build/setup.log" meson setup "$build" "$ROOT" -Dbenchmarks=enabled --buildtype=release
fi
# Only the benchmark target: pip builds the extension module below.
quietly "$build/ninja.log" ninja -C "$build" bench/bench_x25519
log "C++ benchmark: build/bench/bench/bench_x25519 $cpp_args"
# shellcheck disable=SC2086
"$build/bench/bench_x25519" $cpp_args 2>&1 | tee "$build/bench_x25519.txt"

log "Python comparison: virtual environment $venv ($python)"
# --upgrade: compare against the newest PyNaCl and cryptography on PyPI.
quietly "$build/venv.log" make_venv "$python" "$venv" --upgrade pynacl cryptography matplotlib
quietly "$build/install.log" install_kestrune "$venv"
"$venv/bin/python" -c 'import sys, kestrune, nacl, cryptography, matplotlib
print(f"Python {sys.version.split()[0]}; PyNaCl {nacl.__version__}; cryptography {cryptography.__version__}; "
      f"matplotlib {matplotlib.__version__}")'

log "Python comparison: bench/compare.py"
"$venv/bin/python" "$ROOT/bench/compare.py" --json "$ROOT/bench/results.json" --chart "$ROOT/docs/benchmark.png" "$@" \
    | tee "$build/compare.md"

log "benchmark done"
echo "C++ benchmark:     build/bench/bench_x25519.txt"
echo "Python comparison: build/bench/compare.md, bench/results.json, docs/benchmark.png"
