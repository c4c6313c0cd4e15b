#!/usr/bin/env bash
# The window under Xvfb with its temporary-files location on a noexec mount: it uploads to the
# camera through a copy in the runtime folder; with every folder noexec, "Start" tells that the
# uploader could not be started. Runs inside lan.sh's PC namespace, beside noexec.sh's mounts:
#   lan.sh --sim CAMERA-SIM --camera "--user admin --password noexec-secret" --
#       noexec.sh noexec_window_test.sh START-CLICK
set -uo pipefail
start_click="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lan/inside_lan.sh"
require_lan_namespace noexec_window_test.sh
if [[ -z "${NOEXEC_DIR:-}" || -z "${EXEC_DIR:-}" ]]; then
    echo "noexec_window_test.sh runs only through noexec.sh" >&2
    exit 2
fi
if ! command -v Xvfb >/dev/null; then
    echo "SKIP: needs Xvfb (Debian: xvfb)"
    exit 77
fi

cleanup() {
    stop_session_bus
    stop_xvfb
    wait 2>/dev/null
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../session_bus.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
if ! start_session_bus "$EXEC_DIR/bus"; then
    echo "FAILED: no session bus of the test's own"
    exit 1
fi

if ! start_xvfb "$EXEC_DIR/display"; then
    echo "FAILED: Xvfb named no display"
    exit 1
fi

read -r camera _ <<<"$LAN_HOSTS"
read -r port _ <<<"$LAN_PORTS"
read -r store _ <<<"$LAN_STORES"
package="$EXEC_DIR/package file.bin"
head -c 200000 /dev/urandom >"$package"

# run NAME TMPDIR RUNTIME CACHE-HOME: the window with these folders, one "Start".
run() {
    local name="$1"
    mkdir -p "$2" "$3" "$4"
    chmod 700 "$2" "$3" "$4"
    out="$EXEC_DIR/$name.out"
    err="$EXEC_DIR/$name.err"
    # Bounded, so that a window that hangs fails here with its output instead of at ctest's limit.
    # camera-sim here never restarts: the uploader's watch after the package lasts a second.
    timeout -k 5 60 env QT_QPA_PLATFORM=xcb DISPLAY="$display" TMPDIR="$2" XDG_RUNTIME_DIR="$3" \
        XDG_CACHE_HOME="$4" IPCAMERA_WATCH_SECONDS=1 "$start_click" "$camera" "$port" bin admin noexec-secret \
        "$package" >"$out" 2>"$err"
    check "$name: the window ran and ended" $?
}
copied_into() { # FOLDER: the copy line names a private folder directly inside FOLDER
    grep -qE "^\"\[Tarnwick\] KV-Webui-tool erfolgreich nach $1/KV-webui-tool-[^/]+ kopiert\" \$" "$err"
}

# The temporary-files location is noexec: the copy goes to the runtime folder and uploads.
tmp="$NOEXEC_DIR/upload/tmp"
runtime="$EXEC_DIR/upload/runtime"
run upload "$tmp" "$runtime" "$EXEC_DIR/upload/cache"
check "upload: the copy went to the runtime folder" $(copied_into "$runtime"; echo $?)
check "upload: the success lines" \
    $(grep -qxF "item: File transfer successfully, please wait until the camera is restarting!" "$out"; echo $?)
check "upload: the camera holds the package" $(cmp -s "$package" "$store/package-1"; echo $?)
check "upload: no start failure" $(! grep -q "could not be started\|Could not start" "$out" "$err"; echo $?)
check "upload: nothing left in the runtime folder or TMPDIR" \
    $([[ -z "$(ls -A "$runtime")$(ls -A "$tmp")" ]]; echo $?)
((failures)) && { echo "--- output:"; cat "$out"; echo "--- stderr:"; cat "$err"; }
before=$failures

# Every candidate is noexec: the copy stays in the temporary-files location and cannot start.
tmp="$NOEXEC_DIR/blocked/tmp"
run blocked "$tmp" "$NOEXEC_DIR/blocked/runtime" "$NOEXEC_DIR/blocked/cache"
check "blocked: the copy went to the temporary-files location" $(copied_into "$tmp"; echo $?)
mapfile -t items <"$out"
check "blocked: two items ('${items[*]}')" $((${#items[@]} != 2))
check "blocked: 'Please wait ...' first" $([[ "${items[0]:-}" == "item: Please wait ..." ]]; echo $?)
check "blocked: the start failure with its reason" \
    $([[ "${items[1]:-}" =~ ^"item: ERROR: Could not start the uploader (".*"Permission denied)"$ ]]; echo $?)
check "blocked: the error line on the debug channel" \
    $(grep -qE "^\[Tarnwick\] ERROR: uploader could not be started: \"$tmp/KV-webui-tool-[^/]+/KV-webui-tool\" \".*Permission denied\" \$" "$err"; echo $?)
check "blocked: the camera got no second package" $([[ ! -e "$store/package-2" ]]; echo $?)
check "blocked: nothing left in TMPDIR" $([[ -z "$(ls -A "$tmp")" ]]; echo $?)
((failures > before)) && { echo "--- output:"; cat "$out"; echo "--- stderr:"; cat "$err"; }
exit $((failures > 0))
