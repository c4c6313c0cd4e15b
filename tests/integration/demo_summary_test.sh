#!/usr/bin/env bash
# The demo's summary reads camera-sim's own record: an upload the camera answered with 200 is
# stored, one it turned away with 401 is refused. Real uploads against camera-sim on 127.0.0.1.
#   demo_summary_test.sh DEMO-SH CAMERA-SIM UPLOADER
set -uo pipefail
demo="$1"
sim="$2"
uploader="$3"

work="$(mktemp -d /tmp/demo-summary.XXXXXX)"
sim_pid=""
cleanup() {
    [[ -n "$sim_pid" ]] && kill -KILL "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

mkdir "$work/store" "$work/empty"
head -c 5000 /dev/zero >"$work/webui.bin"
head -c 7000 /dev/zero >"$work/firmware.pkg"
# It ends by itself after the three uploads, once their record is written.
"$sim" --listen 127.0.0.1 --port 0 --series both --password demo --requests 3 \
    --store "$work/store" --ready-file "$work/ready" >"$work/sim.log" 2>&1 &
sim_pid=$!
for ((tries = 0; tries < 500; tries++)); do
    [[ -s "$work/ready" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.02
done
port="$(tr -dc '0-9' <"$work/ready" 2>/dev/null)"
check "camera-sim is ready (port '$port')" $([[ -n "$port" ]]; echo $?)

upload() { # MODEL FILE PASSWORD
    "$uploader" -p "$port" -i 127.0.0.1 -m "$1" -f "$2" -u admin -P "$3" >/dev/null 2>&1
}
upload VGA "$work/webui.bin" demo
check "VGA upload with the right password: exit status $?" $?
upload VGA "$work/webui.bin" wrong
status=$?
check "VGA upload with a wrong password: exit status $status, expected 246" $((status != 246))
upload HD1 "$work/firmware.pkg" demo
check "HD upload with the right password: exit status $?" $?

for ((tries = 0; tries < 500; tries++)); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.02
done
wait "$sim_pid"
check "camera-sim ended after three uploads: exit status $?" $?
sim_pid=""

summary="$(bash "$demo" --summary "camera 1" "$work/store")"
expected="  camera 1: stored upgrade.bin (5000 bytes)
  camera 1: refused upgrade.bin: status 401, wrong user or password
  camera 1: stored firmware.pkg (7000 bytes)"
check "summary of the record" $([[ "$summary" == "$expected" ]]; echo $?)
if [[ "$summary" != "$expected" ]]; then
    echo "--- summary:"
    echo "$summary"
    echo "--- expected:"
    echo "$expected"
    echo "--- record:"
    cat "$work/store/log"
fi
summary="$(bash "$demo" --summary "camera 2" "$work/empty")"
check "summary without a record: '$summary'" \
    $([[ "$summary" == "  camera 2: received no upload" ]]; echo $?)
exit $((failures > 0))
