#!/usr/bin/env bash
# Watch benchmark: how soon KV-webui-tool -W reports a camera back once it listens again,
# against camera-sim on 127.0.0.1 (no namespaces needed). Goal: at most 0.2 s, median at most
# 0.1 s. Not a test: it prints the figures; the exit status is 1 when the goal is not met.
#   bench/watch/run.sh [BUILD_DIR] [RUNS]      (30 runs by default, about a minute)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
sim="$build/tools/camera-sim/camera-sim"
tool="$build/uploader/KV-webui-tool"
for program in "$sim" "$tool"; do
    if [[ ! -x "$program" ]]; then
        echo "missing $program: build first (cmake --build $build)" >&2
        exit 2
    fi
done
exec timeout 900 /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/watch_bench.py" "$sim" "$tool" "${2:-30}"
