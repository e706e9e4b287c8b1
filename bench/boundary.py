#!/usr/bin/env python3
"""Times each module function per call, interleaved, on whichever kestrune the path gives: with the module
built over the stand-in core (build/.../bench/boundary), what is left is the boundary's own cost."""

from __future__ import annotations

import argparse
import gc
import itertools
import random
import statistics
import time

import kestrune

CALLS = {
    "compute_dh": "compute_dh(sk, pk)",
    "compute_dh (bytes)": "compute_dh(sk_bytes, pk_bytes)",
    "compute_dh (keywords)": "compute_dh(private_key=sk, public_key=pk)",
    "public_from_private": "public_from_private(sk)",
    "generate_keypair": "generate_keypair()",
    "get_x_y": "get_x_y(pk)",
}


def _loop(statement: str, names: dict):
    namespace = dict(names, _clock=time.perf_counter_ns, _repeat=itertools.repeat)
    exec(f"def loop(n):\n    t = _clock()\n    for _ in _repeat(None, n):\n        {statement}\n"
         f"    return _clock() - t\n", namespace)
    return namespace["loop"]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--batch-ms", type=float, default=20.0)
    args = parser.parse_args()

    sk, pk = kestrune.generate_keypair()
    names = dict(vars(kestrune), sk=sk, pk=pk, sk_bytes=bytes(sk), pk_bytes=bytes(pk))
    loops = {label: _loop(statement, names) for label, statement in CALLS.items()}
    sizes = {}
    for label, loop in loops.items():
        loop(100)
        n = 64
        while loop(n) < 2_000_000:
            n *= 2
        sizes[label] = max(1, int(args.batch_ms * 1e6 * n / loop(n)))

    samples: dict = {label: [] for label in loops}
    order = list(loops)
    rng = random.Random(1)
    gc.disable()
    try:
        for _ in range(args.rounds):
            rng.shuffle(order)
            for label in order:
                samples[label].append(loops[label](sizes[label]) / sizes[label])
    finally:
        gc.enable()
    for label in CALLS:
        s = samples[label]
        print(f"{label:24s} {statistics.median(s):8.1f} ns/call  (IQR {statistics.quantiles(s, n=4)[0]:.1f}"
              f"-{statistics.quantiles(s, n=4)[2]:.1f})")


if __name__ == "__main__":
    main()
