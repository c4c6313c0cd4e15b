#!/usr/bin/env bash
# Ended by SIGTERM, SIGINT or SIGHUP, the window ends as after its close button: exit status
# 0, the removal line, and nothing left in its temporary-files location. Runs inside lan.sh's
# PC namespace:   lan.sh -- window_signal_test.sh IPCAMERA
set -uo pipefail
program="$1"
source "$(dirname "${BASH_SOURCE[0]}")/inside_lan.sh"
require_lan_namespace window_signal_test.sh

work="$(mktemp -d "${TMPDIR:-/tmp}/window-signal.XXXXXX")"
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

# Bounds: 600 polls of 0.05 s for the start and for the end, generous for sanitizer builds.
polls=600
ready_line='"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht" '
for signal in TERM INT HUP; do
    tmp="$work/$signal/tmp"
    runtime="$work/$signal/runtime"
    mkdir -p "$tmp" "$runtime"
    chmod 700 "$runtime"
    log="$work/$signal/stderr"
    QT_QPA_PLATFORM=offscreen TMPDIR="$tmp" XDG_RUNTIME_DIR="$runtime" "$program" \
        >/dev/null 2>"$log" &
    pid=$!
    for ((tries = 0; tries < polls; tries++)); do
        grep -qxF "$ready_line" "$log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    check "SIG$signal: the window extracted the uploader" $(grep -qxF "$ready_line" "$log"; echo $?)
    folder="$(ls -A "$tmp")"
    check "SIG$signal: one private folder while it runs ('$folder')" \
        $([[ "$folder" == KV-webui-tool-* && "$folder" != *$'\n'* ]]; echo $?)

    kill -"$signal" "$pid"
    for ((tries = 0; tries < polls; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        check "SIG$signal: the window ended" 1
        kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    pid=""
    check "SIG$signal: exit status $status, expected 0" $((status != 0))
    removal="\"[Tarnwick] $tmp/$folder/KV-webui-tool konnte erfolgreich entfernt werden\" "
    check "SIG$signal: the removal line" $(grep -qxF "$removal" "$log"; echo $?)
    check "SIG$signal: nothing left in TMPDIR ('$(ls -A "$tmp" | xargs)')" \
        $([[ -z "$(ls -A "$tmp")" ]]; echo $?)
    if ((failures)); then
        echo "--- stderr of the window:"
        cat "$log"
    fi
done
exit $((failures > 0))
