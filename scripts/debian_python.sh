#!/usr/bin/env bash
# Unpacks Debian unstable's CPython VERSION (e.g. 3.15) under build/ so that it runs on this older system; prints the interpreter's path.
#
# Usage: debian_python.sh VERSION
# Exit status: 0 with the path on stdout; 77 when the unstable suite no longer
# offers one of the packages (named on stderr), which the test command reports
# as NOT TESTED; anything else is a failure.
#
# The packages need a newer glibc than the system's, so nothing is installed:
# apt runs with a configuration and state of its own (under build/), downloads
# the interpreter and every library it and the extension load, and dpkg -x
# unpacks them into one folder. The interpreter is pointed at that folder's
# loader and libraries with DT_RPATH (not DT_RUNPATH, which would not apply to
# the standard library's own extension modules, e.g. _ssl). Compiling against
# it needs a folder holding only the python3.x subfolder that its pyconfig.h
# includes (<build>/include, linked from the interpreter's include/python3.x;
# python_build_env in common.sh has CPATH for an unpack without the link): the
# unpacked root's whole usr/include would bring newer glibc headers, and with
# them newer symbol versions, into the build.
set -euo pipefail
source "$(dirname "$0")/common.sh"

v=${1:?usage: debian_python.sh VERSION (e.g. 3.15)}
case $v in 3.[0-9]|3.[0-9][0-9]) ;; *) echo "debian_python.sh: not a CPython version: $v" >&2; exit 2 ;; esac
[ "$(uname -m)" = x86_64 ] || { echo "debian_python.sh: x86-64 only" >&2; exit 2; }
for tool in apt-get dpkg patchelf; do
    command -v "$tool" >/dev/null || { echo "debian_python.sh: $tool not found (Debian's apt, dpkg and patchelf are needed)" >&2; exit 1; }
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || { echo "debian_python.sh: $keyring not found (package debian-archive-keyring)" >&2; exit 1; }

top="$ROOT/build/debian-python/$v"
root="$top/root"
python="$root/usr/bin/python$v"
triplet=x86_64-linux-gnu

# The interpreter, its standard library and headers, venv; the libraries they and
# the extension load (the system's are older than these packages were built for);
# pip, as the wheel that venvs are seeded from.
packages=(
    "python$v" "python$v-minimal" "libpython$v-minimal" "libpython$v-stdlib" "libpython$v" "libpython$v-dev" "python$v-venv"
    libc6 libgcc-s1 libstdc++6 libssl3t64 libffi8 libexpat1 zlib1g libbz2-1.0 liblzma5 libzstd1 libsqlite3-0
    libncursesw6 libtinfo6 libreadline8t64 libuuid1 libmpdec4 libdb5.3t64 python3-pip-whl
)

# The mirror the system's own apt uses (DEBIAN_MIRROR overrides it).
mirror=${DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
        /^URIs:/ { uri = $2 } /^Suites:/ { if ($0 !~ /-security/ && uri != "") { print uri; exit } }')
fi
if [ -z "$mirror" ]; then
    mirror=$(grep -hE '^deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
        | grep -v security | awk '{ for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }')
fi
[ -n "$mirror" ] || { echo "debian_python.sh: no Debian mirror in the system's apt sources; set DEBIAN_MIRROR" >&2; exit 1; }

# One apt state for every version, so that 3.14 and 3.15 fetched side by side read
# the suite's index once (building apt's cache from it is most of a minute of CPU).
apt="$ROOT/build/debian-python/apt"
rm -rf "$top"
mkdir -p "$apt/sources.list.d" "$apt/preferences.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$top/debs" "$root"
apt_options=(
    -o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
    -o "Dir::Etc::preferencesparts=$apt/preferences.d" -o "Dir::State=$apt/state"
    -o "Dir::State::status=$apt/state/status" -o "Dir::Cache=$apt/cache" -o "APT::Architecture=amd64"
    # Kept, where a container's apt configuration turns them off: without them every
    # apt call rebuilds its cache from the suite's index, over a second each.
    -o "Dir::Cache::pkgcache=pkgcache.bin" -o "Dir::Cache::srcpkgcache=srcpkgcache.bin"
)
exec 9>"$apt.lock"
flock 9
echo "deb [signed-by=$keyring] $mirror unstable main" >"$apt/sources.list.new"
# The index is read again when over an hour old, or when the mirror changed.
if [ -z "$(find "$apt/updated" -mmin -60 2>/dev/null)" ] || ! cmp -s "$apt/sources.list.new" "$apt/sources.list"; then
    mv "$apt/sources.list.new" "$apt/sources.list"
    : >"$apt/state/status"
    rm -f "$apt/updated"
    echo "debian_python.sh: CPython $v from Debian unstable ($mirror), into $root" >&2
    apt-get "${apt_options[@]}" -qq update >"$top/apt-update.log" 2>&1 \
        || { cat "$top/apt-update.log" >&2; echo "debian_python.sh: apt-get update of the unstable suite failed" >&2; exit 1; }
    touch "$apt/updated"
else
    rm -f "$apt/sources.list.new"
    echo "debian_python.sh: CPython $v from Debian unstable ($mirror, its index read at $(date -r "$apt/updated" +%H:%M)), into $root" >&2
fi

# Each package that has no candidate version (or is only a virtual name) is missing.
mapfile -t missing < <(apt-cache "${apt_options[@]}" policy "${packages[@]}" 2>/dev/null | awk -v want="${packages[*]}" '
    /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
    /^  Candidate: / && $2 != "(none)" { found[name] = 1 }
    END { n = split(want, list, " "); for (i = 1; i <= n; i++) if (!(list[i] in found)) print list[i] }')
if [ ${#missing[@]} -gt 0 ]; then
    echo "debian_python.sh: Debian's unstable suite no longer offers ${missing[*]}: CPython $v cannot be obtained this way" >&2
    exit 77
fi

(cd "$top/debs" && apt-get "${apt_options[@]}" -qq download "${packages[@]}") >"$top/apt-download.log" 2>&1 \
    || { cat "$top/apt-download.log" >&2; echo "debian_python.sh: apt-get download failed" >&2; exit 1; }
flock -u 9
for deb in "$top"/debs/*.deb; do
    dpkg -x "$deb" "$root"
done
dpkg-deb -f "$(ls "$top"/debs/python"$v"-minimal_*.deb)" Version >"$top/debian-version"

loader="$root/usr/lib/$triplet/ld-linux-x86-64.so.2"
[ -e "$loader" ] || { echo "debian_python.sh: the unpacked libc6 has no $loader" >&2; exit 1; }
[ -x "$python" ] || { echo "debian_python.sh: python$v-minimal did not unpack $python" >&2; exit 1; }
patchelf --set-interpreter "$loader" --force-rpath --set-rpath "$root/usr/lib/$triplet" "$python"
readelf -d "$python" | grep -q '(RPATH)' || { echo "debian_python.sh: $python has no DT_RPATH after patchelf" >&2; exit 1; }

# pyconfig.h includes <x86_64-linux-gnu/python3.x/pyconfig.h>: a folder with only that in it.
mkdir -p "$top/include/$triplet"
ln -s "$root/usr/include/$triplet/python$v" "$top/include/$triplet/python$v"
[ -f "$top/include/$triplet/python$v/pyconfig.h" ] || { echo "debian_python.sh: libpython$v-dev has no $triplet/python$v/pyconfig.h" >&2; exit 1; }
# The same folder reached through the interpreter's own include folder, which every
# build against it is given (-I): such a build needs no CPATH, and so compiles its
# Python-free objects with the environment of any other interpreter's build, which
# the compiler cache (module_build in common.sh) takes into account.
ln -s "$top/include/$triplet" "$root/usr/include/python$v/$triplet"
[ -f "$root/usr/include/python$v/$triplet/python$v/pyconfig.h" ] || { echo "debian_python.sh: $triplet/python$v/pyconfig.h not reached from include/python$v" >&2; exit 1; }

# The interpreter must run, with the modules a test run and a build need.
"$python" -c 'import ssl, ctypes, sqlite3, lzma, bz2, zlib, venv, sysconfig, readline' \
    || { echo "debian_python.sh: the unpacked CPython $v does not run or lacks a standard module" >&2; exit 1; }
ls "$root"/usr/share/python-wheels/pip-*.whl >/dev/null 2>&1 \
    || { echo "debian_python.sh: python3-pip-whl did not unpack a pip wheel" >&2; exit 1; }
echo "debian_python.sh: CPython $("$python" -c 'import platform; print(platform.python_version())') (Debian $(cat "$top/debian-version"))" >&2
echo "$python"
