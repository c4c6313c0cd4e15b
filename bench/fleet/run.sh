#!/usr/bin/env bash
# Fleet benchmark, for root: ten shops of ten simulated cameras (tools/lan/sites.sh's fleet
# layout: the same camera addresses in every shop, a site host with sshd in each), restarting
# after a package (away 2 s), the role update_sites at at_once 2.
#   engine   one shop's search and ipcamera-update run straight on its site host, no Ansible
#   one      the play on one shop (--limit shop-a)
#   ten      the play on all ten shops, side by side
# The plays take turns, RUNS times each (default 3), and their medians count, since a shared
# machine's load moves single runs by more than Ansible's own cost. ratio = ten / one, bound 1.3;
# Ansible's cost per shop = one - engine, and the cost of each further shop = (ten - one) / 9.
# Not a test: it prints the figures; the exit status is 1 when the bound is not met, 2 when it
# cannot run.
#   bench/fleet/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [[ "$(id -u)" != 0 ]]; then
    echo "the shops need root (network namespaces, sshd)" >&2
    exit 2
fi
for program in update-cli/ipcamera-update uploader/KV-webui-tool find/ipcamera-find tools/camera-sim/camera-sim; do
    [[ -x "$build/$program" ]] || { echo "missing $build/$program: build first" >&2; exit 2; }
done
for tool in ansible-playbook ssh ssh-keygen ip setpriv; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
shops=10 cameras=10 at_once=2 runs="${2:-3}"
[[ "$runs" =~ ^[1-9]$ ]] || { echo "RUNS is 1 to 9, not '$runs'" >&2; exit 2; }

# shellcheck source=../../tools/lan/sites.sh
source "$root/tools/lan/sites.sh"
dir="$(mktemp -d "${TMPDIR:-/tmp}/fleet-bench.XXXXXX")"
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    sites_cleanup
    rm -rf "$dir"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

password="bench-$RANDOM$RANDOM"
sites_start "$dir"
sites_fleet "$shops" "$cameras" "$build/tools/camera-sim/camera-sim" "$password"
sites_wait_ready
for program in update-cli/ipcamera-update uploader/KV-webui-tool find/ipcamera-find; do
    ln -s "$build/$program" "$dir/bin/"
done
sites_ansible_files "$root/ansible"
head -c 300000 /dev/urandom >"$dir/web.bin"
# Every run sends again: with a journal, the later runs would pass the cameras over.
force=()
if "$build/update-cli/ipcamera-update" --help | grep -q -- "--force"; then force=(--force); fi
mkdir -p "$dir/group_vars"
cat >"$dir/group_vars/all.yml" <<VARS
---
password: !unsafe '$password'
package_src: $dir/web.bin
package_dir: "$dir/site-{{ inventory_hostname }}"
watch_seconds: 10
at_once: $at_once
force: ${#force[@]}
report_dir: $dir/reports
interfaces: [eth1]
VARS
cat >"$dir/play.yml" <<'PLAY'
---
- name: Update the cameras of every shop
  hosts: site_hosts
  gather_facts: false
  # Each shop goes on as soon as its own task ends, not when the slowest shop's has.
  strategy: free
  roles:
    - role: tarnwick.ipcamera.update_sites
PLAY

now() { echo "$EPOCHREALTIME"; }
since() { python3 -c "print(f'{$(now) - $1:.2f}')"; }
back_count() { grep -o '"back":[0-9]*' "$1" | tail -n1 | cut -d: -f2; }

# The engine alone on shop a's site host, as its session would run it.
ga="$(sites_ns ga)"
start="$(now)"
ip netns exec "$ga" env -i PATH="$dir/bin:/usr/bin:/bin" XDG_STATE_HOME="$dir/state/ga" LC_ALL=C \
    ipcamera-find --json --series vga --interface eth1 >"$dir/engine-cams.json"
mkdir -p "$dir/site-engine"
cp "$dir/web.bin" "$dir/site-engine/web.bin"
printf '%s\n' "$password" | ip netns exec "$ga" env -i PATH="$dir/bin:/usr/bin:/bin" \
    XDG_STATE_HOME="$dir/state/ga" LC_ALL=C ipcamera-update --json --cameras "$dir/engine-cams.json" \
    --package "$dir/site-engine/web.bin" --password-stdin --at-once "$at_once" --watch-seconds 10 \
    --report "$dir/site-engine/report.csv" "${force[@]}" >"$dir/engine.json" || true
engine="$(since "$start")"

play() {
    local name="$1" started status
    shift
    started="$(now)"
    status="$(sites_playbook "$dir/$name.txt" "$dir/play.yml" "$@")"
    echo "$(since "$started") $status"
}
ones=() tens=() one_status=0 ten_status=0
for ((run = 1; run <= runs; run++)); do
    read -r one status < <(play one --limit shop-a)
    ((status == 0)) || one_status=$status
    ones+=("$one")
    # The last ten-shop play's reports are the ones read below.
    rm -rf "$dir/reports"
    read -r ten status < <(play ten)
    ((status == 0)) || ten_status=$status
    tens+=("$ten")
done
result=0
python3 - "$engine" "${ones[*]}" "${tens[*]}" "$shops" "$cameras" "$at_once" "$(back_count "$dir/engine.json")" \
    "$one_status" "$ten_status" "$dir" <<'PY' || result=1
import csv, glob, os, statistics, sys
engine = float(sys.argv[1])
ones, tens = [float(v) for v in sys.argv[2].split()], [float(v) for v in sys.argv[3].split()]
one, ten = statistics.median(ones), statistics.median(tens)
shops, cameras, at_once, engine_back = map(int, sys.argv[4:8])
one_status, ten_status, folder = int(sys.argv[8]), int(sys.argv[9]), sys.argv[10]
import datetime
back = 0
spans, starts = [], []
for report in glob.glob(os.path.join(folder, "reports", "*.csv")):
    rows = list(csv.DictReader(open(report, newline="")))
    back += sum(1 for row in rows if row["result"].startswith("Back"))
    begun = min(datetime.datetime.fromisoformat(r["started"]) for r in rows)
    ended = max(datetime.datetime.fromisoformat(r["ended"]) for r in rows)
    spans.append((ended - begun).total_seconds())
    starts.append(begun)
ratio = ten / one
print(f"shops {shops}, cameras per shop {cameras}, at_once {at_once} (waves per shop {-(-cameras // at_once)})")
print(f"engine alone, one shop (search + ipcamera-update): {engine:7.2f} s  ({engine_back} of {cameras} back)")
print(f"the play, one shop, median of {len(ones)}:                   {one:7.2f} s  (runs {' '.join(f'{v:.2f}' for v in ones)}; exit status {one_status})")
print(f"the play, {shops} shops side by side, median of {len(tens)}:     {ten:7.2f} s  (runs {' '.join(f'{v:.2f}' for v in tens)}; exit status {ten_status})")
print(f"the last ten-shop play's reports: {back} of {shops * cameras} cameras back")
print(f"the batches in those reports: {min(spans):.0f} to {max(spans):.0f} s each, begun within {(max(starts) - min(starts)).total_seconds():.0f} s of each other")
print(f"ratio ten / one:                                    {ratio:7.3f}  (bound 1.3)")
print(f"Ansible's cost per shop (one - engine):             {one - engine:7.2f} s")
print(f"each further shop ((ten - one) / {shops - 1}):                 {(ten - one) / (shops - 1):7.2f} s")
ok = ratio <= 1.3 and one_status == 0 and ten_status == 0 and back == shops * cameras
sys.exit(0 if ok else "a bound was not met or a camera was not back")
PY
exit "$result"
