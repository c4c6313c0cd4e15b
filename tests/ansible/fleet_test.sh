#!/usr/bin/env bash
# The role update_sites as a chain of shops runs it: two shops whose camera LANs use the SAME
# addresses, each with a site host running sshd (tools/lan/sites.sh's fleet layout). The
# controller reaches only the site hosts; each site host runs ipcamera-update for its own
# cameras, two at once, the shops side by side. Shop b's last camera has another password.
#
#   each good camera takes the package once, in its own shop, byte for byte
#   the failing camera fails shop b only, and is named; shop a is changed and ok
#   each shop has its report, fetched also when the shop failed
#   each shop's cap holds (two away at once at most), and the shops overlap
#   the discover playbook names the cameras by shop and writes an inventory, sending nothing
#   run again, with the journal: nothing sent, shop a changed=0
#
# fleet_test.sh --update ipcamera-update --uploader KV-webui-tool --find ipcamera-find --sim camera-sim --collection DIR
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no ansible or sshd, no ipcamera-update).
set -euo pipefail

SKIP=77
update="" uploader="" find_tool="" sim="" collection=""
while (($#)); do
    case "$1" in
    --update) update="$2"; shift 2 ;;
    --uploader) uploader="$2"; shift 2 ;;
    --find) find_tool="$2"; shift 2 ;;
    --sim) sim="$2"; shift 2 ;;
    --collection) collection="$2"; shift 2 ;;
    *) echo "fleet_test.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
done
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: the shops need root (network namespaces, veth, bridge, sshd)"
    exit $SKIP
fi
for tool in ansible-playbook ssh ssh-keygen ip setpriv python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: needs '$tool'"; exit $SKIP; }
done
[[ -x /usr/sbin/sshd ]] || { echo "SKIP: needs /usr/sbin/sshd (Debian: openssh-server)"; exit $SKIP; }
if [[ -z "$update" ]]; then
    echo "SKIP: this build has no ipcamera-update"
    exit $SKIP
fi
for file in "$update" "$uploader" "$find_tool" "$sim"; do
    [[ -x "$file" ]] || { echo "fleet_test.sh: not a program: '$file'" >&2; exit 2; }
done
[[ -f "$collection/galaxy.yml" ]] || { echo "fleet_test.sh: no collection in '$collection'" >&2; exit 2; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../tools/lan/sites.sh
source "$here/../../tools/lan/sites.sh"

# shellcheck source=play_test_setup.sh
source "$here/play_test_setup.sh" fleet-test
password="Pw{#c#}-{{w}}-$$-$RANDOM-secret"
sites_fleet 2 3 "$sim" "$password" b
sites_wait_ready || fail "the shops did not get ready"
sites_ansible_files "$collection"
mkdir -p "$dir/group_vars"
ln -s "$(realpath "$update")" "$dir/bin/ipcamera-update"
ln -s "$(realpath "$find_tool")" "$dir/bin/ipcamera-find"
ln -s "$(realpath "$uploader")" "$dir/bin/KV-webui-tool"
head -c 70000 /dev/urandom >"$dir/web.bin"
# YAML's single quotes take every character of the password as it is.
printf "password: !unsafe '%s'\n" "$password" >"$dir/group_vars/site_hosts.yml"
chmod 0600 "$dir/group_vars/site_hosts.yml"
cp "$here/sites_play.yml" "$dir/sites_play.yml"

play() {
    sites_playbook "$dir/$1.txt" "$dir/sites_play.yml" \
        -e "package_src=$dir/web.bin" -e "package_dir=$dir/site-{{ inventory_hostname }}" -e at_once=2 -e watch_seconds=10 \
        -e '{"interfaces": ["eth1"]}' -e "report_dir=$dir/reports" \
        "${@:2}"
}
recap_of() { sed -n '/PLAY RECAP/,$p' "$dir/$1.txt" | awk -v h="$2" '$1 == h {$1 = ""; $2 = ""; print}' | tr -s ' '; }
expect_recap() {
    local line
    line="$(recap_of "$1" "$2")"
    [[ "$line" == *"$3"* ]] || { sed -n '/PLAY RECAP/,$p' "$dir/$1.txt" >&2; fail "$1: $2 should have '$3': '$line'"; }
}
# task_status RUN HOST: "ok", "changed", "fatal" as the run printed it for HOST's batch task.
task_status() {
    awk -v task="TASK [tarnwick.ipcamera.update_sites : Update the site's cameras]" -v host="$2" '
        index($0, "TASK [") == 1 { inside = index($0, task) == 1 }
        inside && $1 ~ /^(ok|changed|fatal|skipping):$/ && index($2, "[" host "]") == 1 { sub(/:$/, "", $1); print $1; exit }
    ' "$dir/$1.txt"
}
uploads() { if [[ -f "$dir/$1.store/log" ]]; then wc -l <"$dir/$1.store/log"; else echo 0; fi; }

# The collection's playbook by its name: the same addresses in both shops, six cameras.
status="$(sites_playbook "$dir/discover.txt" tarnwick.ipcamera.discover -e '{"interfaces": ["eth1"]}' \
    -e "discover_inventory=$dir/cameras.yml" -e discover_series=vga)"
((status == 0)) || { tail -n 40 "$dir/discover.txt" >&2; fail "the discover play ended with $status"; }
python3 - "$dir/cameras.yml" <<'PY' || fail "the discovered inventory"
import json, sys
text = open(sys.argv[1]).read()
tree = json.loads(text.split("\n", 2)[2])["all"]["children"]
want = {"shop_a": {"entrance-a": "198.18.1.1", "shop-a-198-18-1-2": "198.18.1.2", "shop-a-198-18-1-3": "198.18.1.3"},
        "shop_b": {"entrance-b": "198.18.1.1", "shop-b-198-18-1-2": "198.18.1.2", "shop-b-198-18-1-3": "198.18.1.3"}}
for group, hosts in want.items():
    got = {name: values["ansible_host"] for name, values in tree[group]["hosts"].items()}
    if got != hosts:
        sys.exit(f"{group}: {got}")
    if tree[group]["vars"]["site"] != group.replace("_", "-"):
        sys.exit(f"{group}: vars {tree[group]['vars']}")
    if sorted(tree[group + "_vga"]["hosts"]) != sorted(hosts):
        sys.exit(f"{group}_vga: {sorted(tree[group + '_vga']['hosts'])}")
if len(tree["vga"]["hosts"]) != 6:
    sys.exit(f"vga: {sorted(tree['vga']['hosts'])}")
print("the inventory names six cameras")
PY
for cam in a1 a2 a3 b1 b2 b3; do
    (($(uploads "$cam") == 0)) || fail "the discover play sent something to $cam"
done

status="$(play first)"
((status == 2)) || { tail -n 60 "$dir/first.txt" >&2; fail "the first play ended with $status, not 2"; }
expect_recap first shop-a "unreachable=0 failed=0"
expect_recap first shop-b "unreachable=0 failed=1"
[[ "$(task_status first shop-a)" == changed ]] || fail "shop a's batch is '$(task_status first shop-a)', not changed"
# Failed, and changed all the same: two of its cameras took the package.
grep -q '^fatal: \[shop-b\]: FAILED! => {.*"changed": true' "$dir/first.txt" || fail "shop b's batch is not changed"
grep -q "Not back: 198.18.1.3" "$dir/first.txt" || fail "shop b's failure does not name its camera"
for cam in a1 a2 a3 b1 b2; do
    (($(uploads "$cam") == 1)) || fail "$cam should have had one upload, had $(uploads "$cam")"
    cmp -s "$dir/web.bin" "$dir/$cam.store/package-1" || fail "$cam stored other bytes than the package"
done
grep -q "account=bad.* status=401" "$dir/b3.store/log" 2>/dev/null || fail "b3 was not refused for its account"

# The reports: one per shop, the batch window's columns, the shop's own cameras.
python3 - "$dir/reports" <<'PY' || fail "the reports"
import csv, os, sys
folder = sys.argv[1]
names = sorted(os.listdir(folder))
if names != ["shop-a.csv", "shop-b.csv"]:
    sys.exit(f"reports: {names}")
want = {"shop-a": {"198.18.1.1": "back", "198.18.1.2": "back", "198.18.1.3": "back"},
        "shop-b": {"198.18.1.1": "back", "198.18.1.2": "back", "198.18.1.3": "Wrong user name or password"}}
for site, rows in want.items():
    table = list(csv.DictReader(open(f"{folder}/{site}.csv", newline="", encoding="utf-8")))
    got = {row["camera address"]: row for row in table}
    if sorted(got) != sorted(rows) or len(table) != len(rows):
        sys.exit(f"{site}: rows {sorted(got)}")
    for address, result in rows.items():
        row = got[address]
        if result == "back":
            if not row["result"].startswith("Back after ") or row["exit status"] != "0":
                sys.exit(f"{site} {address}: {row}")
        elif row["result"] != result or row["exit status"] != "246":
            sys.exit(f"{site} {address}: {row}")
    if site == "shop-a" and got["198.18.1.1"]["host name"] != "entrance-a":
        sys.exit(f"{site}: the first camera's host name {got['198.18.1.1']}")
print("reports as expected")
PY

# The caps at the cameras: at most two of a shop away at once, and more than two of both, so
# that the shops ran side by side.
python3 - "$dir" <<'PY' || fail "the caps at the cameras"
import sys
folder = sys.argv[1]
def away(cam):
    spans, start = [], None
    for line in open(f"{folder}/{cam}.out"):
        when, _, text = line.partition(" ")
        if "restarting" in text:
            start = float(when)
        elif "listening" in text and start is not None:
            spans.append((start, float(when)))
            start = None
    return spans
def most(cams):
    events = sorted([(s, 1) for c in cams for s, _ in away(c)] + [(e, -1) for c in cams for _, e in away(c)],
                    key=lambda e: (e[0], e[1]))
    now = top = 0
    for _, step in events:
        now += step
        top = max(top, now)
    return top
a, b, both = most(["a1", "a2", "a3"]), most(["b1", "b2"]), most(["a1", "a2", "a3", "b1", "b2"])
print(f"away at once: shop a {a}, shop b {b}, both {both}")
sys.exit(0 if a == 2 and b == 2 and both > 2 else "a shop's cap did not hold, or the shops did not overlap")
PY

# Run again, into the same report folder: with the journal, what came back is passed over and
# nothing is sent to it.
if "$update" --help | grep -q -- "--force"; then
    status="$(play second)"
    ((status == 2)) || { tail -n 60 "$dir/second.txt" >&2; fail "the second play ended with $status, not 2"; }
    expect_recap second shop-a "changed=0 unreachable=0 failed=0"
    for cam in a1 a2 a3 b1 b2; do
        (($(uploads "$cam") == 1)) || fail "the second play sent to $cam again"
    done
else
    echo "note: this ipcamera-update keeps no journal; the second play is not run"
fi

# The password: in no output, no log, no report and no file a run left.
hits="$(grep -rlF --exclude-dir=group_vars --exclude-dir='*.store' --exclude='*.out' -e "$password" "$dir" || true)"
[[ -z "$hits" ]] || fail "the password is in: $hits"
echo "PASS"
