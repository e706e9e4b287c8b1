#!/usr/bin/env bash
# The main job: builds kestrune into a virtual environment and runs the two-party key agreement.
set -euo pipefail
source "$(dirname "$0")/common.sh"

python=$(find_python 3.11 || command -v python3)
venv="$ROOT/.venv-example"
log "building kestrune with $python"
make_venv "$python" "$venv"
install_kestrune "$venv"
log "examples/key_agreement.py"
"$venv/bin/python" "$ROOT/examples/key_agreement.py"
