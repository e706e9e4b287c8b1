#!/usr/bin/env python3
"""Writes a copy of one shipped source with one planted fault, for a test-only build of the interval proof.

plant_fault.py SOURCE ROOT RELPATH OLD NEW STAMP
copies SOURCE to ROOT/RELPATH with the one occurrence of OLD replaced by NEW,
so that a build with -iquote ROOT includes the faulted copy in place of the
original, and writes STAMP (the build's record that it ran). OLD must occur
exactly once: a fault that no longer applies is an error, not a silent pass.
"""
import pathlib
import sys


def main() -> int:
    source, root, relpath, old, new, stamp = sys.argv[1:]
    text = pathlib.Path(source).read_text()
    count = text.count(old)
    if count != 1:
        print(f"plant_fault.py: {old!r} occurs {count} times in {source}, not once", file=sys.stderr)
        return 1
    out = pathlib.Path(root) / relpath
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text.replace(old, new))
    pathlib.Path(stamp).write_text(f"// {relpath} with {old!r} -> {new!r}, at {out}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
