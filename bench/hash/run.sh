#!/usr/bin/env bash
# Start with a large package: the longest stall of the event loop while the package is hashed on
# the loop's own thread, and at a batch's Start, whose hash runs on a thread of the pool (bound
# 50 ms). A sparse 200 MiB package in a temporary folder; the one camera is a closed port on
# 127.0.0.1. Not a test: it prints the figures; the exit status is 1 when the bound is not met.
#   bench/hash/run.sh [BUILD_DIR]      (MIB=200, ROUNDS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/hash-bench"
if [[ ! -x "$bench" ]]; then
    echo "missing $bench: build first (cmake --build $build)" >&2
    exit 2
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/hash-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_LOGGING_RULES="*.debug=false"
"$bench" "$work" "${MIB:-200}" "${ROUNDS:-3}"
