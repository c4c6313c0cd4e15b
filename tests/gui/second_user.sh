#!/usr/bin/env bash
# Runs a command as a second user id beside a folder of a third one that everyone may write to.
# Neither id has an account. All happens in a private mount namespace whose /tmp is a fresh
# tmpfs mounted noexec, so nothing stays behind on the machine however the command ends.
#
# second_user.sh COMMAND [ARG...]
#
# COMMAND is copied to a folder that the second user may run it from and runs with HOME its
# own empty folder (mode 0700). It sees SHARED_DIR, the third id's folder with mode 0777, and
# SECOND_UID; both folders lie on a mount that allows running programs.
# Exit status: COMMAND's, 77 when this cannot be done here (a skip for ctest), 2 on a set-up
# failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/private_mounts.sh"

if [[ "${1:-}" != --inside ]]; then
    if [[ "$(id -u)" != 0 ]]; then
        echo "SKIP: a second user id needs root"
        exit $SKIP
    fi
    for tool in unshare setpriv getent; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: needs $tool (Debian: util-linux, libc-bin)"
            exit $SKIP
        fi
    done
    enter_private_mounts "$@"
fi
shift
if (($# == 0)); then
    echo "second_user.sh: no command given" >&2
    exit 2
fi

# Ids with neither an account nor a group; bounded.
free_ids=()
for ((id = 61000; id < 62000 && ${#free_ids[@]} < 2; id++)); do
    if ! getent passwd "$id" >/dev/null && ! getent group "$id" >/dev/null; then
        free_ids+=("$id")
    fi
done
if ((${#free_ids[@]} < 2)); then
    echo "SKIP: no two free user ids between 61000 and 61999"
    exit $SKIP
fi
user="${free_ids[0]}"
other="${free_ids[1]}"

# Held open: the build, and the sanitizers' suppressions, may lie under the /tmp hidden below.
exec 3<"$1"
suppressions=""
if [[ "${LSAN_OPTIONS:-}" =~ suppressions=([^:]+) && -r "${BASH_REMATCH[1]}" ]]; then
    suppressions="${BASH_REMATCH[1]}"
    exec 4<"$suppressions"
fi

# The namespace's own /tmp hides the machine's; Qt puts a missing runtime folder there.
if ! mount -t tmpfs -o noexec,nosuid,nodev,mode=1777,size=64m ipcamera-tmp /tmp 2>/dev/null; then
    echo "SKIP: mounting a tmpfs is not allowed here"
    exit $SKIP
fi
work=/tmp/exec
mkdir "$work"
mount -t tmpfs -o exec,nosuid,nodev,mode=0755,size=256m ipcamera-exec "$work"
mkdir -m 0755 "$work/bin"
mkdir -m 0700 "$work/home"
mkdir -m 0777 "$work/shared"
chown "$user:$user" "$work/home"
chown "$other:$other" "$work/shared"
chmod 0777 "$work/shared"
program="$work/bin/$(basename "$1")"
install -m 0755 /dev/fd/3 "$program"
exec 3<&-
if [[ -n "$suppressions" ]]; then
    install -m 0644 /dev/fd/4 "$work/bin/lsan.supp"
    exec 4<&-
    export LSAN_OPTIONS="${LSAN_OPTIONS/suppressions=$suppressions/suppressions=$work/bin/lsan.supp}"
fi
shift

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    end_command
    umount -l "$work" 2>/dev/null || true
    umount -l /tmp 2>/dev/null || true
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cd "$work/home"
run_command env HOME="$work/home" SHARED_DIR="$work/shared" SECOND_UID="$user" \
    setpriv --reuid="$user" --regid="$user" --clear-groups -- "$program" "$@"
