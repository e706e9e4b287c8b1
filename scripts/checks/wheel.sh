#!/usr/bin/env bash
# Builds the sdist and, from it, the wheel; installs the wheel into a fresh venv and
# runs the pytest suite, the typing check and the examples against the installed module.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

python=$(find_python 3.11 || command -v python3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

log "sdist and wheel"
make_venv "$python" "$work/build-venv" build
# python -m build makes the sdist, then the wheel from the unpacked sdist, so a
# file missing from the sdist breaks the wheel here.
"$work/build-venv/bin/python" -m build --outdir "$work/dist" "$ROOT" >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    exit 1
}
ls -l "$work/dist"

log "install the wheel into a fresh venv"
make_venv "$python" "$work/venv" "pytest>=7" "hypothesis>=6" cryptography
"$work/venv/bin/python" -m pip install -q --disable-pip-version-check "$work"/dist/kestrune-*.whl

# A copy of the tests outside the checkout: nothing but the installed module can be imported.
cp -r "$ROOT/tests/python" "$work/tests"
cp "$ROOT/pyproject.toml" "$work/tests/pyproject.toml"
log "pytest against the installed wheel"
(cd "$work/tests" && "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -c pyproject.toml .)
(cd "$work" && "$work/venv/bin/python" -c 'import kestrune, sys; assert "/venv/" in kestrune.__file__, kestrune.__file__')

bash "$ROOT/scripts/checks/typing.sh" "$work/venv"

log "examples"
for example in "$ROOT"/examples/*.py; do
    echo "-- $(basename "$example")"
    "$work/venv/bin/python" "$example"
done
