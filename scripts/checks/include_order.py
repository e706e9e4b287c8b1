"""Every source that reaches Python.h includes it first, itself or through the header it includes first.

CPython requires Python.h before any standard header: its pyconfig.h defines feature
macros (_POSIX_C_SOURCE, _XOPEN_SOURCE) that a standard header included earlier has
already set differently, which newer CPython versions turn into redefinition warnings.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# Where this project's quoted includes are found: beside the source, then these.
SEARCH = [ROOT / "include", ROOT / "src", ROOT / "tests"]


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def resolve(name, beside):
    for base in [beside, *SEARCH]:
        candidate = base / name
        if candidate.is_file():
            return candidate
    return None


def reaches_python(path, seen):
    """Whether path includes Python.h, directly or through the project's own headers."""
    if path in seen:
        return False
    seen.add(path)
    for kind, name in includes(path):
        if name == "Python.h":
            return True
        header = resolve(name, path.parent) if kind == '"' else None
        if header and reaches_python(header, seen):
            return True
    return False


def python_first(path):
    """Whether the first include of path is Python.h or a header of ours that has it first."""
    found = includes(path)
    if not found:
        return False
    kind, name = found[0]
    if name == "Python.h":
        return True
    header = resolve(name, path.parent) if kind == '"' else None
    return header is not None and python_first(header)


def main():
    sources = [p for d in ("src", "tests", "bench", "fuzz") for p in (ROOT / d).rglob("*")
               if p.suffix in (".c", ".cpp")]
    checked, wrong = 0, []
    for source in sorted(sources):
        if not reaches_python(source, set()):
            continue
        checked += 1
        if not python_first(source):
            first = includes(source)[0]
            wrong.append("{}: first include is {}{}{}".format(
                source.relative_to(ROOT), first[0], first[1], ">" if first[0] == "<" else '"'))
    if wrong:
        print("\n".join(wrong))
        sys.exit("include order: Python.h must come first in these sources (directly or through "
                 "the header included first)")
    if checked == 0:
        sys.exit("include order: no source includes Python.h; is the search broken?")
    print("include order: Python.h first in all {} sources that use it".format(checked))


if __name__ == "__main__":
    main()
