#!/usr/bin/env bash
# scripts/demo-fleet.sh to its end with a given build: its three plays ran (update_sites and
# update_cameras fail the failing cameras' shops and cameras only, discover names twelve
# cameras), each shop's report was shown, and nothing of it is left: no namespace, no sshd, no
# folder.
#
# demo_fleet_test.sh [BUILD_DIR]   (no BUILD_DIR: the build has no ipcamera-update, a skip)
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no ansible or sshd).
set -euo pipefail

SKIP=77
build="${1:-}"
[[ -n "$build" ]] || { echo "SKIP: this build has no ipcamera-update"; exit $SKIP; }
[[ "$(id -u)" == 0 ]] || { echo "SKIP: the demo needs root"; exit $SKIP; }
for tool in ansible-playbook ansible-galaxy ssh ssh-keygen; do
    command -v "$tool" >/dev/null || { echo "SKIP: needs '$tool'"; exit $SKIP; }
done
[[ -x /usr/sbin/sshd ]] || { echo "SKIP: needs /usr/sbin/sshd (Debian: openssh-server)"; exit $SKIP; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(mktemp "${TMPDIR:-/tmp}/demo-fleet.XXXXXX")"
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$out" >&2; exit 1; }

# Namespaces of ended runs: lan.sh's and sites.sh's names hold their run's process id.
dead_namespaces() {
    local ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^ipcam[0-9]+-' || true); do
        pid="${ns#ipcam}"
        pid="${pid%%-*}"
        kill -0 "$pid" 2>/dev/null || echo "$ns"
    done | sort
}
before="$(dead_namespaces)"
status=0
timeout 240 bash "$here/../../scripts/demo-fleet.sh" "$build" >"$out" 2>&1 </dev/null &
wait $! || status=$?
((status == 0)) || fail "the demo ended with $status"
folder="$(sed -n 's/^.*ansible.cfg are in \(.*\)$/\1/p' "$out")"
[[ -n "$folder" ]] || fail "the demo named no folder"
(($(grep -c "^    (exit status 2;" "$out") == 2)) || fail "update_sites and update_cameras should each end with 2"
grep -q "^    (exit status 0; the whole output: .*/discover.txt)" "$out" || fail "discover did not end with 0"
for shop in a b c; do
    grep -qE "^    shop-$shop +: .*changed=[1-9].* failed=1 " "$out" || fail "shop-$shop's recap"
    grep -qE "^    shop-$shop-198-18-1-4 +: .* failed=1 " "$out" || fail "shop-$shop's failing camera's recap"
    grep -qE "^    entrance-$shop +: .* failed=0 " "$out" || fail "entrance-$shop's recap"
    (($(grep -c "^    shop-$shop.csv:" "$out") == 2)) || fail "shop-$shop's reports"
done
(($(grep -cE '^      shop-[abc] +198\.18\.1\.[1-4] ' "$out") == 12)) || fail "discover should name twelve cameras"
# Nothing left: the demo's folder, its namespaces (named by its process id), an sshd of its.
[[ ! -e "$folder" ]] || fail "the demo left $folder"
left="$(comm -13 <(echo "$before") <(dead_namespaces))"
[[ -z "$left" ]] || fail "the demo left namespaces: $left"
if pgrep -f "sshd -D -e -f $folder/" >/dev/null; then fail "the demo left an sshd"; fi
echo "PASS"
