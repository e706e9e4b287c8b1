"""Fails when a library built with CPU-specific flags defines a weak symbol.

The linker may pick any copy of a weak (inline, template) definition; if it
picked the one compiled with -madx or -mavx512*, code that runs on every CPU
would execute those instructions. Arguments: nm, then the static libraries.
"""
import subprocess
import sys


def main(nm, libraries):
    bad = []
    for lib in libraries:
        out = subprocess.run([nm, "-C", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
        current = lib
        for line in out.splitlines():
            if line.endswith(":"):
                current = f"{lib}({line[:-1]})"
                continue
            fields = line.split(maxsplit=2)
            # DW.ref.* are data words pointing at the C++ personality routine,
            # emitted wherever unwinding is needed; they hold no code.
            if len(fields) == 3 and fields[1] in ("W", "V", "i") and not fields[2].startswith("DW.ref."):
                bad.append(f"{current}: {fields[2]}")
    if bad:
        print("weak definitions in CPU-specific objects:", *bad, sep="\n  ")
        return 1
    print(f"{len(libraries)} CPU-specific libraries, no weak definitions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
