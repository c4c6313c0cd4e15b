#!/usr/bin/env bash
# Batch benchmark: the batch window against simulated cameras on loop-back addresses
# (127.0.0.2 and up, one port), no namespaces needed.
#   timed: 20 cameras that restart (up after 1 s, away 2 s), "At once" 1, 2 and 4, "Try one
#          camera first" off; the batch's time over the ideal (one camera alone, measured in the
#          same run, times the waves: 20 / "At once" rounded up), at most 1.1.
#   scale: 100 cameras at "At once" 4; the peak memory, the most uploader processes at a time
#          (at most 4) and the longest stall of the event loop.
# Not a test: it prints the figures; the exit status is 1 when a bound above is not met.
#   bench/batch/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
sim="$build/tools/camera-sim/camera-sim"
tool="$build/uploader/KV-webui-tool"
bench="$build/bench/batch-bench"
for program in "$sim" "$tool" "$bench"; do
    if [[ ! -x "$program" ]]; then
        echo "missing $program: build first (cmake --build $build)" >&2
        exit 2
    fi
done
export QT_QPA_PLATFORM=offscreen
# The window's debug lines (one per camera and step) would bury the figures.
export QT_LOGGING_RULES="*.debug=false"
status=0
echo "== timed: 20 cameras, restart up after 1 s, away 2 s"
"$bench" "$sim" "$tool" timed 20 1 2 4 || status=1
echo "== scale: 100 cameras, at once 4"
"$bench" "$sim" "$tool" scale 100 4 || status=1
exit "$status"
