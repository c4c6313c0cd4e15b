#!/usr/bin/env bash
# lan.sh leaves nothing behind: not when its command fails, not when it is stopped by a
# signal, and it removes what a run that died before cleaning up has left.
#   lan_test.sh LAN-SH
set -uo pipefail
lan="$1"
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: needs root (network namespaces)"
    exit 77
fi

work="$(mktemp -d /tmp/lan-test.XXXXXX)"
dead_prefix=""
cleanup() {
    if [[ -n "$dead_prefix" ]]; then
        ip netns del "$dead_prefix-lan" 2>/dev/null
        rm -rf "/etc/netns/$dead_prefix-lan" "/etc/netns/$dead_prefix-pc"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
left_over() { # PREFIX: prints what is left of a run's namespaces and folders
    { ip netns list | awk '{print $1}'; ls /etc/netns 2>/dev/null; } | grep "^$1-" || true
}

alive() { [[ -e "/proc/$1" ]] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# One row per way for a run to end: lan.sh's own options, the command, lan.sh's exit status.
# Each command leaves a process of its own running in the PC namespace, which must not
# outlive the run.
rows=(
    "command fails||exit 3|3"
    "command succeeds||true|0"
    "lan.sh is stopped by TERM||kill -TERM \$PPID; wait|143"
    "lan.sh is stopped by INT||kill -INT \$PPID; wait|130"
    "two links, command fails|--second-link|exit 3|3"
    "two links, lan.sh is stopped by TERM|--second-link|kill -TERM \$PPID; wait|143"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name options command expected <<<"$row"
    : >"$work/netns"
    : >"$work/child"
    # shellcheck disable=SC2086 # the options are meant to split at blanks
    timeout 60 bash "$lan" --quiet $options -- sh -c "echo \$LAN_NETNS >$work/netns
        sleep 30 >/dev/null 2>&1 & echo \$! >$work/child; $command"
    status=$?
    check "$name: exit status $status, expected $expected" $((status != expected))
    child="$(cat "$work/child")"
    for ((tries = 0; tries < 100 && ${#child} > 0; tries++)); do
        alive "$child" || break
        sleep 0.05
    done
    check "$name: the command's own child ($child) ended" \
        $([[ -n "$child" ]] && ! alive "$child"; echo $?)
    [[ -n "$child" ]] && kill -KILL "$child" 2>/dev/null
    prefix="$(sed 's/-pc$//' "$work/netns")"
    check "$name: the PC namespace was named ($prefix)" $([[ -n "$prefix" ]]; echo $?)
    [[ -n "$prefix" ]] || continue
    check "$name: nothing left of $prefix: '$(left_over "$prefix" | xargs)'" \
        $([[ -z "$(left_over "$prefix")" ]]; echo $?)
done

# Leftovers of a dead run: a namespace, and a folder whose namespace was never added.
sh -c 'exit 0' &
dead=$!
wait "$dead"
if kill -0 "$dead" 2>/dev/null; then
    echo "SKIP: process id $dead was taken again at once"
    exit 77
fi
dead_prefix="ipcam$dead"
mkdir -p "/etc/netns/$dead_prefix-lan" "/etc/netns/$dead_prefix-pc"
ip netns add "$dead_prefix-lan"
timeout 60 bash "$lan" --quiet -- true
check "leftovers of a dead run are removed: '$(left_over "$dead_prefix" | xargs)'" \
    $([[ -z "$(left_over "$dead_prefix")" ]]; echo $?)

((failures == 0))
