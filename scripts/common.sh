# Shared by the project's scripts: package set-up and the build.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# ensure_packages [LIST...]: installs the missing Debian packages of the lists in scripts/
# (default: packages.txt, what building and running the window needs).
ensure_packages() {
    local missing=()
    local pkg list
    (($# == 0)) && set -- packages.txt
    for list in "$@"; do
        while read -r pkg; do
            [[ -z "$pkg" || "$pkg" == \#* ]] && continue
            if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
                missing+=("$pkg")
            fi
        done <"$ROOT/scripts/$list"
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    # As root apt-get runs directly; otherwise through sudo, which a Debian machine set up
    # without it does not have.
    local sudo=()
    if [[ "$(id -u)" != 0 ]]; then
        if ! command -v sudo >/dev/null; then
            echo "Installing packages needs root, and sudo is not installed: run this script as"
            echo "root (su -), or install the packages as root: ${missing[*]}"
            exit 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake options...]: with JOBS compile jobs. A new folder gets Ninja
# where it is installed (its jobs run as soon as their inputs are there, where make waits for
# whole targets); a folder configured before keeps its generator.
configure_and_build() {
    local dir="$1"
    shift
    local generator=()
    if [[ ! -f "$dir/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
        generator=(-G Ninja)
    fi
    cmake -S "$ROOT" -B "$dir" "${generator[@]}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$JOBS"
}
