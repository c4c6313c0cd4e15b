#!/usr/bin/env bash
# A batch ended by SIGTERM, SIGINT or SIGHUP while two cameras take their packages: the program
# ends at once with status 0 and no box, its uploaders end, the uploader's copy is removed and the
# batch's record stays for the next start. The batch window is opened by tools/batch-shot as
# "Update selected ..." opens it, in the main window of the real program's code.
#   batch_signal_test.sh BATCH_SHOT CAMERA_SIM
set -uo pipefail
shot="$1"
sim="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/batch-signal-XXXXXX")" || exit 1
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to TENTHS tenths of a second for COMMAND to succeed.
wait_for() {
    local tenths="$1" tries
    shift
    for ((tries = 0; tries < tenths; tries++)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
uploaders_of() { # PID COUNT: PID has COUNT child processes, its uploaders
    (($(pgrep -P "$1" 2>/dev/null | wc -l) == $2))
}
has_line() { grep -qs "$2" "$1"; }
uploading() { # LOG: the check's connection and the upload's
    (($(grep -cs '^open ' "$1") >= 2))
}

# A package the slow cameras take minutes for.
head -c 2000000 /dev/zero >"$work/webui.bin"

run_case() {
    local signal="$1"
    local dir="$work/$signal"
    mkdir -p "$dir/tmp" "$dir/runtime"
    chmod 700 "$dir/tmp" "$dir/runtime"
    local port=0 n
    for n in 2 3; do
        "$sim" --listen "127.0.0.$n" --port "$port" --series both --password demo \
            --read-rate 16 --connection-log "$dir/connections-$n" --ready-file "$dir/ready-$n" \
            >>"$dir/cameras.log" 2>&1 &
        pids+=($!)
        if ! wait_for 100 has_line "$dir/ready-$n" '[0-9]'; then
            if ((n == 2)) && grep -qs 'Cannot assign\|bind' "$dir/cameras.log"; then
                echo "SKIP: no loop-back address 127.0.0.2 here"
                exit 77
            fi
            check "$signal: camera 127.0.0.$n ready" 1
            return
        fi
        port="$(tr -dc '0-9' <"$dir/ready-$n")"
    done

    QT_QPA_PLATFORM=offscreen TMPDIR="$dir/tmp" XDG_RUNTIME_DIR="$dir/runtime" \
        XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_STATE_HOME="$dir/state" \
        "$shot" "$port" "$work/webui.bin" demo 2 127.0.0.2 127.0.0.3 \
        >"$dir/shot.out" 2>"$dir/shot.err" &
    local window=$!
    pids+=("$window")
    wait_for 300 has_line "$dir/shot.out" '^batch-shot: running 2'
    check "$signal: two cameras running" $?
    # Both uploaders run and both cameras have a connection open.
    wait_for 300 uploaders_of "$window" 2
    check "$signal: two uploader processes" $?
    local uploaders
    uploaders="$(pgrep -P "$window" | tr '\n' ' ')"
    for n in 2 3; do
        wait_for 300 uploading "$dir/connections-$n"
        check "$signal: camera 127.0.0.$n takes its package" $?
    done

    kill -"$signal" "$window"
    wait_for 300 bash -c "! kill -0 $window 2>/dev/null"
    check "$signal: the program ended" $?
    wait "$window"
    local rc=$?
    check "$signal: exit status 0 (got $rc)" $((rc != 0))
    local status=0
    for pid in $uploaders; do
        kill -0 "$pid" 2>/dev/null && status=1
    done
    check "$signal: no uploader left" $status
    test -z "$(find "$dir/tmp" -mindepth 1 -print -quit)"
    check "$signal: the copy and its folder removed" $?
    ! grep -qs 'Close anyway' "$dir/shot.err"
    check "$signal: no question asked" $?
    # The batch did not finish: its record stays for the next start, without the password.
    local record="$dir/state/ipcamera/unfinished-batch.json"
    grep -qs '"phase": "sending"' "$record"
    check "$signal: the batch's record kept" $?
    ! grep -qs 'demo' "$record"
    check "$signal: no password in the record" $?
    ((failures == 0)) || sed 's/^/  | /' "$dir/shot.err" | tail -20
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    pids=()
}

for signal in TERM INT HUP; do
    run_case "$signal"
done
exit $((failures > 0))
