# shellcheck shell=bash
# Sourced by the test scripts: one line per check, and the count of those that failed.
failures=0
check() { # NAME CONDITION-STATUS
    if [[ "$2" == 0 ]]; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
