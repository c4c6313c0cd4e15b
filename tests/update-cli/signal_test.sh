#!/usr/bin/env bash
# ipcamera-update ended by signals, against camera-sim on 127.0.0.1 only. One signal: no camera
# starts any more, the running uploads end as they would, the queued cameras are "Not started",
# the report is written, exit status 1. SIGINT goes to the program's whole process group, as
# Ctrl+C on a terminal sends it. A second signal ends the uploads at once and names the cameras
# that may hold part of a package.
#   signal_test.sh IPCAMERA-UPDATE CAMERA-SIM UPLOADER-DIR
set -uo pipefail
update="$1"
sim="$2"
uploader_dir="$3"
source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
source "$(dirname "${BASH_SOURCE[0]}")/sims.sh"
[[ -z "${KEEP:-}" ]] || trap - EXIT
cd "$work" || exit 1

# Until FILE holds COUNT lines matching PATTERN: 400 polls of 0.05 s, or the program ended.
wait_lines() { # FILE PATTERN COUNT
    local tries
    for ((tries = 0; tries < 400; tries++)); do
        (($(grep -c -- "$2" "$1") >= $3)) && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    (($(grep -c -- "$2" "$1") >= $3))
}

# Ends within 30 s, or is killed; the status in $status.
wait_end() {
    local tries
    for ((tries = 0; tries < 600; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    wait "$pid"
    status=$?
    pid=""
}

# 512 KiB at 256 KiB/s: two seconds on the way.
head -c $((512 * 1024)) /dev/urandom >web.bin

for sig in TERM INT HUP; do
    rm -rf "$sig"-*
    cams=()
    for k in 1 2 3; do
        start_sim "$sig-$k" --password pw --read-rate 256 --restart-after 0 --down 1
        cams+=("127.0.0.1:$port")
    done
    : >"$sig.out"
    : >"$sig.err"
    printf 'pw\n' | setsid env PATH="$uploader_dir:$PATH" "$update" --series vga --package web.bin \
        --password-stdin --at-once 2 --watch-seconds 10 --report "$sig.csv" "${cams[@]}" \
        >"$sig.out" 2>"$sig.err" &
    pid=$!
    wait_lines "$sig.out" " Sending " 2
    check "SIG$sig: two uploads under way" $?
    if [[ "$sig" == INT ]]; then kill -INT -- "-$pid"; else kill "-$sig" "$pid"; fi
    wait_end
    check "SIG$sig: exit status 1 (found $status)" $((status != 1))
    for k in 1 2; do
        cmp -s web.bin "$sig-$k/package-1"
        check "SIG$sig: camera $k took the whole package" $?
        grep -qE "^${cams[k - 1]} VGA Back after [0-9]+ s$" "$sig.out"
        check "SIG$sig: camera $k came back" $?
    done
    grep -qxF "${cams[2]} VGA Not started" "$sig.out" && [[ ! -e "$sig-3/package-1" ]]
    check "SIG$sig: the queued camera was not started" $?
    tail -n 1 "$sig.out" | grep -qxF "2 of 3 back, 1 not started"
    check "SIG$sig: the summary" $?
    grep -qF "no camera starts any more" "$sig.err"
    check "SIG$sig: standard error says what the signal does" $?
    (($(wc -l <"$sig.csv") == 4)) && (($(grep -c ',Back after [0-9]* s,back,0,' "$sig.csv") == 2)) &&
        grep -q "^127.0.0.1,,VGA,.*,Not started,not-started,," "$sig.csv"
    check "SIG$sig: the report" $?
done

# Two signals: 4 MiB at 256 KiB/s would take 16 s; the second signal ends both at once.
head -c $((4 * 1024 * 1024)) /dev/urandom >big.bin
cams=()
for k in 1 2; do
    start_sim "twice-$k" --password pw --read-rate 256
    cams+=("127.0.0.1:$port")
done
: >twice.out
: >twice.err
printf 'pw\n' | PATH="$uploader_dir:$PATH" "$update" --series vga --package big.bin \
    --password-stdin --at-once 2 --report twice.csv "${cams[@]}" >twice.out 2>twice.err &
pid=$!
wait_lines twice.out " Sending " 2
check "twice: two uploads under way" $?
mapfile -t uploaders < <(pgrep -P "$pid" -x KV-webui-tool)
check "twice: two uploaders run (${#uploaders[@]})" $((${#uploaders[@]} != 2))
kill -INT "$pid"
wait_lines twice.err "no camera starts any more" 1
kill -TERM "$pid"
started=$SECONDS
wait_end
check "twice: exit status 1 (found $status)" $((status != 1))
check "twice: ended at once" $((SECONDS - started > 5))
grep -qF "these cameras may hold part of a package: ${cams[0]}, ${cams[1]}" twice.err
check "twice: the cameras that may hold part of a package are named" $?
alive=0
for p in "${uploaders[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
check "twice: no uploader is left running" $alive
(($(grep -c ',Ended by a signal,ended-by-signal,' twice.csv) == 2))
check "twice: the report says so for both" $?

((failures == 0))
