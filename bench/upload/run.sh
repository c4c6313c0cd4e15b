#!/usr/bin/env bash
# Upload speed and memory of KV-webui-tool against curl -F, both sending the same package to
# the same camera-sim sink, alternating:
#   (a) over 127.0.0.1 with a 1 MiB and a 1 GiB package,
#   (b) between two network namespaces over a veth shaped to 100 Mbit/s (tbf), 32 MiB.
# Needs root for (b). Usage: bench/upload/run.sh [BUILD_DIR]   (ROUNDS=3 by default)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
ROUNDS="${ROUNDS:-3}"
RATE_MBIT=100
TOOL="$BUILD/uploader/KV-webui-tool"
SIM="$BUILD/tools/camera-sim/camera-sim"

for f in "$TOOL" "$SIM"; do
    [[ -x "$f" ]] || { echo "missing $f: build first (cmake --build $BUILD)" >&2; exit 2; }
done
for cmd in curl ip tc /usr/bin/time; do
    command -v "$cmd" >/dev/null || { echo "missing $cmd" >&2; exit 2; }
done
if [[ "$(id -u)" != 0 ]]; then
    echo "run as root: the shaped link needs network namespaces" >&2
    exit 2
fi

WORK="$(mktemp -d /tmp/upload-bench-XXXXXX)"
NS_PC="ulb-pc-$$"
NS_CAM="ulb-cam-$$"
VETH_PC="ulbp$$"
VETH_CAM="ulbc$$"
PC_ADDR=198.18.1.1
CAM_ADDR=198.18.1.2
SIM_PIDS=()

cleanup() {
    local pid
    for pid in "${SIM_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    ip netns del "$NS_PC" 2>/dev/null || true
    ip netns del "$NS_CAM" 2>/dev/null || true
    rm -rf "/etc/netns/$NS_PC" "/etc/netns/$NS_CAM" "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_sim NAME [netns] ADDR: starts camera-sim and sets SIM_PORT.
start_sim() {
    local name="$1" ns="$2" addr="$3"
    local store="$WORK/store-$name"
    mkdir -p "$store"
    local prefix=()
    [[ -n "$ns" ]] && prefix=(ip netns exec "$ns")
    "${prefix[@]}" "$SIM" --listen "$addr" --port 0 --series vga --store "$store" --discard \
        --ready-file "$WORK/ready-$name" >/dev/null &
    SIM_PIDS+=("$!")
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s "$WORK/ready-$name" ]] && break
        sleep 0.05
    done
    [[ -s "$WORK/ready-$name" ]] || { echo "camera-sim $name did not start" >&2; exit 1; }
    SIM_PORT="$(cat "$WORK/ready-$name")"
    SIM_LOG="$store/log"
}

# measure NS ADDR PORT TOOL FILE: prints "seconds peak_rss_kib ok|FAIL".
measure() {
    local ns="$1" addr="$2" port="$3" tool="$4" file="$5"
    local prefix=()
    [[ -n "$ns" ]] && prefix=(ip netns exec "$ns")
    local cmd
    if [[ "$tool" == uploader ]]; then
        cmd=("$TOOL" -p "$port" -i "$addr" -m VGA -f "$file" -u admin)
    else
        cmd=(curl -sS --max-time 600 -o /dev/null -F "file=@$file;filename=upgrade.bin"
            "http://$addr:$port/upgrade_htmls.cgi?user=admin&pwd=")
    fi
    local lines_before=0
    [[ -f "$SIM_LOG" ]] && lines_before="$(wc -l <"$SIM_LOG")"
    local start end
    start="$(date +%s%N)"
    "${prefix[@]}" /usr/bin/time -v -o "$WORK/time.txt" timeout 600 "${cmd[@]}" >/dev/null 2>&1 || true
    end="$(date +%s%N)"
    local rss
    rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")"
    # The sink needs a moment to write its log line after the client is done.
    local size ok=FAIL i
    size="$(stat -c %s "$file")"
    for ((i = 0; i < 100; i++)); do
        if [[ -f "$SIM_LOG" ]] && (($(wc -l <"$SIM_LOG") > lines_before)); then
            tail -n 1 "$SIM_LOG" | grep -q " bytes=$size status=200 body=full multipart=ok" && ok=ok
            break
        fi
        sleep 0.02
    done
    awk -v s="$start" -v e="$end" -v r="$rss" -v ok="$ok" \
        'BEGIN { printf "%.3f %s %s\n", (e - s) / 1e9, r, ok }'
}

RESULTS="$WORK/results.txt"
: >"$RESULTS"

# run_case LABEL NS ADDR PORT FILE: alternates the two tools for ROUNDS rounds.
run_case() {
    local label="$1" ns="$2" addr="$3" port="$4" file="$5" round tool
    for ((round = 1; round <= ROUNDS; round++)); do
        for tool in uploader curl; do
            echo "$label $tool $round $(measure "$ns" "$addr" "$port" "$tool" "$file")" >>"$RESULTS"
        done
    done
}

# Sparse packages: the disk is not what is measured.
truncate -s 1M "$WORK/pkg-1MiB.bin"
truncate -s 1G "$WORK/pkg-1GiB.bin"
truncate -s 32M "$WORK/pkg-32MiB.bin"

echo "(a) 127.0.0.1 ..."
start_sim loopback "" 127.0.0.1
run_case loopback-1MiB "" 127.0.0.1 "$SIM_PORT" "$WORK/pkg-1MiB.bin"
run_case loopback-1GiB "" 127.0.0.1 "$SIM_PORT" "$WORK/pkg-1GiB.bin"

echo "(b) two namespaces, veth shaped to $RATE_MBIT Mbit/s ..."
for ns in "$NS_PC" "$NS_CAM"; do
    mkdir -p "/etc/netns/$ns"
    echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
    printf '127.0.0.1 localhost\n%s pc\n%s camera\n' "$PC_ADDR" "$CAM_ADDR" >"/etc/netns/$ns/hosts"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
ip link add "$VETH_PC" netns "$NS_PC" type veth peer name "$VETH_CAM" netns "$NS_CAM"
ip -n "$NS_PC" addr add "$PC_ADDR/24" dev "$VETH_PC"
ip -n "$NS_CAM" addr add "$CAM_ADDR/24" dev "$VETH_CAM"
ip -n "$NS_PC" link set "$VETH_PC" up
ip -n "$NS_CAM" link set "$VETH_CAM" up
# The upload direction is shaped; the answers and ACKs go back unshaped.
ip netns exec "$NS_PC" tc qdisc add dev "$VETH_PC" root tbf rate "${RATE_MBIT}mbit" burst 64kb \
    latency 50ms
start_sim shaped "$NS_CAM" "$CAM_ADDR"
run_case shaped-32MiB "$NS_PC" "$CAM_ADDR" "$SIM_PORT" "$WORK/pkg-32MiB.bin"

# The payload limit of the link: of every 1514-byte frame tbf counts, 1448 bytes are payload
# (1500 MTU less 20 IPv4 and 32 TCP bytes with timestamps).
LIMIT_BPS="$(awk -v r="$RATE_MBIT" 'BEGIN { printf "%.0f", r * 1e6 / 8 * 1448 / 1514 }')"

echo
awk -v limit="$LIMIT_BPS" -v s1="$(stat -c %s "$WORK/pkg-1MiB.bin")" \
    -v s2="$(stat -c %s "$WORK/pkg-1GiB.bin")" -v s3="$(stat -c %s "$WORK/pkg-32MiB.bin")" '
function size(label) { return label ~ /1MiB/ ? s1 : label ~ /1GiB/ ? s2 : s3 }
{
    key = $1 " " $3
    t[$1, $2, $3] = $4; rss[$1, $2, $3] = $5; ok[$1, $2, $3] = $6
    if (!($1 in seen)) { seen[$1] = 1; labels[++n] = $1 }
    if ($3 > rounds) rounds = $3
}
END {
    printf "%-14s %5s %-14s %9s %9s %8s %9s %12s %4s\n", "case", "round", "tool", "seconds",
        "MiB/s", "vs curl", "vs limit", "peak RSS KiB", "sink"
    for (i = 1; i <= n; i++) {
        l = labels[i]
        for (r = 1; r <= rounds; r++) {
            for (k = 0; k < 2; k++) {
                tool = k == 0 ? "uploader" : "curl"
                sec = t[l, tool, r]
                rate = size(l) / sec / 1048576
                vs = k == 0 ? sprintf("%.2f", t[l, "curl", r] / sec) : "-"
                lim = l ~ /shaped/ ? sprintf("%.3f", size(l) / limit / sec) : "-"
                printf "%-14s %5d %-14s %9.3f %9.1f %8s %9s %12d %4s\n", l, r,
                    k == 0 ? "KV-webui-tool" : "curl -F", sec, rate, vs, lim, rss[l, tool, r],
                    ok[l, tool, r]
                if (k == 0 && l ~ /shaped/) {
                    if (nshaped == 0 || lim + 0 < min_lim) min_lim = lim + 0
                    if (nshaped == 0 || t[l, "curl", r] / sec < min_vs) min_vs = t[l, "curl", r] / sec
                    nshaped++
                }
                if (k == 0 && l ~ /loopback-1MiB/ && rss[l, tool, r] > rss1) rss1 = rss[l, tool, r]
                if (k == 0 && l ~ /loopback-1GiB/ && rss[l, tool, r] > rss2) rss2 = rss[l, tool, r]
            }
        }
    }
    printf "\nlink payload limit: %.2f MB/s (%.3f s for the 32 MiB package)\n", limit / 1e6,
        s3 / limit
    limit_ok = (min_lim >= 0.94) ? "yes" : "NO"
    curl_ok = (min_vs >= 1.0) ? "yes" : "NO"
    diff = rss2 - rss1
    if (diff < 0) diff = -diff
    rss_ok = (diff <= 1024) ? "yes" : "NO"
    printf "targets: shaped link >= 0.94 of the limit: %s (worst %.3f); no slower than curl: %s", limit_ok, min_lim, curl_ok
    printf " (worst %.2f); peak RSS 1 MiB vs 1 GiB within 1024 KiB: %s (%d vs %d KiB)\n", min_vs, rss_ok, rss1, rss2
}' "$RESULTS"
