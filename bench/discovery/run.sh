#!/usr/bin/env bash
# Search benchmark, for root: 250 simulated cameras of both series in namespaces of their own
# on one bridge, and the window's search and then ipcamera-find timed in a PC namespace beside
# them.
#   bench/discovery/run.sh [BUILD-DIR] [CAMERAS] [RUNS]
# BUILD-DIR defaults to build/ (made by scripts/run.sh or scripts/test.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
cameras="${2:-250}"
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
    bash -c '"$1" "$2" && bash "$3" "$4" "$2"' bench "$bench" "$runs" \
    "$root/bench/discovery/find_bench.sh" "$find"
