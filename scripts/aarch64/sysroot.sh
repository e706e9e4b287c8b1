#!/usr/bin/env bash
# Unpacks Debian 12's arm64 CPython 3.11, its runtime libraries and the test libraries into a sysroot for qemu-user and the cross build.
#
# Usage: sysroot.sh DIR. Downloads with apt-get under a private state
# (its own lists, cache and empty dpkg status below DIR), so it needs neither
# root nor the system's dpkg lock, and leaves the machine's apt alone. The
# packages are unpacked with dpkg -x, never installed. Reruns reuse DIR.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

dir=${1:?usage: sysroot.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sysroot="$dir/root"
apt_dir="$dir/apt"
stamp="$dir/complete"

# The interpreter and the venv module; the C and C++ runtime and the libraries
# the interpreter's extension modules load; GoogleTest and libsodium (the core
# suites' oracle) for the cross-built tests.
PACKAGES="python3.11 python3.11-minimal libpython3.11-minimal libpython3.11-stdlib libpython3.11
libpython3.11-dev python3.11-venv python3-pip-whl python3-setuptools-whl
libc6 libgcc-s1 libstdc++6 libssl3 libffi8 libexpat1 zlib1g libbz2-1.0 liblzma5 libsqlite3-0
libncursesw6 libtinfo6 libreadline8 libuuid1 libdb5.3 libcrypt1 libnsl2 libtirpc3
libgtest-dev libgmock-dev libsodium23 libsodium-dev"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(echo $PACKAGES)" ]; then
    echo "arm64 sysroot: $sysroot (kept)"
    exit 0
fi

mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,etc/sources.list.d,etc/preferences.d,debs}
: >"$apt_dir/state/status"
# The machine's own Debian 12 mirror, as its apt is configured, for arm64.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null \
    | awk '$2 == "bookworm" && $3 == "main" {print $1; exit}')
[ -n "$mirror" ] || { echo "sysroot.sh: this machine's apt has no Debian 12 (bookworm) main source" >&2; exit 1; }
echo "deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
    >"$apt_dir/etc/sources.list"

apt_private() {
    apt-get -q \
        -o APT::Architecture=arm64 -o APT::Architectures::=arm64 \
        -o Dir::State="$apt_dir/state" -o Dir::State::status="$apt_dir/state/status" \
        -o Dir::Cache="$apt_dir/cache" \
        -o Dir::Etc::SourceList="$apt_dir/etc/sources.list" \
        -o Dir::Etc::SourceParts="$apt_dir/etc/sources.list.d" \
        -o Dir::Etc::Preferences="$apt_dir/etc/preferences" \
        -o Dir::Etc::PreferencesParts="$apt_dir/etc/preferences.d" \
        -o Debug::NoLocking=true -o APT::Sandbox::User=root \
        "$@"
}

apt_private update >/dev/null
# shellcheck disable=SC2086
(cd "$apt_dir/debs" && apt_private download $PACKAGES >/dev/null)

rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$apt_dir"/debs/*.deb; do
    dpkg -x "$deb" "$sysroot"
done
# Debian's merged /usr: the loader is looked up as /lib/ld-linux-aarch64.so.1.
for d in bin lib sbin; do
    if [ ! -e "$sysroot/$d" ]; then ln -s "usr/$d" "$sysroot/$d"; fi
done
# What the packages' postinst would do: compile the standard library, which
# also spares every interpreter start under qemu compiling it again (about
# 0.4 s of each). Its own tests are left out.
# A host CPython 3.11 of the same bytecode (magic number) writes the same files
# (3.11.7's and Debian's 3.11.2's agree byte for byte) for a seventh of the CPU
# time the arm64 one takes under qemu.
magic='import importlib.util; print(importlib.util.MAGIC_NUMBER.hex())'
compiler=(qemu-aarch64-static -L "$sysroot" "$sysroot/usr/bin/python3.11")
if host=$(find_python 3.11) && [ "$("$host" -c "$magic")" = "$("${compiler[@]}" -c "$magic")" ]; then
    compiler=("$host")
fi
"${compiler[@]}" -m compileall -q -j 2 -x '/python3\.11/(test|lib2to3/tests)/' "$sysroot/usr/lib/python3.11" >/dev/null
echo $PACKAGES >"$stamp"
echo "arm64 sysroot: $sysroot"
