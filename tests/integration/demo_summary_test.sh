#!/usr/bin/env bash
# The demo's summary reads camera-sim's own record: an upload the camera answered with 200 is
# stored, one it turned away with 401 is refused; each names the package the user chose (found
# by its bytes among the demo's packages) and the name it travelled under where that differs.
# Real uploads against camera-sim on 127.0.0.1.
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

mkdir "$work/store" "$work/empty" "$work/packages"
head -c 5000 /dev/zero >"$work/packages/demo webui.bin"
head -c 7000 /dev/zero >"$work/packages/firmware.pkg"
# Of the same size as the chosen one: the package is told by its bytes, not its length.
head -c 5000 /dev/zero | tr '\0' x >"$work/packages/a-decoy.bin"
# Chosen from outside the demo's packages: its name is not known to the summary.
head -c 3000 /dev/zero >"$work/elsewhere.bin"
# It ends by itself after the four uploads, once their record is written.
"$sim" --listen 127.0.0.1 --port 0 --series both --password demo --requests 4 \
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
upload VGA "$work/packages/demo webui.bin" demo
check "VGA upload with the right password: exit status $?" $?
upload VGA "$work/packages/demo webui.bin" wrong
status=$?
check "VGA upload with a wrong password: exit status $status, expected 246" $((status != 246))
upload HD1 "$work/packages/firmware.pkg" demo
check "HD upload with the right password: exit status $?" $?
upload VGA "$work/elsewhere.bin" demo
check "VGA upload of a package from elsewhere: exit status $?" $?

for ((tries = 0; tries < 500; tries++)); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.02
done
wait "$sim_pid"
check "camera-sim ended after four uploads: exit status $?" $?
sim_pid=""

compare() { # WHAT SUMMARY EXPECTED
    check "$1" $([[ "$2" == "$3" ]]; echo $?)
    if [[ "$2" != "$3" ]]; then
        echo "--- summary:"
        echo "$2"
        echo "--- expected:"
        echo "$3"
        echo "--- record:"
        cat "$work/store/log"
    fi
}
compare "summary with the demo's packages" \
    "$(bash "$demo" --summary "camera 1" "$work/store" "$work/packages")" \
    "  camera 1: stored demo webui.bin, sent as upgrade.bin (5000 bytes)
  camera 1: refused demo webui.bin, sent as upgrade.bin: status 401, wrong user or password
  camera 1: stored firmware.pkg (7000 bytes)
  camera 1: stored a package sent as upgrade.bin (3000 bytes)"
compare "summary without the demo's packages" \
    "$(bash "$demo" --summary "camera 1" "$work/store")" \
    "  camera 1: stored a package sent as upgrade.bin (5000 bytes)
  camera 1: refused a package sent as upgrade.bin: status 401, wrong user or password
  camera 1: stored a package sent as firmware.pkg (7000 bytes)
  camera 1: stored a package sent as upgrade.bin (3000 bytes)"
summary="$(bash "$demo" --summary "camera 2" "$work/empty")"
check "summary without a record: '$summary'" \
    $([[ "$summary" == "  camera 2: received no upload" ]]; echo $?)
exit $((failures > 0))
