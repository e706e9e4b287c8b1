#!/usr/bin/env python3
"""Times kestrune's four functions against PyNaCl and pyca/cryptography, interleaved, and prints a Markdown table."""

from __future__ import annotations

import argparse
import base64
import gc
import itertools
import json
import os
import platform
import random
import statistics
import sys
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

try:
    import kestrune
    import nacl
    import nacl.bindings
    import nacl.public
    import cryptography
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
except ImportError as exc:  # pragma: no cover - depends on the environment
    sys.exit(
        f"compare.py: {exc}\n"
        "It needs kestrune, PyNaCl and cryptography in the running interpreter:\n"
        "    pip install /path/to/kestrune pynacl cryptography\n"
        "(bench/run.sh sets up such a virtual environment)."
    )

PYNACL = "PyNaCl"
CRYPTOGRAPHY = "cryptography"
BASE64 = "stdlib"
# Each peer's ratio column: (library, column heading, JSON key).
PEERS = [
    (PYNACL, "vs PyNaCl", "ratio_to_pynacl"),
    (CRYPTOGRAPHY, "vs cryptography", "ratio_to_cryptography"),
    (BASE64, "vs base64", "ratio_to_base64"),
]

# RFC 7748 section 6.1: both key pairs and the shared secret, from the tests' one copy of the vectors.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "python"))
import rfc7748_vectors as _rfc  # noqa: E402

ALICE_SK = bytes(_rfc.ALICE_PRIVATE)
ALICE_PK = bytes(_rfc.ALICE_PUBLIC)
BOB_SK = bytes(_rfc.BOB_PRIVATE)
BOB_PK = bytes(_rfc.BOB_PUBLIC)
SHARED = bytes(_rfc.SHARED)

OPERATIONS = ["compute_dh", "public_from_private", "generate_keypair", "get_x_y"]


def _raw_public(pk: X25519PublicKey) -> bytes:
    # public_bytes_raw appeared in cryptography 40; older versions spell it out.
    if hasattr(pk, "public_bytes_raw"):
        return pk.public_bytes_raw()
    return pk.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def _raw_private(sk: X25519PrivateKey) -> bytes:
    if hasattr(sk, "private_bytes_raw"):
        return sk.private_bytes_raw()
    return sk.private_bytes(
        serialization.Encoding.Raw, serialization.PrivateFormat.Raw, serialization.NoEncryption()
    )


class Candidate:
    """One way of doing one operation.

    stmt is the timed statement, compiled inline into the loop (no extra Python call
    per iteration, so cheap operations are not swamped by call overhead); it reads
    its inputs from env. check() runs the same thing on the RFC 7748 vector and
    returns a value in a form every candidate of the operation shares.
    """

    def __init__(
        self,
        operation: str,
        name: str,
        library: str,
        stmt: str,
        env: Dict[str, Any],
        check: Callable[[], Any],
        reference_for: Tuple[str, ...] = (),
    ) -> None:
        self.operation = operation
        self.name = name
        self.library = library
        self.stmt = stmt
        self.env = env
        self.check = check
        # The peers whose ratio column this row is the denominator of.
        self.reference_for = reference_for
        self.number = 1
        self.samples: List[float] = []  # µs per call, one per round
        self._loop = self._compile()

    def _compile(self) -> Callable[[int], int]:
        # The same shape as timeit's inner loop: the statement sits in the loop body.
        src = (
            "def loop(_n, _clock=_clock, _repeat=_repeat):\n"
            "    _t0 = _clock()\n"
            "    for _ in _repeat(None, _n):\n"
            f"        {self.stmt}\n"
            "    return _clock() - _t0\n"
        )
        ns = dict(self.env)
        ns["_clock"] = time.perf_counter_ns
        ns["_repeat"] = itertools.repeat
        exec(compile(src, f"<{self.name}>", "exec"), ns)
        return ns["loop"]

    def run(self, n: int) -> int:
        """Nanoseconds for n calls, with the collector off as timeit does."""
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            return self._loop(n)
        finally:
            if was_enabled:
                gc.enable()

    def calibrate(self, batch_ns: int) -> None:
        """Picks the number of calls per batch so one batch takes about batch_ns."""
        n = 1
        while True:
            elapsed = self.run(n)
            if elapsed >= batch_ns // 4 or n >= 1 << 24:
                break
            n *= 4
        per_call = max(elapsed / n, 1.0)
        self.number = max(1, int(batch_ns / per_call))

    def measure(self) -> None:
        self.samples.append(self.run(self.number) / self.number / 1000.0)

    def median(self) -> float:
        return statistics.median(self.samples)


def build_candidates() -> List[Candidate]:
    # One party's private key and another's public key, the same for every candidate:
    # lists for kestrune (the form it returns), bytes or key objects for the others.
    ksk, _ = kestrune.generate_keypair()
    _, kpk = kestrune.generate_keypair()
    sk_b, pk_b = bytes(ksk), bytes(kpk)
    c_sk = X25519PrivateKey.from_private_bytes(sk_b)
    c_pk = X25519PublicKey.from_public_bytes(pk_b)
    alice_c = X25519PrivateKey.from_private_bytes(ALICE_SK)
    bob_pub_c = X25519PublicKey.from_public_bytes(BOB_PK)

    k = {"kestrune": kestrune}
    n = {"crypto_scalarmult": nacl.bindings.crypto_scalarmult,
         "crypto_scalarmult_base": nacl.bindings.crypto_scalarmult_base,
         "PrivateKey": nacl.public.PrivateKey}
    c = {"Priv": X25519PrivateKey, "Pub": X25519PublicKey, "raw_pub": _raw_public, "raw_priv": _raw_private}

    def kest_pair() -> Tuple[bytes, bytes]:
        s, p = kestrune.generate_keypair()
        return bytes(s), bytes(p)

    def nacl_pair() -> Tuple[bytes, bytes]:
        s = nacl.public.PrivateKey.generate()
        return bytes(s), bytes(s.public_key)

    def crypto_pair() -> Tuple[bytes, bytes]:
        s = X25519PrivateKey.generate()
        return _raw_private(s), _raw_public(s.public_key())

    cands = [
        # compute_dh
        Candidate("compute_dh", "kestrune (lists)", "kestrune",
                  "kestrune.compute_dh(a, b)", dict(k, a=ksk, b=kpk),
                  lambda: bytes(kestrune.compute_dh(list(ALICE_SK), list(BOB_PK)))),
        Candidate("compute_dh", "kestrune (bytes)", "kestrune",
                  "kestrune.compute_dh(a, b)", dict(k, a=sk_b, b=pk_b),
                  lambda: bytes(kestrune.compute_dh(ALICE_SK, BOB_PK))),
        Candidate("compute_dh", "PyNaCl crypto_scalarmult", PYNACL,
                  "crypto_scalarmult(a, b)", dict(n, a=sk_b, b=pk_b),
                  lambda: nacl.bindings.crypto_scalarmult(ALICE_SK, BOB_PK),
                  reference_for=(PYNACL,)),
        Candidate("compute_dh", "cryptography from bytes", CRYPTOGRAPHY,
                  "Priv.from_private_bytes(a).exchange(Pub.from_public_bytes(b))", dict(c, a=sk_b, b=pk_b),
                  lambda: X25519PrivateKey.from_private_bytes(ALICE_SK).exchange(
                      X25519PublicKey.from_public_bytes(BOB_PK)),
                  reference_for=(CRYPTOGRAPHY,)),
        Candidate("compute_dh", "cryptography key objects", CRYPTOGRAPHY,
                  "sk.exchange(pk)", dict(sk=c_sk, pk=c_pk),
                  lambda: alice_c.exchange(bob_pub_c)),
        # public_from_private
        Candidate("public_from_private", "kestrune (list)", "kestrune",
                  "kestrune.public_from_private(a)", dict(k, a=ksk),
                  lambda: bytes(kestrune.public_from_private(list(ALICE_SK)))),
        Candidate("public_from_private", "PyNaCl crypto_scalarmult_base", PYNACL,
                  "crypto_scalarmult_base(a)", dict(n, a=sk_b),
                  lambda: nacl.bindings.crypto_scalarmult_base(ALICE_SK),
                  reference_for=(PYNACL,)),
        Candidate("public_from_private", "cryptography from bytes", CRYPTOGRAPHY,
                  "raw_pub(Priv.from_private_bytes(a).public_key())", dict(c, a=sk_b),
                  lambda: _raw_public(X25519PrivateKey.from_private_bytes(ALICE_SK).public_key()),
                  reference_for=(CRYPTOGRAPHY,)),
        # generate_keypair: every candidate ends with both keys in its own plain form.
        Candidate("generate_keypair", "kestrune (lists)", "kestrune",
                  "kestrune.generate_keypair()", dict(k), kest_pair),
        Candidate("generate_keypair", "PyNaCl PrivateKey.generate", PYNACL,
                  "s = PrivateKey.generate(); bytes(s), bytes(s.public_key)", dict(n), nacl_pair,
                  reference_for=(PYNACL,)),
        Candidate("generate_keypair", "cryptography generate", CRYPTOGRAPHY,
                  "s = Priv.generate(); raw_priv(s), raw_pub(s.public_key())", dict(c), crypto_pair,
                  reference_for=(CRYPTOGRAPHY,)),
        # get_x_y has no counterpart in either library; the standard library's base64
        # doing the same re-encoding from bytes shows what the call costs.
        Candidate("get_x_y", "kestrune (list)", "kestrune",
                  "kestrune.get_x_y(a)", dict(k, a=kpk),
                  lambda: kestrune.get_x_y(list(ALICE_PK))),
        Candidate("get_x_y", "kestrune (bytes)", "kestrune",
                  "kestrune.get_x_y(a)", dict(k, a=pk_b),
                  lambda: kestrune.get_x_y(ALICE_PK)),
        Candidate("get_x_y", "Python base64 from bytes", BASE64,
                  "b64(a[:16]).decode(), b64(a[16:]).decode()", dict(b64=base64.b64encode, a=pk_b),
                  lambda: (base64.b64encode(ALICE_PK[:16]).decode(), base64.b64encode(ALICE_PK[16:]).decode()),
                  reference_for=(BASE64,)),
    ]
    return cands


def verify(cands: List[Candidate]) -> None:
    """Every candidate must give the RFC 7748 answer before any of them is timed."""
    expected = {
        "compute_dh": SHARED,
        "public_from_private": ALICE_PK,
        "get_x_y": (base64.b64encode(ALICE_PK[:16]).decode(), base64.b64encode(ALICE_PK[16:]).decode()),
    }
    problems = []
    for cand in cands:
        got = cand.check()
        if cand.operation == "generate_keypair":
            # Random output: the pair must be consistent, judged by two other parties.
            sk, pk = got
            ok = (len(sk) == 32 and len(pk) == 32
                  and nacl.bindings.crypto_scalarmult_base(sk) == pk
                  and bytes(kestrune.public_from_private(sk)) == pk)
        else:
            ok = got == expected[cand.operation]
        if not ok:
            shown = got.hex() if isinstance(got, bytes) else repr(got)
            problems.append(f"{cand.operation} / {cand.name}: got {shown}")
    # The shared secret is the same from both ends.
    if bytes(kestrune.compute_dh(BOB_SK, ALICE_PK)) != SHARED:
        problems.append("compute_dh(Bob's private key, Alice's public key) disagrees")
    if problems:
        sys.exit("compare.py: candidates disagree on the RFC 7748 section 6.1 vector:\n  " + "\n  ".join(problems))


def cpu_info() -> Dict[str, Any]:
    model, flags = platform.processor() or "unknown", set()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "model name":
                    model = value.strip()
                elif key == "flags":
                    flags = set(value.split())
                    break
    except OSError:
        pass
    return {
        "model": model,
        "flags": {flag: flag in flags for flag in ("bmi2", "adx", "avx512ifma")},
        "logical_cpus": os.cpu_count(),
    }


def run(cands: List[Candidate], rounds: int, batch_ns: int, seed: int, progress: bool) -> None:
    for cand in cands:
        cand.run(10)  # warm caches and lazy initialisation
        cand.calibrate(batch_ns)
    rng = random.Random(seed)
    order = list(cands)
    for r in range(rounds):
        # Round-robin over all candidates, in a fresh order each round, so drift in
        # clock speed or machine load falls on every candidate alike.
        rng.shuffle(order)
        for cand in order:
            cand.measure()
        if progress:
            print(f"\rround {r + 1}/{rounds}", end="", file=sys.stderr, flush=True)
    if progress:
        print(file=sys.stderr)


def ratios(cands: List[Candidate]) -> Dict[int, Dict[str, Optional[float]]]:
    """For each row, the median over rounds of its time over the reference row's time in the same round.

    Per-round ratios: both rows of a round ran within milliseconds of each other, so a change of load
    between rounds moves both alike, where a ratio of two medians would take each from a different moment.
    """
    refs: Dict[Tuple[str, str], Candidate] = {}
    for cand in cands:
        for peer in cand.reference_for:
            refs[(cand.operation, peer)] = cand
    out = {}
    for cand in cands:
        out[id(cand)] = {}
        for peer, _, _ in PEERS:
            ref = refs.get((cand.operation, peer))
            out[id(cand)][peer] = (
                statistics.median(a / b for a, b in zip(cand.samples, ref.samples)) if ref else None
            )
    return out


def fmt_us(x: float) -> str:
    return f"{x:.2f}" if x >= 1 else f"{x:.3f}"


def fmt_ratio(x: Optional[float]) -> str:
    return "—" if x is None else f"{x:.2f}×"


def report(cands: List[Candidate], info: Dict[str, Any], rounds: int) -> str:
    rel = ratios(cands)
    flags = ", ".join(f"{k} {'yes' if v else 'no'}" for k, v in info["cpu"]["flags"].items())
    lines = [
        f"CPU: {info['cpu']['model']} ({info['cpu']['logical_cpus']} logical CPUs); flags: {flags}",
        "kestrune backend: not reported by the module; it takes the one its CPU runs fastest "
        "(the C++ benchmark's first line names it, with the CPU's vendor, family and model).",
        f"Python {info['python']}; kestrune from {info['versions']['kestrune_path']}; "
        f"PyNaCl {info['versions']['pynacl']}; cryptography {info['versions']['cryptography']}",
        "",
        f"Median µs per call over {rounds} interleaved rounds; spread is the fastest and slowest round. "
        "The ratio columns are the median over rounds of this row's time over that library's time "
        "for the same operation in the same round (below 1× is faster); cryptography's reference row is the one that starts from bytes; "
        "base64's is the standard library encoding both halves of the key bytes.",
        "",
        "| operation | candidate | µs/call | spread (µs) | " + " | ".join(h for _, h, _ in PEERS) + " |",
        "| --- | --- | ---: | ---: |" + " ---: |" * len(PEERS),
    ]
    for cand in cands:
        r = rel[id(cand)]
        lines.append(
            f"| {cand.operation} | {cand.name} | {fmt_us(cand.median())} | "
            f"{fmt_us(min(cand.samples))}–{fmt_us(max(cand.samples))} | "
            + " | ".join(fmt_ratio(r[peer]) for peer, _, _ in PEERS) + " |"
        )
    return "\n".join(lines)


def to_json(cands: List[Candidate], info: Dict[str, Any], settings: Dict[str, Any]) -> Dict[str, Any]:
    rel = ratios(cands)
    results = []
    for cand in cands:
        s = sorted(cand.samples)
        q = statistics.quantiles(s, n=4) if len(s) >= 2 else [s[0], s[0], s[0]]
        results.append({
            "operation": cand.operation,
            "candidate": cand.name,
            "library": cand.library,
            "statement": cand.stmt,
            "calls_per_round": cand.number,
            "us_per_call_median": cand.median(),
            "us_per_call_min": s[0],
            "us_per_call_max": s[-1],
            "us_per_call_quartiles": [q[0], q[2]],
            **{key: rel[id(cand)][peer] for peer, _, key in PEERS},
            "samples_us": cand.samples,
        })
    return {"machine": info, "settings": settings, "results": results}


def chart(cands: List[Candidate], path: str, title: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = {"kestrune": "#2b7bba", PYNACL: "#e08b2c", CRYPTOGRAPHY: "#5aa05a", BASE64: "#999999"}
    fig, grid = plt.subplots(2, 2, figsize=(13, 6.5))
    for ax, op in zip(grid.flat, OPERATIONS):
        rows = [c for c in cands if c.operation == op]
        med = [c.median() for c in rows]
        lo = [m - min(c.samples) for c, m in zip(rows, med)]
        hi = [max(c.samples) - m for c, m in zip(rows, med)]
        ys = list(range(len(rows)))
        ax.barh(ys, med, xerr=[lo, hi], color=[colours[c.library] for c in rows], height=0.6, capsize=3)
        ax.set_yticks(ys)
        ax.set_yticklabels([c.name for c in rows], fontsize=9)
        ax.invert_yaxis()
        ax.set_title(op, loc="left", fontsize=10)
        ax.set_xlabel("µs per call: median, whiskers at the fastest and slowest round", fontsize=8)
        right = max(max(c.samples) for c in rows)
        for y, m, c in zip(ys, med, rows):
            ax.text(max(c.samples) + right * 0.02, y, fmt_us(m), va="center", fontsize=8)
        ax.set_xlim(0, right * 1.2)
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 25, 3 with --quick)")
    parser.add_argument("--batch-ms", type=float, help="time per candidate per round (default 40, 2 with --quick)")
    parser.add_argument("--quick", action="store_true", help="a short smoke run: few rounds, short batches")
    parser.add_argument("--seed", type=int, default=7748, help="seed for the order within rounds")
    parser.add_argument("--json", metavar="PATH", help="write every figure, with the machine description, here")
    parser.add_argument("--chart", metavar="PATH", help="write a bar chart (PNG, needs matplotlib) here")
    args = parser.parse_args(argv)

    rounds = args.rounds or (3 if args.quick else 25)
    batch_ms = args.batch_ms or (2.0 if args.quick else 40.0)
    if rounds < 1 or batch_ms <= 0:
        parser.error("--rounds must be at least 1 and --batch-ms positive")

    info = {
        "cpu": cpu_info(),
        "python": platform.python_version(),
        "platform": platform.platform(),
        "versions": {
            "kestrune_path": kestrune.__file__,
            "pynacl": nacl.__version__,
            "cryptography": cryptography.__version__,
        },
    }

    cands = build_candidates()
    verify(cands)
    run(cands, rounds, int(batch_ms * 1e6), args.seed, progress=sys.stderr.isatty())
    print(report(cands, info, rounds))

    settings = {"rounds": rounds, "batch_ms": batch_ms, "quick": args.quick, "seed": args.seed}
    if args.json:
        os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(to_json(cands, info, settings), f, indent=2, ensure_ascii=False)
            f.write("\n")
    if args.chart:
        chart(cands, args.chart, f"X25519 from Python, µs per call: {info['cpu']['model']}, Python {info['python']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
