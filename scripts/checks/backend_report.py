"""Which backend each gtest suite ran on, and on which build, from meson's JSON test logs."""
import collections
import json
import re
import sys

# Programs whose cases all concern one backend without naming it.
WHOLE_PROGRAM = {"adx": "adx", "avx2": "avx2", "ifma": "ifma", "ifma_on_ifma_model": "ifma_model", "ifma_model_slow": "ifma_model"}
CASE = re.compile(r"^\[\s+(OK|SKIPPED|FAILED)\s+\]\s+(\S+)")
NOTE = re.compile(r"^\[   NOTE   \] backend '([^']+)' (runs here|needs CPU features)", re.M)


def build_of(backend):
    return "intrinsics model" if backend.endswith("_model") else "real instructions"


def main(paths):
    ran = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
    compared = None
    for path in paths:
        for line in open(path):
            entry = json.loads(line)
            test = entry["name"].split(":")[-1]
            out = entry.get("stdout", "")
            if test == "ifma_model_vs_hardware":
                states = [m.group(1) for m in map(CASE.match, out.splitlines()) if m]
                compared = "skipped: this CPU lacks AVX-512 IFMA" if "SKIPPED" in states else (
                    "%d intrinsics compared, %s" % (states.count("OK") + states.count("FAILED"),
                                                    "all equal" if "FAILED" not in states else "DIFFERENCES"))
                continue
            for m in map(CASE.match, out.splitlines()):
                if not m:
                    continue
                state, case = m.groups()
                if case.startswith("Backends/"):
                    backend = case.rsplit("/", 1)[1]
                elif test in WHOLE_PROGRAM and not case.startswith("IfmaGate"):
                    backend = WHOLE_PROGRAM[test]
                else:
                    continue
                ran[backend][test][state] += 1
            # Programs that run every backend in one case say which ones ran.
            for name, how in NOTE.findall(out):
                ran[name][test]["FAILED" if how == "runs here" and entry["result"] != "OK" else
                                "OK" if how == "runs here" else "SKIPPED"] += 1
    print("gtest suites by backend and build (cases run / skipped because the CPU lacks the backend's features):")
    for backend in sorted(ran, key=lambda b: (b.replace("_model", ""), b)):
        cells = []
        for test, c in sorted(ran[backend].items()):
            run = c["OK"] + c["FAILED"]
            cells.append("%s %s" % (test, "%d ran" % run if run else "SKIPPED") +
                         (" (%d FAILED)" % c["FAILED"] if c["FAILED"] else ""))
        print("  %-12s %-19s %s" % (backend, build_of(backend), "; ".join(cells)))
    if compared is not None:
        print("  the intrinsics model against the real instructions: " + compared)


if __name__ == "__main__":
    main(sys.argv[1:])
