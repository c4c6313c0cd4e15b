#!/usr/bin/env bash
# Runs a command beside two fresh tmpfs mounts, one mounted noexec and one that allows running
# programs. They are made in a private mount namespace, so nothing stays mounted on the machine
# however the command ends.
#
# noexec.sh COMMAND [ARG...]
#
# COMMAND sees NOEXEC_DIR and EXEC_DIR, the two mount points, both empty.
# Exit status: COMMAND's, 77 when mounting is not allowed here (a skip for ctest), 2 on a
# set-up failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/private_mounts.sh"

if [[ "${1:-}" != --inside ]]; then
    if [[ "$(id -u)" != 0 ]]; then
        echo "SKIP: noexec mounts need root"
        exit $SKIP
    fi
    enter_private_mounts "$@"
fi
shift
if (($# == 0)); then
    echo "noexec.sh: no command given" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/noexec.XXXXXX")"
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    end_command
    # Lazily: a process of the command that outlived it may still hold a file there.
    umount -l "$work/noexec" 2>/dev/null || true
    umount -l "$work/exec" 2>/dev/null || true
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$work/noexec" "$work/exec"
if ! mount -t tmpfs -o noexec,nosuid,nodev,size=256m ipcamera-noexec "$work/noexec" 2>/dev/null; then
    echo "SKIP: mounting a tmpfs is not allowed here"
    exit $SKIP
fi
# The machine's own /tmp may be noexec too; this one surely is not.
mount -t tmpfs -o exec,nosuid,nodev,size=256m ipcamera-exec "$work/exec"

run_command env NOEXEC_DIR="$work/noexec" EXEC_DIR="$work/exec" "$@"
