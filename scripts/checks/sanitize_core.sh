#!/usr/bin/env bash
# The gtest core suites built with g++ -fsanitize=address,undefined -fno-sanitize-recover=all (build/asan) and run; any report fails. About 12 CPU-minutes (half of it the build).
set -euo pipefail
source "$(dirname "$0")/../common.sh"

build="$ROOT/build/asan"
# -O1 -g1, after meson's own flags, so that they hold in every object (the ifma
# sources ask for -O3 of their own): the usual level for the sanitizers, and line
# tables are all their reports use. At -O2 -g the vector code's variable tracking
# alone took some 3 CPU-minutes in one object; at -O1 -g1 it takes 25 s.
options=(-Dtests=enabled -Dbenchmarks=disabled --buildtype=debugoptimized
         -Db_sanitize=address,undefined -Db_lundef=false -Dwerror=true
         "-Dcpp_args=-fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1")

log "sanitizers: build the core suites (g++, ASan+UBSan)"
setup_build "$build" "${options[@]}"
# Only the executables of the 'core' suite: the extension is not needed here.
mapfile -t targets < <(meson introspect --tests "$build" | python3 -c '
import json, os, sys
build = sys.argv[1]
for t in json.load(sys.stdin):
    if any(s.split(":")[-1] == "core" for s in t["suite"]):
        # Programs built here; a test run by an interpreter brings its own.
        exe = os.path.relpath(t["cmd"][0], build)
        if not exe.startswith(".."):
            print(exe)
        for arg in t["cmd"][1:]:
            if arg.endswith(".a") and not os.path.isabs(arg):
                print(arg)
' "$build")
if [ "${#targets[@]}" -eq 0 ]; then
    echo "no tests in suite core" >&2
    exit 1
fi
ninja -C "$build" "${targets[@]}" >/dev/null

log "sanitizers: run the core suites (${#targets[@]} programs)"
# Every report is fatal (-fno-sanitize-recover=all, halt_on_error); leaks count too.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$ROOT/scripts/checks/lsan_embedded_python.supp:print_suppressions=0
meson test -C "$build" --suite core --no-rebuild --print-errorlogs

# A report from a child process or a death test need not fail its test; none may appear at all.
if grep -nE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' \
    "$build/meson-logs/testlog.txt"; then
    echo "sanitizer reports in $build/meson-logs/testlog.txt" >&2
    exit 1
fi
echo "no sanitizer reports"
