# shellcheck shell=bash
# Sourced by the test scripts that start a window on a private X server. start_xvfb FILE sets
# `display`; Xvfb picks a free display itself and names it in FILE once it takes clients. Without
# -noreset it starts over when the first window ends, and the next one can hang.
xvfb_pid=""
display=""
start_xvfb() { # DISPLAY-FILE; 600 polls of 0.05 s
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$1" 2>/dev/null &
    xvfb_pid=$!
    local tries
    for ((tries = 0; tries < 600; tries++)); do
        [[ -s "$1" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    [[ -s "$1" ]] || return 1
    # shellcheck disable=SC2034 # read by the scripts that source this one
    display=":$(tr -dc '0-9' <"$1")"
}
stop_xvfb() {
    [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
}
