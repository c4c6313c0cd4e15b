#!/usr/bin/env bash
# -W when the camera's link goes down after the upload: its address answers nothing (no reset),
# so every connect must give up after its own bound; when the link is up again the uploader
# says the camera is back. Runs inside lan.sh's PC namespace:
#   lan.sh --sim CAMERA-SIM --camera "--series hd --user admin --password link-secret" --
#       watch_link_test.sh UPLOADER
set -uo pipefail
uploader="$1"
source "$(dirname "${BASH_SOURCE[0]}")/inside_lan.sh"
require_lan_namespace watch_link_test.sh
# lan.sh names its namespaces PREFIX-pc and PREFIX-lan; camera 1's bridge port is h1.
lan_ns="${LAN_NETNS%-pc}-lan"
link=h1

work="$(mktemp -d /tmp/watch-link.XXXXXX)"
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
    ip -n "$lan_ns" link set "$link" up 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

read -r camera _ <<<"$LAN_HOSTS"
read -r port _ <<<"$LAN_PORTS"
read -r store _ <<<"$LAN_STORES"
head -c 100000 /dev/urandom >"$work/fw.pkg"

# Waits until FILE has a line LINE: 400 polls of 0.05 s, or until the uploader has ended.
wait_for_line() { # FILE LINE
    local tries
    for ((tries = 0; tries < 400; tries++)); do
        grep -qxF -- "$2" "$1" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    grep -qxF -- "$2" "$1"
}

KV_WEBUI_TOOL_WATCH_SECONDS=40 "$uploader" -p "$port" -i "$camera" -m HD1 -f "$work/fw.pkg" \
    -u admin -P link-secret -W -G >"$work/out" 2>"$work/err" &
pid=$!
wait_for_line "$work/out" "This may take several minutes ..."
check "the upload succeeded" $?

ip -n "$lan_ns" link set "$link" down
went=$SECONDS
# The setting itself: a connect now gets no answer at all, neither accept nor reset.
probe=0
timeout 2 bash -c "exec 3<>/dev/tcp/$camera/$port" 2>/dev/null || probe=$?
check "with the link down a connect times out (timeout's status $probe, expected 124)" \
    $((probe != 124))

wait_for_line "$work/out" "The camera is restarting ..."
check "the uploader saw the camera go away" $?
# The camera stays away for a while, as a rebooting one does.
sleep 3
ip -n "$lan_ns" link set "$link" up
away=$((SECONDS - went))

status=""
for ((tries = 0; tries < 400; tries++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        status=$?
        break
    fi
    sleep 0.05
done
pid=""
check "the uploader ended with status 0 (got '$status')" $([[ "$status" == 0 ]]; echo $?)

back="$(sed -n 's/^The camera is back after \([0-9]*\) s\.$/\1/p' "$work/out")"
check "it says the camera is back after some seconds ('$back')" $([[ -n "$back" ]]; echo $?)
# Not before the link came back, and soon after: each connect ended after about a second.
check "back after $back s, the link was down for about $away s" \
    $([[ -n "$back" ]] && ((back >= 3 && back <= away + 4)); echo $?)
tail_lines="$(tail -n 3 "$work/err" | tr '\n' ' ')"
check "the -G lines end with waiting, restarting and back ('$tail_lines')" \
    $([[ "$tail_lines" == "waiting restarting back $back " ]]; echo $?)
records="$(wc -l <"$store/log")"
check "the camera logged the one upload and no watch connect ($records lines)" $((records != 1))

if ((failures > 0)); then
    echo "--- standard output:"
    cat "$work/out"
    echo "--- standard error:"
    cat "$work/err"
fi
exit $((failures > 0))
