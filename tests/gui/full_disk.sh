#!/usr/bin/env bash
# Runs a command beside a fresh tmpfs of 256 KiB, made in a private mount namespace, so that
# nothing stays mounted on the machine however the command ends.
#
# full_disk.sh COMMAND [ARG...]
#
# COMMAND sees REPORT_FULL_DIR, the empty mount point, which it may fill.
# Exit status: COMMAND's, 77 when mounting is not allowed here (a skip for ctest), 2 on a
# set-up failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/private_mounts.sh"

if [[ "${1:-}" != --inside ]]; then
    if [[ "$(id -u)" != 0 ]]; then
        echo "SKIP: a tmpfs mount needs root"
        exit $SKIP
    fi
    enter_private_mounts "$@"
fi
shift
if (($# == 0)); then
    echo "full_disk.sh: no command given" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/full-disk.XXXXXX")"
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    end_command
    # Lazily: a process of the command that outlived it may still hold a file there.
    umount -l "$work/small" 2>/dev/null || true
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$work/small"
if ! mount -t tmpfs -o nosuid,nodev,size=256k ipcamera-full "$work/small" 2>/dev/null; then
    echo "SKIP: mounting a tmpfs is not allowed here"
    exit $SKIP
fi

run_command env REPORT_FULL_DIR="$work/small" "$@"
