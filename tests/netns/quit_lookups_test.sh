#!/usr/bin/env bash
# The window quits while its reverse look-ups wait on a resolver that never answers: the
# process ends within a second of the window's end, with status 0. Then host names with
# control characters from the hosts file: the debug line escapes them. Runs inside lan.sh's PC
# namespace, with two cameras beside it:   lan.sh ... -- quit_lookups_test.sh SEARCH-CLICK
set -uo pipefail
click="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lan/inside_lan.sh"
require_lan_namespace quit_lookups_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
source "$(dirname "${BASH_SOURCE[0]}")/dead_resolver.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/quit-lookups.XXXXXX")"
trap 'stop_dead_resolver; rm -rf "$work"' EXIT
start_dead_resolver "$work"
check "the dead resolver listens" $?

quitting="" ended=""
# Each line of standard error as it comes; the end of the stream is the end of the process.
while IFS= read -r line; do
    if [[ "$line" == "search-click: quitting, "* ]]; then
        quitting=${EPOCHREALTIME/./}
        running="${line#search-click: quitting, }"
        running="${running%% *}"
    fi
    echo "$line" >>"$work/stderr"
done < <(QT_QPA_PLATFORM=offscreen TMPDIR="$work" timeout -k 5 60 \
    bash -c 'source "$1"; d="$2"; shift; with_dead_resolver "$@"; echo "status $?" >"$d/status"' \
    sh "$(dirname "${BASH_SOURCE[0]}")/dead_resolver.sh" "$work" "$click" --quit-at-end 2>&1)
ended=${EPOCHREALTIME/./}

check "the search ended and the window quit" $([[ -n "$quitting" ]]; echo $?)
check "look-ups were still running at the end (${running:-none})" \
    $([[ "${running:-0}" -gt 0 ]]; echo $?)
check "the resolver was asked ($(dead_resolver_queries "$work"))" \
    $([[ "$(dead_resolver_queries "$work")" -gt 0 ]]; echo $?)
took=$(((ended - ${quitting:-$ended}) / 1000))
echo "ended $took ms after the window"
check "ended within a second of the window ($took ms)" $((took >= 1000))
check "exit status 0 ($(cat "$work/status" 2>/dev/null))" \
    $([[ "$(cat "$work/status" 2>/dev/null)" == "status 0" ]]; echo $?)
if ((failures)); then
    cat "$work/stderr"
fi

# Names as a hostile hosts file (or mDNS) may give them: ESC and a C1 control character.
read -r -a hosts <<<"$LAN_HOSTS"
stop_dead_resolver
esc=$'\e' bel=$'\a'
start_dead_resolver "$work" "${hosts[0]} cam${esc}[31mred" "${hosts[1]} bell${bel}ring"
QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 TMPDIR="$work" timeout -k 5 60 \
    bash -c 'source "$1"; shift; with_dead_resolver "$@"' sh \
    "$(dirname "${BASH_SOURCE[0]}")/dead_resolver.sh" "$work" "$click" >/dev/null 2>"$work/named"
check "the search with the names ended (status $?)" $?
check "the ESC written as \\x1B" \
    $(grep -qxF '[Tarnwick] Hostname: "cam\x1B[31mred" ' "$work/named"; echo $?)
check "the BEL written as \\x07" \
    $(grep -qxF '[Tarnwick] Hostname: "bell\x07ring" ' "$work/named"; echo $?)
check "no raw control character in the debug output" \
    $(! LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f]' "$work/named"; echo $?)
((failures == 0)) || cat -v "$work/named"
exit $((failures > 0))
