# shellcheck shell=bash
# Sourced by the ipcamera-update tests, with $sim set: a work folder with a journal of its own,
# camera-sim cameras on 127.0.0.1 only, and their end with the test's ($pid, when set, is ended
# too).
work="$(mktemp -d)"
# The journal of these runs, never the user's: each run of the test starts without one.
export XDG_STATE_HOME="$work/state"
sims=()
pid=""
cleanup() {
    local p
    [[ -z "$pid" ]] || kill -KILL "$pid" 2>/dev/null
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# start_sim NAME ARGS...: a camera on 127.0.0.1 that stores into $work/NAME and logs its
# connections to $work/NAME.connections; its port in $port.
start_sim() {
    local name="$1" tries
    shift
    mkdir -p "$work/$name"
    "$sim" --listen 127.0.0.1 --series vga --store "$work/$name" --ready-file "$work/$name.ready" \
        --connection-log "$work/$name.connections" "$@" >"$work/$name.log" 2>&1 &
    sims+=($!)
    for ((tries = 0; tries < 500; tries++)); do
        [[ -s "$work/$name.ready" ]] && break
        sleep 0.01
    done
    port="$(tr -dc '0-9' <"$work/$name.ready")"
    [[ -n "$port" ]] || { echo "camera-sim $name did not start"; exit 1; }
}
