#!/usr/bin/env bash
# libFuzzer under ASan+UBSan (clang build in build/fuzz): replays fuzz/regressions, then fuzzes each target from fuzz/corpus for FUZZ_SECONDS (60) each.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

seconds=${FUZZ_SECONDS:-60}
build="$ROOT/build/fuzz"
targets=(fuzz_x25519 fuzz_base64)
# Longest input each target reads (fuzz_x25519 ignores octets past 64).
declare -A max_len=([fuzz_x25519]=64 [fuzz_base64]=512)

# fuzzer-no-link: libFuzzer's coverage instrumentation in every library; the
# targets themselves link libFuzzer (fuzz/meson.build).
cpp_args="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
options=(-Dfuzzers=enabled -Dtests=disabled -Dbenchmarks=disabled --buildtype=debugoptimized
         -Db_sanitize=address,undefined -Db_lundef=false -Dwerror=false "-Dcpp_args=$cpp_args")

log "fuzz: build (clang++, ASan+UBSan, libFuzzer)"
CXX=clang++ setup_build "$build" "${options[@]}"
ninja -C "$build" "${targets[@]/#/fuzz/}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
work="$build/run"
rm -rf "$work"
mkdir -p "$work"

# Prints what a crashing input was, so that it can be kept from a CI log too.
report_crash() {
    local target=$1 f
    for f in "$work/$target"-artifact-*; do
        [ -e "$f" ] || continue
        echo "crashing input ($f), as hex:" >&2
        od -An -tx1 -v "$f" | tr -d ' \n' >&2
        echo >&2
        echo "keep it: put it in fuzz/regressions/$target/ and add a gtest case (fuzz/README.md)" >&2
    done
}

for target in "${targets[@]}"; do
    exe="$build/fuzz/$target"
    regressions=("$ROOT/fuzz/regressions/$target"/*)
    if [ -e "${regressions[0]}" ]; then
        log "fuzz: $target: replay ${#regressions[@]} regression input(s)"
        if ! "$exe" -artifact_prefix="$work/$target-artifact-" "${regressions[@]}" >"$work/$target-replay.log" 2>&1; then
            tail -n 60 "$work/$target-replay.log"
            echo "$target fails on a kept regression input" >&2
            exit 1
        fi
        echo "all pass"
    fi

    log "fuzz: $target: ${seconds}s from fuzz/corpus/$target"
    # New inputs go to a scratch corpus (listed first), never into the repository's.
    mkdir -p "$work/$target-corpus"
    set +e
    "$exe" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$target-artifact-" \
        "$work/$target-corpus" "$ROOT/fuzz/corpus/$target" >"$work/$target.log" 2>&1
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
        tail -n 60 "$work/$target.log"
        report_crash "$target"
        echo "$target failed (exit $rc); log: $work/$target.log" >&2
        exit 1
    fi
    grep -E '^(#[0-9]+\s+(INITED|DONE)|stat::number_of_executed_units|Done )' "$work/$target.log" || true
done
