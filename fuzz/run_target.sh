#!/usr/bin/env bash
# run_target.sh TARGET CORPUS DICT SECONDS: runs one fuzz target over its seed corpus for a few
# seconds. New inputs go to a temporary folder, so the corpus in the repository stays as it is.
set -euo pipefail
target="$1" corpus="$2" dict="$3" seconds="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/new"
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$work/")
[[ -f "$dict" ]] && options+=(-dict="$dict")
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
if "$target" "${options[@]}" "$work/new" "$corpus" >"$work/log" 2>&1; then
    tail -n 12 "$work/log"
    exit 0
fi
cat "$work/log"
for found in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [[ -f "$found" ]] || continue
    echo "== finding: $(basename "$found") =="
    od -A d -c "$found" | head -n 40
done
exit 1
