# Shared setup for the project's scripts: system packages, interpreters, virtual environments.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

log() { printf '\n== [%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

# The Debian packages the C++ tests, benchmarks and fuzzers build against.
SYSTEM_PACKAGES="pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev clang libclang-rt-14-dev valgrind"

ensure_system_packages() {
    if pkg-config --exists gtest gtest_main benchmark libsodium 2>/dev/null && command -v clang++ >/dev/null \
        && command -v valgrind >/dev/null; then
        return 0
    fi
    if [ -f /etc/debian_version ] && [ "$(id -u)" = 0 ]; then
        log "installing system packages: $SYSTEM_PACKAGES"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # shellcheck disable=SC2086
        apt-get install -y -qq $SYSTEM_PACKAGES >/dev/null
        return 0
    fi
    cat >&2 <<MSG
The C++ tests need these system packages, which this script can install only
on Debian as root:
    $SYSTEM_PACKAGES
Install them (on Debian or Ubuntu: sudo apt-get install $SYSTEM_PACKAGES),
then run this command again.
MSG
    exit 1
}

# The interpreter for a version such as 3.8: pyenv's, else one on PATH.
find_python() {
    local v=$1 p
    for p in "$HOME"/.pyenv/versions/"$v".*/bin/python"$v" "$(command -v "python$v" 2>/dev/null)"; do
        if [ -n "$p" ] && [ -x "$p" ]; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

# Creates (or reuses) a virtual environment and installs packages into it.
make_venv() {
    local python=$1 dir=$2
    shift 2
    if [ ! -x "$dir/bin/python" ]; then
        "$python" -m venv "$dir"
    fi
    "$dir/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
    if [ $# -gt 0 ]; then
        "$dir/bin/python" -m pip install -q --disable-pip-version-check "$@"
    fi
}

# Builds and installs kestrune from this checkout into a virtual environment.
install_kestrune() {
    local dir=$1
    "$dir/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$ROOT"
}
