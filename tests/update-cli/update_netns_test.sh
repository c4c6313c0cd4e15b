#!/usr/bin/env bash
# ipcamera-update on a test network of lan.sh: the cameras found by ipcamera-find --json and
# updated from that file. Outside lan.sh it makes the folder for the cameras' connection logs
# and starts lan.sh with the cameras of GROUP; inside, it runs GROUP's cases.
#   update_netns_test.sh GROUP LAN.SH CAMERA-SIM IPCAMERA-FIND IPCAMERA-UPDATE UPLOADER-DIR
#   site:  six VGA cameras: four good, one with another password, one whose HTTP port is gone
#   never: three VGA cameras, the first one never back, updated with --one-first
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The password of the good cameras; it must show nowhere.
secret="S3cret-of-the-site"

if [[ "${1:-}" != --inside ]]; then
    group="$1" lan="$2" sim="$3"
    shift 3
    logs="$(mktemp -d /tmp/update-netns.XXXXXX)"
    trap 'rm -rf "$logs"' EXIT
    # Uploads of 384 KiB at 256 KiB/s: each takes a second and a half, so two overlap visibly.
    good="--series vga --port 80 --password $secret --read-rate 256 --restart-after 0 --down 2"
    cameras=()
    case "$group" in
    site)
        for k in 1 2 3 4; do cameras+=(--camera "$good --connection-log $logs/h$k.log"); done
        cameras+=(--camera "--series vga --port 80 --password another --read-rate 256
                  --connection-log $logs/h5.log")
        # Found by the search, but nothing listens on port 80.
        cameras+=(--camera "--series vga --connection-log $logs/h6.log")
        ;;
    never)
        cameras+=(--camera "--series vga --port 80 --password $secret --restart-after 0 --down never")
        cameras+=(--camera "$good" --camera "$good")
        ;;
    *) echo "unknown group $group" >&2; exit 2 ;;
    esac
    bash "$lan" --quiet --sim "$sim" "${cameras[@]}" -- bash "${BASH_SOURCE[0]}" --inside "$group" \
        "$logs" "$@"
    exit $?
fi

shift
group="$1" logs="$2" find="$3" update="$4" uploader_dir="$5"
source "$here/../../tools/lan/inside_lan.sh"
require_lan_namespace update_netns_test.sh
source "$here/../check.sh"
python=/usr/bin/python3
[[ -x "$python" ]] || python="$(command -v python3)"
read -r -a hosts <<<"$LAN_HOSTS"
read -r -a stores <<<"$LAN_STORES"
work="$(mktemp -d)"
# The journal of these runs, never the user's: each run of the test starts without one.
export XDG_STATE_HOME="$work/state"
watcher=""
trap '[[ -z "$watcher" ]] || kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
head -c $((384 * 1024)) /dev/urandom >web.bin
# grep reads the pattern from a file, so that no command line of the test holds the password.
printf '%s\n' "$secret" >pattern

"$find" --series vga --json >cams.json 2>find.err
check "ipcamera-find listed the cameras (status $?)" $?
check "ipcamera-find listed all ${#hosts[@]} cameras" "$(($(wc -l <cams.json) != ${#hosts[@]}))"

# Runs ipcamera-update with ARGS, the password on its standard input; status in $status. While
# it runs, every process's arguments and environment are searched for the password; the looks
# of every run count, so that a short second run cannot leave the check with none.
: >seen
: >looked
run_update() {
    printf '%s\n' "$secret" | PATH="$uploader_dir:$PATH" "$update" --cameras cams.json \
        --package web.bin --password-stdin "$@" >out 2>err &
    local pid=$!
    own_net="$(readlink /proc/self/ns/net)"
    (
        for ((i = 0; i < 1200; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            # The PC's side only: the simulated cameras hold the password in their arguments.
            for d in /proc/[0-9]*; do
                [[ "$(readlink "$d/ns/net" 2>/dev/null)" == "$own_net" ]] || continue
                tr '\0' '\n' <"$d/cmdline" 2>/dev/null
                tr '\0' '\n' <"$d/environ" 2>/dev/null
            done >sample
            grep -qFf pattern sample && echo "sample $i" >>seen
            # The look itself works: it sees the program's own arguments.
            grep -qxF -- --password-stdin sample && echo "$i" >>looked
            sleep 0.1
        done
    ) &
    watcher=$!
    wait "$pid"
    status=$?
    wait "$watcher"
    watcher=""
}

# The last JSON object of camera k, as KEY=VALUE lines.
final_of() {
    "$python" - "$1" <<'PY'
import json, sys
last = None
for line in open("out"):
    obj = json.loads(line)
    if obj.get("camera") == sys.argv[1]:
        last = obj
for key in ("state", "result", "outcome", "exit_status", "back_after"):
    print("%s=%s" % (key, last.get(key) if last else "none"), end="; ")
PY
}

case "$group" in
site)
    run_update --at-once 2 --json --report r.csv
    check "exit status 1 (found $status; $(cat err))" $((status != 1))
    "$python" -c '
import json
lines = [json.loads(l) for l in open("out")]
assert all(isinstance(o, dict) for o in lines)
s = lines[-1]["summary"]
assert (s["cameras"], s["back"], s["failed"], s["not_reachable"], s["not_started"]) == (6, 4, 1, 1, 0), s
assert s["text"] == "4 of 6 back, 1 failed, 1 not reachable", s
keys = {"time", "camera", "port", "series", "hostname", "mac", "state", "percent", "result",
        "outcome", "exit_status", "back_after"}
assert all(set(o) == keys for o in lines[:-1])
' 2>pyerr
    verdict=$?
    check "every line is JSON, the summary counts 4 back, 1 failed, 1 not reachable $(cat pyerr)" \
        $verdict
    for k in 1 2 3 4; do
        final="$(final_of "${hosts[k - 1]}")"
        [[ "$final" == *"outcome=back"* && "$final" == *"exit_status=0"* ]]
        check "camera $k back: $final" $?
        cmp -s web.bin "${stores[k - 1]}/package-1" && [[ ! -e "${stores[k - 1]}/package-2" ]]
        check "camera $k holds the package byte for byte, sent once" $?
    done
    final="$(final_of "${hosts[4]}")"
    [[ "$final" == *"result=Wrong user name or password (exit status 246)"* ]]
    check "camera 5: wrong password: $final" $?
    grep -q 'account=bad.*status=401' "${stores[4]}/log"
    check "camera 5 refused the account" $?
    final="$(final_of "${hosts[5]}")"
    [[ "$final" == *"result=Not reachable: port 80 refused the connection"* &&
        "$final" == *"exit_status=None"* ]]
    check "camera 6: not reachable, the uploader not run: $final" $?

    check "the report has seven lines" $(($(wc -l <r.csv) != 7))
    for k in 1 2 3 4 5 6; do
        final="$(final_of "${hosts[k - 1]}")"
        state="$(sed -n 's/^state=\([^;]*\);.*/\1/p' <<<"$final")"
        name="$(sed -n 's/.*outcome=\([^;]*\);.*/\1/p' <<<"$final")"
        # The report says why a camera is not reachable after the state's words; one that was
        # sent nothing has no package bytes.
        size=$((384 * 1024))
        ((k != 6)) || size=""
        grep -q "^${hosts[k - 1]},camera-$k,VGA,web.bin,$size,.*,$state[^,]*,$name," r.csv
        check "the report's line of camera $k says '$state' and '$name', as the last JSON line" $?
    done

    # Upload connections last over half a second; checks and watches end at once.
    most="$("$python" - "$logs" <<'PY' | "$python" "$here/../support/most_at_once.py"
import glob, sys
for name in glob.glob(sys.argv[1] + "/h*.log"):
    opened = {}
    for line in open(name):
        kind, ms, n = line.split()
        if kind == "open":
            opened[n] = int(ms)
        elif n in opened and int(ms) - opened[n] >= 500:
            print(opened[n], ms)
PY
)"
    check "two uploads side by side, never more (most at once: $most)" $((most != 2))

    # The same command again is the resume: the cameras that came back are sent nothing and
    # said to be updated already, the others are tried again. Each is known by its MAC.
    run_update --at-once 2 --json --report r.csv
    check "again: exit status 1 (found $status; $(cat err))" $((status != 1))
    "$python" -c '
import json
lines = [json.loads(l) for l in open("out")]
s = lines[-1]["summary"]
assert (s["back"], s["already_updated"], s["failed"], s["not_reachable"]) == (0, 4, 1, 1), s
assert s["text"] == "0 of 6 back, 4 already updated, 1 failed, 1 not reachable", s
macs = {o["camera"]: o["mac"] for o in lines[:-1] if o["state"] != "Queued"}
assert all(m and len(m) == 17 for m in macs.values()), macs
journal = [json.loads(l) for l in open("state/ipcamera/journal.jsonl")]
assert "secret" not in open("state/ipcamera/journal.jsonl").read()
assert {j["key"] for j in journal} == set(macs.values()), (journal, macs)
' 2>pyerr
    verdict=$?
    check "again: 4 already updated, 1 failed, 1 not reachable, each by its MAC $(cat pyerr)" \
        $verdict
    for k in 1 2 3 4; do
        final="$(final_of "${hosts[k - 1]}")"
        [[ "$final" == *"outcome=already-updated"* && "$final" == *"result=Already updated on "* &&
            "$final" == *"exit_status=None"* ]] && [[ ! -e "${stores[k - 1]}/package-2" ]]
        check "again: camera $k already updated, sent nothing: $final" $?
    done
    check "again: camera 5 asked again with the wrong account" \
        $(($(grep -c 'account=bad.*status=401' "${stores[4]}/log") != 2))
    ;;
never)
    run_update --at-once 3 --one-first --watch-seconds 10 --report r.csv
    check "exit status 1 (found $status; $(cat err))" $((status != 1))
    grep -qxF "${hosts[0]} VGA The camera did not come back (exit status 247)" out
    check "the first camera did not come back" $?
    for k in 2 3; do
        grep -qxF "${hosts[k - 1]} VGA Not started" out && [[ ! -e "${stores[k - 1]}/package-1" ]]
        check "camera $k was not started" $?
    done
    check "the summary says why" "$(tail -n 1 out | grep -cxvF \
        'The first camera did not come back: no others were started')"
    check "the report has four lines" $(($(wc -l <r.csv) != 4))
    ;;
esac

grep -qFf pattern out err r.csv cams.json find.err
check "the password is in no output and not in the report" $((!$?))
check "the password was in no process's arguments or environment ($(wc -l <looked) looks)" \
    $(($(wc -l <seen) != 0 || $(wc -l <looked) == 0))
((failures == 0))
