#!/usr/bin/env bash
# Times ipcamera-find in the PC namespace of a test network (bench/discovery/run.sh starts it
# beside the window's search): one line per run with the cameras listed and the whole run's
# wall time, from the start of the program to its end, with host names and without, and
# whether it said that answers were lost and asked for again.
#   find_bench.sh IPCAMERA-FIND RUNS
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lan/inside_lan.sh"
require_lan_namespace find_bench.sh
find="$1"
runs="$2"
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -rf "$out" "$err"' EXIT
for mode in names no-names; do
    args=()
    [[ "$mode" == no-names ]] && args=(--no-names)
    for ((run = 1; run <= runs; run++)); do
        start=${EPOCHREALTIME/./}
        "$find" "${args[@]}" >"$out" 2>"$err"
        status=$?
        end=${EPOCHREALTIME/./}
        lines=$(wc -l <"$out")
        vga=$(grep -c ' VGA ' "$out")
        hd=$(grep -c ' HD ' "$out")
        named=$(awk '$3 != "-"' "$out" | wc -l)
        lost="none lost"
        grep -q "asked again" "$err" && lost="lost, asked again"
        echo "ipcamera-find ($mode) run $run: exit $status, lines $lines (VGA $vga, HD $hd)," \
            "named $named, search $(((end - start) / 1000)) ms, $lost"
    done
done
