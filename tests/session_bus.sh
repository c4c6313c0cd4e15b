# shellcheck shell=bash
# Sourced by the test scripts that start a window on an X server: a session bus of the test's
# own. Without one, libdbus autolaunches a bus that leaves files in the window's runtime folder
# and in ~/.dbus; this one keeps its files in a folder of its own, outside those the tests check.
session_bus_pid=""
start_session_bus() { # FOLDER; where dbus-daemon is missing, nothing can autolaunch either
    command -v dbus-daemon >/dev/null || return 0
    mkdir -p "$1" && chmod 700 "$1" || return 1
    local printed
    printed="$(XDG_RUNTIME_DIR="$1" timeout 30 dbus-daemon --session --fork --nopidfile \
        --address="unix:dir=$1" --print-address=1 --print-pid=1)" || return 1
    session_bus_pid="$(sed -n 2p <<<"$printed")"
    DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$printed")"
    export DBUS_SESSION_BUS_ADDRESS
}
stop_session_bus() {
    [[ -n "$session_bus_pid" ]] && kill -TERM "$session_bus_pid" 2>/dev/null
    session_bus_pid=""
}
