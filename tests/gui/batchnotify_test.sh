#!/usr/bin/env bash
# Runs the notification test on a session bus of its own, which it ends again; skipped where
# dbus-daemon is missing.
#   batchnotify_test.sh TEST_PROGRAM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../session_bus.sh"
if ! command -v dbus-daemon >/dev/null; then
    echo "SKIP: no dbus-daemon here"
    exit 77
fi
folder="$(mktemp -d "${TMPDIR:-/tmp}/batchnotify-XXXXXX")" || exit 1
trap 'stop_session_bus; rm -rf "$folder"' EXIT
if ! start_session_bus "$folder/bus"; then
    echo "SKIP: the session bus did not start"
    exit 77
fi
"$1"
