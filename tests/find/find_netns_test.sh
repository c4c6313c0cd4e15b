#!/usr/bin/env bash
# ipcamera-find inside the PC namespace of a test network made by lan.sh; each ctest entry
# builds one network and names the group of cases that fits it.
#   find_netns_test.sh GROUP IPCAMERA-FIND VERSION
# The hosts' addresses arrive in LAN_HOSTS in the order lan.sh was given them; lan.sh names
# host k "camera-k" (or "peer-k") in the namespace's hosts file.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lan/inside_lan.sh"
require_lan_namespace find_netns_test.sh
group="$1"
find="$2"
version="$3"
read -r -a hosts <<<"$LAN_HOSTS"
work="$(mktemp -d)"
holder=""
trap '[[ -z "$holder" ]] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs the program; sets out, err and status.
run() {
    out="$("$find" "$@" 2>"$work/err")"
    status=$?
    err="$(cat "$work/err")"
}

# expect NAME STATUS STDOUT [ARG...]: the exit status and the whole standard output.
expect() {
    local name="$1" want_status="$2" want_out="$3"
    shift 3
    run "$@"
    ((status == want_status)) || fail "$name: exit status $status, expected $want_status ($err)"
    [[ "$out" == "$want_out" ]] || fail "$name: standard output (- expected, + found):
$(diff <(echo "$want_out") <(echo "$out"))"
    # A script reads the lines; nothing else is said when cameras answered.
    ((want_status != 0)) || [[ -z "$err" ]] || fail "$name: standard error is not empty: $err"
}

# expect_json NAME STATUS STDOUT [ARG...]: as expect, for JSON lines: each line's "mac" is what
# the PC's neighbour table says of the camera's address after the search (null where it knows
# none), and the lines without it are STDOUT. MACS counts the lines that had one.
macs=0
expect_json() {
    local name="$1" want_status="$2" want_out="$3" line address known mac stripped=""
    shift 3
    run "$@"
    ((status == want_status)) || fail "$name: exit status $status, expected $want_status ($err)"
    [[ -z "$err" ]] || fail "$name: standard error is not empty: $err"
    while IFS= read -r line; do
        [[ -n "$line" ]] || continue
        address="$(sed -E 's/^\{"address":"([^"]*)".*/\1/' <<<"$line")"
        known="$(ip -4 neigh show to "$address" |
            awk '{ for (i = 1; i < NF; i++) if ($i == "lladdr") { print $(i + 1); exit } }')"
        mac="$(sed -nE 's/.*,"mac":("[0-9a-f:]{17}"|null)\}$/\1/p' <<<"$line")"
        if [[ -n "$known" ]]; then
            [[ "$mac" == "\"$known\"" ]] || fail "$name: $address has MAC $known, the line says: $line"
            macs=$((macs + 1))
        else
            [[ "$mac" == null ]] || fail "$name: no MAC known for $address, the line says: $line"
        fi
        stripped+="${line%,\"mac\":*}}"$'\n'
    done <<<"$out"
    [[ "${stripped%$'\n'}" == "$want_out" ]] || fail "$name: standard output (- expected, + found):
$(diff <(echo "$want_out") <(echo "${stripped%$'\n'}"))"
}

# expect_error NAME STATUS TEXT [ARG...]: nothing on standard output, TEXT in standard error.
expect_error() {
    local name="$1" want_status="$2" text="$3"
    shift 3
    run "$@"
    ((status == want_status)) || fail "$name: exit status $status, expected $want_status"
    [[ -z "$out" ]] || fail "$name: standard output is not empty: $out"
    [[ "$err" == *"$text"* ]] || fail "$name: standard error lacks '$text': $err"
}

# The datagrams that witness host k has seen.
witnessed() {
    grep -c '^datagram of' "$LAN_DIR/h$1.log" 2>/dev/null || true
}

line() { # k series [interface]
    echo "${hosts[$1 - 1]} $2 camera-$1 ${3:-eth0}"
}
json() { # k series [hostname: null for none] [interface]
    local name="\"camera-$1\""
    [[ "${3:-}" == null ]] && name=null
    echo "{\"address\":\"${hosts[$1 - 1]}\",\"series\":\"$2\",\"hostname\":$name,\"interface\":\"${4:-eth0}\"}"
}

case "$group" in
series)
    # 1 VGA, 2 HD, 3 both, 4 to 11 VGA: 198.18.1.10 and .11 sort after .9 as numbers.
    all="$(line 1 VGA; line 2 HD; line 3 VGA; line 3 HD; for k in {4..11}; do line "$k" VGA; done)"
    expect "both series" 0 "$all"
    expect "both series, --series both, --wait 100" 0 "$all" --series both --wait 100
    expect "VGA only" 0 "$(line 1 VGA; line 3 VGA; for k in {4..11}; do line "$k" VGA; done)" \
        --series vga
    expect "HD only" 0 "$(line 2 HD; line 3 HD)" --series hd
    expect_json "JSON, both series" 0 \
        "$(json 1 VGA; json 2 HD; json 3 VGA; json 3 HD; for k in {4..11}; do json "$k" VGA; done)" \
        --json
    # The cameras answered from the PC's own link: their MACs are known, and the lines carry them.
    ((macs >= 12)) || fail "JSON, both series: only $macs line(s) with a MAC"
    expect_json "JSON without names, HD" 0 "$(json 2 HD null; json 3 HD null)" \
        --json --no-names --series=hd
    expect "no names" 0 "$(echo "${hosts[1]} HD - eth0"; echo "${hosts[2]} HD - eth0")" \
        --series hd --no-names
    expect "the default interface by name" 0 "$(line 2 HD; line 3 HD)" --series hd --interface eth0
    # The longest wait: heard, and not cut short at the window's one-second ceiling.
    start=${EPOCHREALTIME/./}
    expect "--wait 5000" 0 "$(line 2 HD; line 3 HD)" --series hd --wait 5000
    took=$((${EPOCHREALTIME/./} - start))
    ((took >= 5000000)) || fail "--wait 5000 ended after $took us, before its wait"
    ;;
twice)
    # One camera of both series that sends every answer twice.
    expect "answered twice, listed once" 0 "$(line 1 VGA; line 1 HD)"
    expect_json "answered twice, JSON" 0 "$(json 1 VGA; json 1 HD)" --json
    ;;
none)
    # 1 witnesses the broadcast port, 2 the search group; nobody answers.
    expect_error "unknown option" 2 "unknown option '--bogus'" --bogus
    expect_error "argument" 2 "unexpected argument '198.18.1.1'" 198.18.1.1
    expect_error "series word" 2 "--series needs vga, hd or both, not 'all'" --series all
    expect_error "series missing" 2 "option '--series' needs a value" --series
    expect_error "wait below" 2 "--wait needs milliseconds from 100 to 5000, not '99'" --wait 99
    expect_error "wait above" 2 "--wait needs milliseconds from 100 to 5000, not '5001'" \
        --wait 5001
    expect_error "wait word" 2 "--wait needs milliseconds from 100 to 5000, not 'long'" \
        --wait long
    expect_error "interface missing" 2 "option '--interface' needs a value" --interface
    expect_error "no such interface" 2 "--interface eth9: no such interface is up" \
        --interface eth0 --interface eth9
    expect_error "loop-back" 2 "--interface lo: no such interface is up, or it is the loop-back" \
        --interface lo
    run --help
    if ((status != 0)) || [[ "$out" != "Usage: ipcamera-find [OPTION]..."* ]]; then
        fail "--help: status $status, $out"
    fi
    run --version
    if ((status != 0)) || [[ "$out" != "ipcamera-find $version" ]]; then
        fail "--version: status $status, $out"
    fi
    # Not one of them sent a datagram.
    [[ "$(witnessed 1)" == 0 && "$(witnessed 2)" == 0 ]] ||
        fail "a wrong option sent: $(witnessed 1) broadcast(s), $(witnessed 2) multicast(s)"

    expect_error "no answer" 1 "ipcamera-find: No camera answered. Asked through eth0 ($LAN_PC_ADDR). A firewall must let UDP answers in to ports 10000 and 8002."
    [[ "$(witnessed 1)" == 1 && "$(witnessed 2)" == 1 ]] ||
        fail "one request of each kind: $(witnessed 1) broadcast(s), $(witnessed 2) multicast(s)"
    expect_error "no answer, VGA only" 1 "A firewall must let UDP answers in to port 10000." \
        --series vga --json
    expect_error "no answer, HD only" 1 "A firewall must let UDP answers in to port 8002." \
        --series hd
    [[ "$(witnessed 1)" == 2 && "$(witnessed 2)" == 2 ]] ||
        fail "one series each: $(witnessed 1) broadcast(s), $(witnessed 2) multicast(s)"

    # The broadcast port held by a socket without address re-use: the VGA search cannot bind.
    python3 -c '
import signal, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 10000))
open(sys.argv[1], "w").write("ready")
signal.pause()' "$work/held" &
    holder=$!
    for ((tries = 0; tries < 250; tries++)); do
        [[ -s "$work/held" ]] && break
        sleep 0.02
    done
    expect_error "port held, VGA only" 3 \
        "ipcamera-find: no request could be sent: VGA search: the socket could not be bound." \
        --series vga
    expect_error "port held, both" 1 "No camera answered. VGA search: the socket could not be bound." \
        --series both
    [[ "$err" == "ipcamera-find: VGA search: the socket could not be bound"$'\n'* ]] ||
        fail "the failed exchange is not named first: $err"
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=""

    # No interface up and no route: not one copy leaves. Last: the namespace goes with the test.
    ip link set eth0 down
    expect_error "no way out" 3 "ipcamera-find: no request could be sent: VGA search:"
    ;;
links)
    # 1 on eth0's subnet, 2 on eth1's, 3 on the second bridge on a subnet of its own: the
    # system names the interface each answer came in on, whatever subnet it came from.
    expect "every link" 0 "$(line 1 VGA; line 1 HD; line 2 VGA eth1; line 2 HD eth1
        line 3 VGA eth1; line 3 HD eth1)"
    expect_json "every link, JSON" 0 "$(json 1 HD; json 2 HD '' eth1; json 3 HD '' eth1)" --json \
        --series hd --interface eth1 --interface eth0
    expect "only eth0" 0 "$(line 1 VGA; line 1 HD)" --interface eth0
    expect "only eth1" 0 "$(line 2 VGA eth1; line 2 HD eth1; line 3 VGA eth1; line 3 HD eth1)" \
        --interface eth1
    expect "both named" 0 "$(line 1 VGA; line 2 VGA eth1; line 3 VGA eth1)" \
        --interface eth1 --interface eth0 --series vga
    ;;
resolver)
    # 1 both series, 2 VGA. What cannot be written is no success.
    "$find" >/dev/full 2>"$work/err"
    status=$?
    ((status == 5)) || fail "> /dev/full: exit status $status, expected 5"
    grep -qxF "ipcamera-find: the output could not be written: No space left on device" \
        "$work/err" || fail "> /dev/full: $(cat "$work/err")"
    "$find" --json >&- 2>"$work/err"
    status=$?
    ((status == 5)) || fail "closed standard output: exit status $status, expected 5"
    grep -qxF "ipcamera-find: the output could not be written: standard output is closed" \
        "$work/err" || fail "closed standard output: $(cat "$work/err")"
    # A wrong option writes nothing to standard output, so nothing is lost there.
    "$find" --bogus >&- 2>"$work/err"
    status=$?
    ((status == 2)) || fail "closed standard output, wrong option: exit status $status"

    # A resolver that never answers (each look-up would wait 2 x 5 s): the names are left out,
    # and the program ends within a second of its search's end, not when the resolver gives up.
    source "$(dirname "${BASH_SOURCE[0]}")/../netns/dead_resolver.sh"
    start_dead_resolver "$work" || fail "the dead resolver did not start"
    start=${EPOCHREALTIME/./}
    out="$(with_dead_resolver "$work" "$find" --wait 100 2>"$work/err")"
    status=$?
    took=$(((${EPOCHREALTIME/./} - start) / 1000))
    queries="$(dead_resolver_queries "$work")"
    echo "dead resolver: ended after $took ms, $queries look-up(s) asked"
    stop_dead_resolver
    ((status == 0)) || fail "dead resolver: exit status $status ($(cat "$work/err"))"
    want="$(echo "${hosts[0]} VGA - eth0"; echo "${hosts[0]} HD - eth0"
        echo "${hosts[1]} VGA - eth0")"
    [[ "$out" == "$want" ]] || fail "dead resolver: standard output (- expected, + found):
$(diff <(echo "$want") <(echo "$out"))"
    ((queries > 0)) || fail "dead resolver: no look-up reached it"
    # 100 ms of search, then at most a second.
    ((took < 1100)) || fail "dead resolver: the program took $took ms"
    ;;
*)
    echo "unknown group $group" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    echo "$failures case(s) failed in group $group"
    exit 1
fi
echo "ok: $group"
