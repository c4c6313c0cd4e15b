#!/usr/bin/env bash
# Upload speed, CPU time and memory of KV-webui-tool against curl -F, one run, both tools sending
# the same package to the same sink (upload-sink: reads, discards, answers 200), alternating:
#   loopback            127.0.0.1, 1 MiB and 1 GiB
#   veth                two namespaces of their own over an unshaped veth, 256 MiB
#   veth 1 Gbit/s       the same veth shaped with tbf, 256 MiB
#   veth 100 Mbit/s     shaped to 100 Mbit/s, 64 MiB
# Ratios are the uploader's figure divided by curl's: below 1 the uploader is faster or cheaper.
# Needs root for the namespaces. Not a test: nothing judges the figures but the reader.
#   bench/upload/run.sh [BUILD_DIR]      (ROUNDS=3 by default)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
ROUNDS="${ROUNDS:-3}"
TOOL="$BUILD/uploader/KV-webui-tool"
SINK="$BUILD/bench/upload-sink"
MEASURE="$BUILD/bench/upload-measure"

for program in "$TOOL" "$SINK" "$MEASURE"; do
    [[ -x "$program" ]] || { echo "missing $program: build first (cmake --build $BUILD)" >&2; exit 2; }
done
for cmd in curl ip tc; do
    command -v "$cmd" >/dev/null || { echo "missing $cmd" >&2; exit 2; }
done
if [[ "$(id -u)" != 0 ]]; then
    echo "run as root: the veth links need network namespaces" >&2
    exit 2
fi

WORK="$(mktemp -d /tmp/upload-bench-XXXXXX)"
NS_PC="ulb-pc-$$"
NS_CAM="ulb-cam-$$"
VETH_PC="ulbp$$"
VETH_CAM="ulbc$$"
PC_ADDR=198.18.1.1
CAM_ADDR=198.18.1.2
SINK_PIDS=()

cleanup() {
    local pid
    for pid in "${SINK_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    ip netns del "$NS_PC" 2>/dev/null || true
    ip netns del "$NS_CAM" 2>/dev/null || true
    rm -rf "/etc/netns/$NS_PC" "/etc/netns/$NS_CAM" "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# start_sink NAME NETNS ADDR: starts a sink and sets SINK_PORT and SINK_LOG.
start_sink() {
    local name="$1" ns="$2" addr="$3"
    local prefix=()
    [[ -n "$ns" ]] && prefix=(ip netns exec "$ns")
    SINK_LOG="$WORK/sink-$name.log"
    : >"$SINK_LOG"
    "${prefix[@]}" "$SINK" "$addr" "$WORK/ready-$name" "$SINK_LOG" &
    SINK_PIDS+=("$!")
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s "$WORK/ready-$name" ]] && break
        sleep 0.05
    done
    [[ -s "$WORK/ready-$name" ]] || { echo "sink $name did not start" >&2; exit 1; }
    SINK_PORT="$(cat "$WORK/ready-$name")"
}

# measure NETNS ADDR TOOL FILE: prints "wall user sys rss_kib ok|FAIL".
measure() {
    local ns="$1" addr="$2" tool="$3" file="$4"
    local prefix=()
    [[ -n "$ns" ]] && prefix=(ip netns exec "$ns")
    local cmd
    if [[ "$tool" == uploader ]]; then
        cmd=("$TOOL" -p "$SINK_PORT" -i "$addr" -m VGA -f "$file" -u admin)
    else
        # Without "Expect:" curl would wait for a 100 Continue the sink never sends.
        cmd=(curl -sS -o /dev/null -H "Expect:" -F "file=@$file;filename=upgrade.bin"
            "http://$addr:$SINK_PORT/upgrade_htmls.cgi?user=admin&pwd=")
    fi
    local before figures
    before="$(wc -l <"$SINK_LOG")"
    figures="$("${prefix[@]}" "$MEASURE" "${cmd[@]}")"
    # The sink writes its line after the answer; the client may be done a moment earlier.
    local i ok=FAIL size line
    size="$(stat -c %s "$file")"
    for ((i = 0; i < 100; i++)); do
        if (($(wc -l <"$SINK_LOG") > before)); then
            line="$(tail -n 1 "$SINK_LOG")"
            read -r body length <<<"$(sed 's/[a-z]*=//g' <<<"$line")"
            ((body == length && body > size)) && ok=ok
            break
        fi
        sleep 0.02
    done
    read -r wall user sys rss status <<<"$figures"
    ((status == 0)) || ok=FAIL
    echo "$wall $user $sys $rss $ok"
}

RESULTS="$WORK/results.txt"
: >"$RESULTS"

# run_case LABEL NETNS ADDR FILE [LIMIT_BYTES_PER_S]: alternates the tools for ROUNDS rounds.
run_case() {
    local label="$1" ns="$2" addr="$3" file="$4" limit="${5:-0}" round tool
    echo "  $label ..." >&2
    for ((round = 1; round <= ROUNDS; round++)); do
        for tool in uploader curl; do
            echo "$label $(stat -c %s "$file") $limit $tool $round $(measure "$ns" "$addr" "$tool" "$file")" \
                >>"$RESULTS"
        done
    done
}

# Real bytes, read once before the first round so that every round finds them cached.
echo "packages ..." >&2
for size in 1 64 256 1024; do
    head -c "$((size << 20))" /dev/urandom >"$WORK/pkg-${size}MiB.bin"
    cat "$WORK/pkg-${size}MiB.bin" >/dev/null
done

echo "loopback ..." >&2
start_sink loopback "" 127.0.0.1
run_case loopback-1MiB "" 127.0.0.1 "$WORK/pkg-1MiB.bin"
run_case loopback-1GiB "" 127.0.0.1 "$WORK/pkg-1024MiB.bin"

echo "veth between two namespaces ..." >&2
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
start_sink veth "$NS_CAM" "$CAM_ADDR"
run_case veth-256MiB "$NS_PC" "$CAM_ADDR" "$WORK/pkg-256MiB.bin"

# The payload limit of a shaped link: tbf counts 1514 bytes a frame, 1448 of them payload
# (1500 MTU less 20 IPv4 and 32 TCP bytes with timestamps). Only the upload direction is shaped.
shaped_limit() { awk -v r="$1" 'BEGIN { printf "%.0f", r * 1e6 / 8 * 1448 / 1514 }'; }
ip netns exec "$NS_PC" tc qdisc replace dev "$VETH_PC" root tbf rate 1gbit burst 1mb latency 20ms
run_case veth-1Gbit-256MiB "$NS_PC" "$CAM_ADDR" "$WORK/pkg-256MiB.bin" "$(shaped_limit 1000)"
ip netns exec "$NS_PC" tc qdisc replace dev "$VETH_PC" root tbf rate 100mbit burst 128kb latency 50ms
run_case veth-100Mbit-64MiB "$NS_PC" "$CAM_ADDR" "$WORK/pkg-64MiB.bin" "$(shaped_limit 100)"

echo
echo "Per round (wall and CPU in seconds, CPU = user + sys, RSS = peak resident set):"
awk '
BEGIN {
    printf "%-20s %5s %-13s %8s %8s %8s %9s %8s %4s\n", "case", "round", "tool", "wall", "CPU",
        "MiB/s", "of limit", "RSS KiB", "sink"
}
{
    rate = $2 / $6 / 1048576
    lim = $3 > 0 ? sprintf("%.3f", $2 / $3 / $6) : "-"
    printf "%-20s %5d %-13s %8.3f %8.3f %8.1f %9s %8d %4s\n", $1, $5,
        $4 == "uploader" ? "KV-webui-tool" : "curl -F", $6, $7 + $8, rate, lim, $9, $10
}' "$RESULTS"

echo
echo "Medians over $ROUNDS rounds; ratio = KV-webui-tool / curl -F:"
awk -v rounds="$ROUNDS" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    if (!($1 in seen)) { seen[$1] = 1; labels[++n] = $1 }
    wall[$1, $4] = wall[$1, $4] " " $6
    cpu[$1, $4] = cpu[$1, $4] " " ($7 + $8)
    if ($9 > rss[$1, $4]) rss[$1, $4] = $9
    if ($10 != "ok") bad[$1] = 1
    limit[$1] = $3; size[$1] = $2
}
END {
    printf "%-20s %9s %9s %7s %9s %9s %7s %9s %9s %14s %4s\n", "case", "wall tool", "wall curl",
        "ratio", "CPU tool", "CPU curl", "ratio", "tool/lim", "curl/lim", "RSS tool/curl", "sink"
    for (i = 1; i <= n; i++) {
        l = labels[i]
        wt = median(wall[l, "uploader"], rounds); wc = median(wall[l, "curl"], rounds)
        ct = median(cpu[l, "uploader"], rounds); cc = median(cpu[l, "curl"], rounds)
        lt = limit[l] > 0 ? sprintf("%.3f", size[l] / limit[l] / wt) : "-"
        lc = limit[l] > 0 ? sprintf("%.3f", size[l] / limit[l] / wc) : "-"
        printf "%-20s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f %9s %9s %6d/%-7d %4s\n", l, wt, wc,
            wt / wc, ct, cc, ct / cc, lt, lc, rss[l, "uploader"], rss[l, "curl"],
            l in bad ? "FAIL" : "ok"
    }
}' "$RESULTS"
