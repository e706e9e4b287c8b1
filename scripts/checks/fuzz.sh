#!/usr/bin/env bash
# libFuzzer: replays fuzz/regressions, then fuzzes each target from fuzz/corpus for FUZZ_SECONDS (60) each, printing its rate; the field targets go on, if the minute was short of it, until they reach their mark of executions.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

seconds=${FUZZ_SECONDS:-60}
# Executions a field target must reach per minute of fuzzing (scaled to FUZZ_SECONDS).
field_mark_per_minute=${FIELD_FUZZ_MARK:-1000000}

# Two clang builds. The X25519 and Base64 targets run under ASan+UBSan. The
# field targets run under UBSan alone: their code works on fixed-size values on
# the stack (no heap, no index from data), where AddressSanitizer has nothing
# to watch, yet it more than halved their rate (about 13,000 executions per
# second against 30,000 on the Skylake-SP CI machine), below the mark.
build="$ROOT/build/fuzz"
field_build="$ROOT/build/fuzz-field"
targets=(fuzz_x25519 fuzz_base64 fuzz_field_portable fuzz_field_adx fuzz_field_avx2 fuzz_field_ifma)
declare -A build_of=([fuzz_x25519]=$build [fuzz_base64]=$build)
# Longest input each target reads (fuzz_x25519 ignores octets past 64; the
# field programs stop after their last step).
declare -A max_len=([fuzz_x25519]=64 [fuzz_base64]=512)
for t in fuzz_field_portable fuzz_field_adx; do build_of[$t]=$field_build; max_len[$t]=512; done
for t in fuzz_field_avx2 fuzz_field_ifma; do build_of[$t]=$field_build; max_len[$t]=1024; done

# fuzzer-no-link: libFuzzer's coverage instrumentation in every library; the
# targets themselves link libFuzzer (fuzz/meson.build).
cpp_args="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
common=(-Dfuzzers=enabled -Dtests=disabled -Dbenchmarks=disabled --buildtype=debugoptimized
        -Db_lundef=false -Dwerror=false "-Dcpp_args=$cpp_args")

log "fuzz: build (clang++, libFuzzer; ASan+UBSan in build/fuzz, UBSan at -O3 in build/fuzz-field)"
CXX=clang++ setup_build "$build" "${common[@]}" -Db_sanitize=address,undefined
ninja -C "$build" fuzz/fuzz_x25519 fuzz/fuzz_base64 >/dev/null
CXX=clang++ setup_build "$field_build" "${common[@]}" -Db_sanitize=undefined -Doptimization=3
ninja -C "$field_build" fuzz/fuzz_field_portable fuzz/fuzz_field_adx fuzz/fuzz_field_avx2 fuzz/fuzz_field_ifma >/dev/null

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

# One fuzzing run of $exe for $target on its scratch corpus and the repository's,
# with the options every run shares; the log goes to $1, further options follow.
# A crash or sanitizer report ends the script with the log's tail and the input.
fuzz_run() {
    local logfile=$1 rc
    shift
    set +e
    "$exe" "$@" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$target-artifact-" "${extra[@]}" \
        "$work/$target-corpus" "$ROOT/fuzz/corpus/$target" >"$logfile" 2>&1
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
        tail -n 60 "$logfile"
        report_crash "$target"
        echo "$target failed (exit $rc); log: $logfile" >&2
        exit 1
    fi
}

summary=()
for target in "${targets[@]}"; do
    exe="${build_of[$target]}/fuzz/$target"
    field=0
    [[ $target == fuzz_field_* ]] && field=1
    # Entropic scheduling weighs rare coverage features; the branch-free field
    # code has almost none, and the bookkeeping took about a third of the time.
    extra=()
    [ "$field" = 1 ] && extra=(-entropic=0)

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
    fuzz_run "$work/$target.log" -max_total_time="$seconds"
    # A target whose code this CPU cannot run says so and stops at once.
    if skipped=$(grep -m1 -E "^$target: skipped: " "$work/$target.log"); then
        echo "$skipped"
        summary+=("$target: skipped (${skipped#*skipped: })")
        continue
    fi
    grep -E '^(#[0-9]+\s+(INITED|DONE)|Done )' "$work/$target.log" || true
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target.log")
    if [ -z "$execs" ] || [ -z "$rate" ]; then
        echo "$target: no final statistics in $work/$target.log" >&2
        exit 1
    fi
    line="$target: $execs executions in ${seconds}s, $rate per second"
    if [ "$field" = 1 ]; then
        mark=$((field_mark_per_minute * seconds / 60))
        line+=" (mark $mark)"
        # The mark is a number of executions, not a speed: on a machine whose
        # other jobs take the cores, the target goes on until it has made them.
        # Ten times the time means something is slow, not busy: that fails.
        if [ "$execs" -lt "$mark" ]; then
            rest=$((mark - execs))
            log "fuzz: $target: $execs executions in ${seconds}s; $rest more, within $((seconds * 10))s"
            fuzz_run "$work/$target-more.log" -runs="$rest" -max_total_time=$((seconds * 10))
            more=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target-more.log")
            execs=$((execs + ${more:-0}))
            line+="; $execs in all, $rest more asked for"
        fi
        echo "$line"
        summary+=("$line")
        if [ "$execs" -lt "$mark" ]; then
            echo "$target: $execs executions, below the mark of $mark" >&2
            exit 1
        fi
    else
        echo "$line"
        summary+=("$line")
    fi
done

cpu="$(lscpu | sed -n 's/^Model name: *//p'), family $(lscpu | sed -n 's/^CPU family: *//p'), model $(lscpu | sed -n 's/^Model: *//p')"
log "fuzz: rates on $cpu"
printf '%s\n' "${summary[@]}"
