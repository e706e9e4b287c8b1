#!/usr/bin/env bash
# A user's build: `pip install <sdist>` with nothing added, into a fresh venv of one CPython, then the RFC 7748 vectors through the installed module. About 30 s (mostly the build).
#
# Usage: sdist_install.sh SDIST VERSION
# Exit status 77 (reported as NOT TESTED) when CPython VERSION is not on this machine.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

sdist=${1:?usage: sdist_install.sh SDIST VERSION}
v=${2:?usage: sdist_install.sh SDIST VERSION}
python=$(find_python "$v") || { echo "NOT TESTED: CPython $v not found (pyenv, python$v on PATH, or scripts/debian_python.sh)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

log "CPython $v: pip install $(basename "$sdist") ($python)"
make_venv "$python" "$work/venv"
# pip_in adds only the environment an unpacked Debian interpreter needs to find its own headers;
# module_build puts ccache on PATH, as a user may have it (common.sh says what it spares).
module_build pip_in "$work/venv" install "$sdist" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "CPython $v: pip install of the sdist failed" >&2; exit 1; }
tail -n 1 "$work/install.log"

(cd "$work" && "$work/venv/bin/python" - "$ROOT/tests/python" <<'PY'
"""The installed module, not a checkout's, gives RFC 7748's results."""
import sys

import kestrune

assert kestrune.__file__.startswith(sys.prefix), kestrune.__file__
sys.path.insert(0, sys.argv[1])
import rfc7748_vectors as rfc  # noqa: E402

for scalar, u, result in rfc.SECTION_5_2:
    assert kestrune.compute_dh(scalar, u) == result
k = u = [9] + [0] * 31
for _ in range(1000):
    k, u = kestrune.compute_dh(k, u), k
assert k == rfc.ITERATED[1000]
assert kestrune.public_from_private(rfc.ALICE_PRIVATE) == rfc.ALICE_PUBLIC
assert kestrune.compute_dh(rfc.BOB_PRIVATE, rfc.ALICE_PUBLIC) == rfc.SHARED
private, public = kestrune.generate_keypair()
assert kestrune.public_from_private(private) == public
print("CPython {}: kestrune from {} gives RFC 7748's results".format(sys.version.split()[0], kestrune.__file__))
PY
)
