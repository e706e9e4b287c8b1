#!/usr/bin/env bash
# Code compiled with CPU-specific flags (-madx, -mavx512*) must not leave weak
# definitions behind: the linker could pick such a copy for code that runs on
# any CPU. Fails on any weak symbol defined in a backend variant library.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

build=${1:-"$ROOT/build/cpp"}
log "target isolation: weak definitions in CPU-specific objects"
mapfile -t objects < <(find "$build/src/x25519" -path '*.a.p/*.o' ! -path '*/libkestrune_x25519.a.p/*')
if [ "${#objects[@]}" -eq 0 ]; then
    echo "no backend variant objects found under $build/src/x25519" >&2
    exit 1
fi
status=0
for o in "${objects[@]}"; do
    weak=$(nm -C --defined-only "$o" | awk '$2 ~ /^[WVi]$/' || true)
    if [ -n "$weak" ]; then
        echo "weak definitions in $o:" >&2
        printf '%s\n' "$weak" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "${#objects[@]} objects, no weak definitions"
exit "$status"
