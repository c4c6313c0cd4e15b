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
    local quiet=() loud=()
    for pkg in "${missing[@]}"; do
        if [[ " ${QUIET_SERVICE_PACKAGES[*]} " == *" $pkg "* ]]; then quiet+=("$pkg"); else loud+=("$pkg"); fi
    done
    if ((${#loud[@]})); then
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${loud[@]}"
    fi
    if ((${#quiet[@]})); then
        install_without_services "${quiet[@]}"
    fi
}

# Packages whose service only the tests start, inside their own network namespaces: installing
# them must not start or enable it on this machine (openssh-server would open port 22 here).
QUIET_SERVICE_PACKAGES=(openssh-server)
# The units each of them starts and enables when installed the usual way.
declare -A QUIET_SERVICE_UNITS=([openssh-server]="ssh.service ssh.socket")

# install_without_services PACKAGE...: apt-get install with a policy-rc.d that refuses every
# start (exit 101), removed again also when the install fails; then, where systemd runs, the
# units the packages enabled are disabled again. Uses sudo from ensure_packages.
install_without_services() {
    local policy=/usr/sbin/policy-rc.d
    local units=() more=() pkg status=0
    for pkg in "$@"; do
        read -r -a more <<<"${QUIET_SERVICE_UNITS[$pkg]:-}"
        units+=("${more[@]}")
    done
    # A policy of the machine's own stays as it is: it decides on starts already. Ours goes
    # when the subshell ends, however it ends (a failed install, Ctrl+C).
    (
        if [[ ! -e "$policy" ]]; then
            trap '"${sudo[@]}" rm -f "$policy"' EXIT
            trap 'exit 130' INT
            trap 'exit 143' TERM
            printf '#!/bin/sh\n# IPCamera scripts/common.sh: no service starts during this install.\nexit 101\n' |
                "${sudo[@]}" tee "$policy" >/dev/null
            "${sudo[@]}" chmod 0755 "$policy"
        fi
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$@"
    ) || status=$?
    ((status == 0)) || exit "$status"
    if [[ -d /run/systemd/system ]] && ((${#units[@]})); then
        "${sudo[@]}" systemctl disable --quiet "${units[@]}" 2>/dev/null || true
    fi
    echo "Installed ${*} without starting or enabling ${units[*]}"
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
