#!/usr/bin/env bash
# Times ipcamera-find in the PC namespace of a test network (bench/discovery/run.sh starts it
# beside the window's search): one line per run with the cameras listed and the whole run's
# wall time, from the start of the program to its end, with host names and without.
#   find_bench.sh IPCAMERA-FIND RUNS
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lan/inside_lan.sh"
require_lan_namespace find_bench.sh
find="$1"
runs="$2"
out="$(mktemp)"
trap 'rm -rf "$out"' EXIT
for mode in names no-names; do
    args=()
    [[ "$mode" == no-names ]] && args=(--no-names)
    for ((run = 1; run <= runs; run++)); do
        start=${EPOCHREALTIME/./}
        "$find" "${args[@]}" >"$out" 2>/dev/null
        status=$?
        end=${EPOCHREALTIME/./}
        lines=$(wc -l <"$out")
        vga=$(grep -c ' VGA ' "$out")
        hd=$(grep -c ' HD ' "$out")
        named=$(awk '$3 != "-"' "$out" | wc -l)
        echo "ipcamera-find ($mode) run $run: exit $status, lines $lines (VGA $vga, HD $hd)," \
            "named $named, search $(((end - start) / 1000)) ms"
    done
done
