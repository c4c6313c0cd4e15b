#!/usr/bin/env bash
# Search benchmark, for root: simulated cameras of both series (1000 unless told) in
# namespaces of their own on one bridge, and the window's search and then ipcamera-find timed
# in a PC namespace beside them.
#   bench/discovery/run.sh [BUILD-DIR] [CAMERAS] [RUNS]
# BUILD-DIR defaults to build/ (made by scripts/run.sh or scripts/test.sh). Two passes: the
# programs' own receive buffer (4 MiB, forced as root whatever net.core.rmem_max says), then
# the one a user without CAP_NET_ADMIN gets from a stock Debian (rmem_max 212992), asked
# through IPCAMERA_SEARCH_RECEIVE_BUFFER; RECEIVE_BUFFERS="BYTES..." names other passes
# ("own" for the programs' own). One search before the timed runs fills the hosts' neighbour
# tables, which a thousand namespaces on one machine otherwise fill in the first run, by
# retries a second apart.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
cameras="${2:-1000}"
runs="${3:-5}"
sim="$build/tools/camera-sim/camera-sim"
bench="$build/bench/search-bench"
find="$build/find/ipcamera-find"
for program in "$sim" "$bench" "$find"; do
    if [[ ! -x "$program" ]]; then
        echo "missing $program: build first (cmake --build $build)" >&2
        exit 2
    fi
done
echo "cameras: $cameras, each answering both searches; expected entries: $((2 * cameras))"
QT_QPA_PLATFORM=offscreen bash "$root/tools/lan/lan.sh" --sim "$sim" \
    --cameras "$cameras" "--series both" -- \
    bash -c '
        bench="$1" runs="$2" find_bench="$3" find="$4"
        shift 4
        "$find" --no-names >/dev/null 2>&1
        for buffer in "$@"; do
            if [[ "$buffer" == own ]]; then
                unset IPCAMERA_SEARCH_RECEIVE_BUFFER
                echo "--- receive buffer: the programs own (4 MiB, forced as root)"
            else
                export IPCAMERA_SEARCH_RECEIVE_BUFFER="$buffer"
                echo "--- receive buffer: $buffer bytes asked"
            fi
            "$bench" "$runs" && bash "$find_bench" "$find" "$runs" || exit
        done' bench "$bench" "$runs" "$root/bench/discovery/find_bench.sh" "$find" \
    ${RECEIVE_BUFFERS:-own 212992}
