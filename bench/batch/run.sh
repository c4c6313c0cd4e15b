#!/usr/bin/env bash
# Batch benchmark: the batch window against simulated cameras on loop-back addresses
# (127.0.0.2 and up, one port), no namespaces needed. "Try one camera first" off.
#   growth: 20 and 100 cameras that restart at once after their upload and are away 1 s, at
#           "At once" 1, 2 and 4: the batch's time over the ideal (the median of three runs of
#           one camera alone, times the waves: cameras / "At once" rounded up), at most 1.1, and
#           what each camera adds over the ideal.
#   cap:    100 cameras whose restart takes the time (up 1 s after the upload, away 2 s), at
#           "At once" 4, 8 and 16. Where the window's field does not reach a value, the bench
#           runs the uploaders itself with the window's arguments ("direct").
# /proc is sampled on a thread of its own (the uploaders at a time, their largest resident set);
# the stall is how late a 10 ms timer on the event loop fired at worst.
# Not a test: it prints the figures; the exit status is 1 when a bound above is not met, or when
# more uploaders ran at once than "At once". About seven minutes.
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
for cameras in 20 100; do
    echo "== growth: $cameras cameras, restart at once, away 1 s"
    timeout 1800 "$bench" "$sim" "$tool" "$cameras" 0 1 1 2 4 || status=1
done
echo "== cap: 100 cameras, restart up after 1 s, away 2 s"
timeout 1800 "$bench" "$sim" "$tool" 100 1 2 4 8 16 || status=1
exit "$status"
