#!/usr/bin/env bash
# ipcamera-update benchmark: simulated cameras on the loop-back addresses 127.0.0.2 and up (a
# port each), restarting after their upload (up 1 s, away 2 s); no namespaces needed.
#   one:     one camera alone, the time every ideal below is made of
#   eight:   8 cameras at --at-once 4, against two waves of one camera (bound 1.15)
#   hundred: 100 cameras at --at-once 4 and 16, against one camera's time times the waves
#            (bound 1.05); the peak resident set, the most uploaders at once
# Not a test: it prints the figures; the exit status is 1 when a bound above is not met.
#   bench/batch/cli_run.sh [BUILD_DIR] [CAMERAS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
count="${2:-100}"
sim="$build/tools/camera-sim/camera-sim"
update="$build/update-cli/ipcamera-update"
tool_dir="$build/uploader"
for program in "$sim" "$update" "$tool_dir/KV-webui-tool" /usr/bin/time; do
    if [[ ! -x "$program" ]]; then
        echo "missing $program: build first (cmake --build $build), or install time" >&2
        exit 2
    fi
done
if ((count < 8 || count > 250)); then
    echo "CAMERAS is 8 to 250" >&2
    exit 2
fi
python=/usr/bin/python3
[[ -x "$python" ]] || python="$(command -v python3)"

work="$(mktemp -d)"
sims=()
sampler=""
cleanup() {
    local p
    [[ -z "$sampler" ]] || kill "$sampler" 2>/dev/null
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -c $((1024 * 1024)) /dev/urandom >web.bin
printf 'pw\n' >pw

for ((k = 1; k <= count; k++)); do
    mkdir -p "s$k"
    "$sim" --listen "127.0.0.$((k + 1))" --port 0 --series vga --password pw \
        --restart-after 1 --down 2 --store "s$k" --discard --connection-log "c$k.log" \
        --ready-file "r$k" >"sim$k.log" 2>&1 &
    sims+=($!)
done
for ((k = 1; k <= count; k++)); do
    for ((tries = 0; tries < 500; tries++)); do
        [[ -s "r$k" ]] && break
        sleep 0.01
    done
    echo "127.0.0.$((k + 1)):$(tr -dc '0-9' <"r$k") VGA" >>all.txt
done

# batch N AT-ONCE: the first N cameras; sets took (ms), rss (KiB), most (uploaders at once,
# sampled every 50 ms) and seen (cameras between their check's connect and their watch's last
# one at once, from their connection logs), summary.
batch() {
    local n="$1" at="$2"
    head -n "$n" all.txt >cams.txt
    for ((k = 1; k <= n; k++)); do : >"c$k.log"; done
    local start=${EPOCHREALTIME/./}
    /usr/bin/time -f %M -o rss.txt env PATH="$tool_dir:$PATH" "$update" --cameras cams.txt \
        --package web.bin --password-file pw --at-once "$at" --watch-seconds 60 >out.txt 2>err.txt &
    local pid=$!
    : >most.txt
    (
        # time's child is the program; the uploaders are the program's children.
        while kill -0 "$pid" 2>/dev/null; do
            child="$(pgrep -P "$pid" | head -n 1 || true)"
            [[ -z "$child" ]] || pgrep -P "$child" -x KV-webui-tool | wc -l >>most.txt
            sleep 0.05
        done
    ) &
    sampler=$!
    local status=0
    wait "$pid" || status=$?
    wait "$sampler" 2>/dev/null || true
    sampler=""
    took="$(((${EPOCHREALTIME/./} - start) / 1000))"
    rss="$(tail -n 1 rss.txt)"
    most="$(sort -n most.txt | tail -n 1)"
    summary="$(tail -n 1 out.txt)"
    seen="$("$python" - "$n" <<'PY' | "$python" "$root/tests/support/most_at_once.py"
import sys
for k in range(1, int(sys.argv[1]) + 1):
    times = [int(line.split()[1]) for line in open("c%d.log" % k) if line.strip()]
    # The camera logs its last close a moment after the uploader has gone: 20 ms of slack.
    if times:
        print(min(times), max(min(times), max(times) - 20))
PY
)"
    ((status <= 1)) || { echo "ipcamera-update ended with $status: $(cat err.txt)" >&2; exit 2; }
}

fail=0
seconds() { awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
within() { awk -v r="$1" -v bound="$2" 'BEGIN { exit !(r <= bound) }'; }

batch 1 1
one=$took
echo "one camera alone: $(seconds "$one") s ($summary), peak RSS $rss KiB"

batch 8 4
r="$(ratio "$took" $((2 * one)))"
echo "8 cameras at once 4: $(seconds "$took") s, ideal $(seconds $((2 * one))) s, ratio $r" \
    "(bound 1.15), uploaders at once $most, seen at the cameras $seen; $summary"
within "$r" 1.15 || fail=1

echo " cameras at once  waves    batch s    ideal s   ratio  uploaders  seen  peak RSS KiB  summary"
for at in 4 16; do
    batch "$count" "$at"
    waves=$(((count + at - 1) / at))
    r="$(ratio "$took" $((waves * one)))"
    printf '%8d %8d %6d %10s %10s %7s %10d %5d %13d  %s\n' "$count" "$at" "$waves" \
        "$(seconds "$took")" "$(seconds $((waves * one)))" "$r" "$most" "$seen" "$rss" "$summary"
    within "$r" 1.05 || fail=1
    ((most <= at && seen <= at)) || fail=1
done
exit "$fail"
