#!/usr/bin/env bash
# The window started with standard streams closed, on a private Xvfb: a closed descriptor 2
# would go to the X connection, which the first debug line then breaks; the window must show,
# and end on SIGTERM with status 0 and its copy removed.
#   closed_streams_test.sh IPCAMERA
set -uo pipefail
ipcamera="$1"
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: needs $tool (Debian: xvfb, xdotool)"
        exit 77
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/closed-streams-XXXXXX")" || exit 1
window=""
cleanup() {
    [[ -n "$window" ]] && kill -KILL "$window" 2>/dev/null
    stop_session_bus
    stop_xvfb
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../session_bus.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
if ! start_session_bus "$work/bus"; then
    echo "FAILED: no session bus of the test's own"
    exit 1
fi

if ! start_xvfb "$work/display"; then
    echo "FAILED: Xvfb named no display"
    exit 1
fi

# run NAME REDIRECTIONS: the window with those streams closed, shown, then ended by SIGTERM.
run() {
    local name="$1" closing="$2"
    local tmp="$work/$name/tmp" runtime="$work/$name/runtime" err="$work/$name/err"
    mkdir -p "$tmp" "$runtime" && chmod 700 "$runtime"
    (
        exec </dev/null >/dev/null 2>"$err"
        eval "exec $closing"
        cd "$work/$name" || exit 1
        exec env QT_QPA_PLATFORM=xcb DISPLAY="$display" TMPDIR="$tmp" \
            XDG_RUNTIME_DIR="$runtime" "$ipcamera"
    ) &
    window=$!
    # Bounded, so that a window that never maps fails here and not at ctest's limit.
    DISPLAY="$display" timeout 30 xdotool search --sync --onlyvisible \
        --name '^WebUI Installation' >/dev/null
    check "$name: the window shows" $?
    kill -TERM "$window" 2>/dev/null
    timeout 20 tail --pid="$window" -f /dev/null
    local ended=$?
    check "$name: SIGTERM ends it" $ended
    [[ $ended == 0 ]] || kill -KILL "$window" 2>/dev/null
    wait "$window"
    check "$name: with status 0" $?
    window=""
    check "$name: its copy is removed" "$(find "$tmp" -mindepth 1 | grep -q . && echo 1 || echo 0)"
}

run stderr-closed "2>&-"
run all-closed "0<&- 1>&- 2>&-"
run stdout-closed "1>&-"
# With standard error open, the debug lines still go there.
check "stdout-closed: the debug lines on standard error" \
    "$(grep -q 'erfolgreich ausführbar gemacht' "$work/stdout-closed/err"; echo $?)"

[[ $failures == 0 ]]
