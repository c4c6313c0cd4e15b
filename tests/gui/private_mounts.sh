# shellcheck shell=bash
# Sourced by noexec.sh and second_user.sh: the private mount namespace they work in, and the
# command they run there.
SKIP=77
pid=""

# Outside the namespace: runs the sourcing script again inside one, with --inside first.
enter_private_mounts() {
    if ! command -v unshare >/dev/null || ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: no private mount namespace here (Debian: util-linux)"
        exit $SKIP
    fi
    exec unshare --mount --propagation private -- bash "$0" --inside "$@"
}

# In the background with a wait, because bash holds a trapped signal until a foreground
# command ends; stdin is handed on explicitly since background commands lose it. Exits with
# the command's status.
run_command() {
    "$@" <&0 &
    pid=$!
    local status=0
    wait "$pid" || status=$?
    pid=""
    exit $status
}

# For the EXIT trap: ends the command if it still runs.
end_command() {
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
    wait 2>/dev/null || true
}
