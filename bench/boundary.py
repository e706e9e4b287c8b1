#!/usr/bin/env python3
"""Times each module function per call, interleaved, for one or more builds of the module in one process.

Built over the stand-in core (bench/boundary, with -Dbenchmarks=enabled), what a call costs is the
boundary's own share: binding, key conversion, wipes, result objects and the interpreter's call.
Several builds (--module PATH, repeated) run side by side, so that the host's drift hits them alike.
"""

from __future__ import annotations

import argparse
import gc
import importlib.machinery
import importlib.util
import itertools
import os
import random
import statistics
import sys
import time

CALLS = {
    "compute_dh": "compute_dh(sk, pk)",
    "compute_dh (bytes)": "compute_dh(sk_bytes, pk_bytes)",
    "compute_dh (keywords)": "compute_dh(private_key=sk, public_key=pk)",
    "public_from_private": "public_from_private(sk)",
    "generate_keypair": "generate_keypair()",
    "get_x_y": "get_x_y(pk)",
}


def load(path: str):
    """The module from this file, beside any other build already loaded (each file has its own state)."""
    loader = importlib.machinery.ExtensionFileLoader("kestrune", path)
    spec = importlib.util.spec_from_file_location("kestrune", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    sys.modules.pop("kestrune", None)
    return module


def make_loop(statement: str, names: dict):
    namespace = dict(names, _clock=time.perf_counter_ns, _repeat=itertools.repeat)
    exec(f"def loop(n):\n    t = _clock()\n    for _ in _repeat(None, n):\n        {statement}\n"
         f"    return _clock() - t\n", namespace)
    return namespace["loop"]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module", action="append", metavar="PATH",
                        help="a built kestrune extension file (repeat to compare); default: import kestrune")
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--batch-ms", type=float, default=10.0)
    args = parser.parse_args()

    if args.module:
        builds = [(os.path.basename(os.path.dirname(os.path.abspath(p))), load(p)) for p in args.module]
    else:
        import kestrune
        builds = [("kestrune", kestrune)]

    loops = {}
    for build, module in builds:
        sk, pk = module.generate_keypair()
        names = dict(vars(module), sk=sk, pk=pk, sk_bytes=bytes(sk), pk_bytes=bytes(pk))
        for label, statement in CALLS.items():
            loops[(label, build)] = make_loop(statement, names)
    sizes = {}
    for key, loop in loops.items():
        loop(100)
        n = 64
        while loop(n) < 2_000_000:
            n *= 2
        sizes[key] = max(1, int(args.batch_ms * 1e6 * n / loop(n)))

    samples: dict = {key: [] for key in loops}
    order = list(loops)
    rng = random.Random(1)
    gc.disable()
    try:
        for _ in range(args.rounds):
            rng.shuffle(order)
            for key in order:
                samples[key].append(loops[key](sizes[key]) / sizes[key])
    finally:
        gc.enable()
    first = builds[0][0]
    print("ns per call, median of {} interleaved rounds{}".format(
        args.rounds, "; ratio to " + first + " per round" if len(builds) > 1 else ""))
    for label in CALLS:
        cells = []
        for build, _ in builds:
            s = samples[(label, build)]
            cell = f"{build} {statistics.median(s):7.1f}"
            if build != first:
                ratios = [a / b for a, b in zip(s, samples[(label, first)])]
                cell += f" ({statistics.median(ratios):.3f}x)"
            cells.append(cell)
        print(f"{label:24s} " + "   ".join(cells))


if __name__ == "__main__":
    main()
