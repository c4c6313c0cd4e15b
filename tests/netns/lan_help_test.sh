#!/usr/bin/env bash
# lan.sh's help and its refusals of a wrong option, which need no root: the option scan comes
# before anything is made. The help names every option the scan takes.
#   lan_help_test.sh LAN-SH
set -uo pipefail
lan="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/lan-help-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

# One row per command line: the arguments, the exit status, the first line of standard output,
# and standard error's line.
rows=(
    "--help|0|Usage: lan.sh [--sim CAMERA-SIM] [--camera \"ARGS\"]... [--cameras N \"ARGS\"] [--peer \"COMMAND\"]...|"
    "-h|0|Usage: lan.sh [--sim CAMERA-SIM] [--camera \"ARGS\"]... [--cameras N \"ARGS\"] [--peer \"COMMAND\"]...|"
    "--quiet --help -- false|0|Usage: lan.sh [--sim CAMERA-SIM] [--camera \"ARGS\"]... [--cameras N \"ARGS\"] [--peer \"COMMAND\"]...|"
    "--bogus -- true|2||lan.sh: unknown option '--bogus' (lan.sh --help lists them)"
    "--sim|2||lan.sh: --sim needs 1 value(s) (lan.sh --help lists them)"
    "--cameras 3|2||lan.sh: --cameras needs 2 value(s) (lan.sh --help lists them)"
    "--cameras three x -- true|2||lan.sh: --cameras needs a count, not 'three'"
)
for row in "${rows[@]}"; do
    IFS='|' read -r args expected first error <<<"$row"
    # shellcheck disable=SC2086 # the arguments are meant to split at blanks
    bash "$lan" $args >"$work/out" 2>"$work/err" </dev/null
    status=$?
    check "lan.sh $args: exit status $status, expected $expected" $((status != expected))
    check "lan.sh $args: first line '$(head -n 1 "$work/out")'" \
        $([[ "$(head -n 1 "$work/out")" == "$first" ]]; echo $?)
    check "lan.sh $args: standard error '$(cat "$work/err")'" \
        $([[ "$(cat "$work/err")" == "$error" ]]; echo $?)
done

bash "$lan" --help >"$work/help" 2>&1 </dev/null
# The options of the scan's case patterns, each of which the help must explain on a line of its own.
options="$(grep -oE '^    -[-a-z]+( \| --?[-a-z]+)*\)' "$lan" | tr -d ')' | tr '|' '\n' | tr -d ' ' |
    grep -vx -- '--' | sort -u)"
check "the scan's options were found ($(echo $options))" $([[ $(wc -l <<<"$options") -ge 10 ]]; echo $?)
for option in $options; do
    grep -qE -- "^ +(.*, )?$option( |,|$)" "$work/help"
    check "the help explains $option" $?
done

((failures == 0)) || { cat "$work/help"; exit 1; }
echo "ok: lan.sh's help and its wrong options"
