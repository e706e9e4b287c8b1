#!/usr/bin/env bash
# The pytest suite on CPython 3.11 against the extension built with ASan and UBSan; any report fails.
#
# The slow tests are left out.
# About 3 minutes on 2 cores: the build, then the suite at two to three times its usual time.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

python=$(find_python 3.11) || { echo "CPython 3.11 not found (pyenv or python3.11 on PATH)" >&2; exit 1; }
venv="$ROOT/.venv-sanitize"
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
for lib in "$asan" "$ubsan"; do
    [ -f "$lib" ] || { echo "sanitizer runtime $lib not found (gcc's libasan/libubsan)" >&2; exit 1; }
done

log "sanitizers: build and install ($python)"
make_venv "$python" "$venv" "pytest>=7" "hypothesis>=6"
# meson's b_sanitize adds -fsanitize=address,undefined to compile and link; the flags
# below make every UB finding fatal and keep frames for readable stacks. -O1 -g1, as
# in sanitize_core.sh: they come after meson's own, so they hold for the ifma sources'
# -O3 too, and line tables are all a report uses.
CFLAGS="-fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g1" \
CXXFLAGS="-fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g1" \
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps \
    -Csetup-args=-Db_sanitize=address,undefined -Csetup-args=-Dbuildtype=debugoptimized -Csetup-args=-Dwerror=true \
    -Cbuild-dir="$ROOT/build/sanitize" "$ROOT"
extension=$(LD_PRELOAD="$asan:$ubsan" ASAN_OPTIONS=detect_leaks=0 "$venv/bin/python" -c 'import kestrune; print(kestrune.__file__)')
if ! nm -D "$extension" | grep ' U __asan_init' >/dev/null; then
    echo "$extension was not built with AddressSanitizer" >&2
    exit 1
fi

log "sanitizers: pytest"
# The runtimes come first in every process, children included; conftest.run_python puts
# KESTRUNE_CHILD_PRELOAD in front of a child's own LD_PRELOAD (the fault library).
# PYTHONMALLOC=malloc gives every object its own malloc block, so a use after free or an
# overrun of a Python object is caught too. CPython's own allocations at exit confuse
# LeakSanitizer, so leaks are left to the valgrind check.
export LD_PRELOAD="$asan:$ubsan"
export KESTRUNE_CHILD_PRELOAD="$LD_PRELOAD"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
set +e
(cd "$ROOT" && "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python)
status=$?
set -e
unset LD_PRELOAD KESTRUNE_CHILD_PRELOAD PYTHONMALLOC

# A report in a child that the test expected to die (or whose output it did not show) still counts.
if compgen -G "$reports/*" >/dev/null; then
    for f in "$reports"/*; do
        echo "---- $(basename "$f")"
        head -n 60 "$f"
    done
    echo "sanitizer reports: $(ls "$reports" | wc -l)" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "pytest failed under the sanitizers (status $status)" >&2
    exit 1
fi
echo "sanitizers: no reports"
