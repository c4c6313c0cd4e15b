#!/usr/bin/env bash
# The installed desktop entry passes desktop-file-validate without a single remark: hints
# such as a second main category put the program twice into the desktop's menu.
#   desktop_entry_test.sh DESKTOP-FILE
set -uo pipefail
if ! command -v desktop-file-validate >/dev/null; then
    echo "SKIP: needs desktop-file-validate (Debian: desktop-file-utils)"
    exit 77
fi
remarks="$(desktop-file-validate "$1" 2>&1)"
status=$?
if ((status != 0)) || [[ -n "$remarks" ]]; then
    echo "desktop-file-validate $1 (exit status $status):"
    echo "$remarks"
    exit 1
fi
echo "ok: $1"
