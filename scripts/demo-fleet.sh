#!/usr/bin/env bash
# A chain of three shops without a camera, for root: each shop's camera LAN uses the SAME
# addresses (198.18.1.1 to .4), with a site host running sshd in its namespace and four
# simulated cameras that restart after a package, the last one with another password. A
# controller beside them runs the collection's playbooks over SSH: update_sites (every shop on
# its own site host, two cameras at once, the shops side by side), discover (the cameras named
# by shop, an inventory file) and update_cameras (a recap line per camera). It shows the recaps
# and the reports, then removes everything it made (namespaces, sshd, keys), also when
# interrupted. Nothing reaches your real network.
# As root (or with sudo):
#   bash scripts/demo-fleet.sh [BUILD-DIR]
# With BUILD-DIR it uses that build as it is; without, it builds build/ first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "$(id -u)" != 0 ]]; then
    echo "The fleet demo makes network namespaces and runs sshd in them, so it needs root:"
    echo "  sudo bash scripts/demo-fleet.sh"
    exit 1
fi
build="${1:-}"
if [[ -z "$build" ]]; then
    build="$ROOT/build"
    ensure_packages packages.txt test-packages.txt
    configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
build="$(cd "$build" && pwd)"
for program in update-cli/ipcamera-update uploader/KV-webui-tool find/ipcamera-find tools/camera-sim/camera-sim; do
    if [[ ! -x "$build/$program" ]]; then
        echo "missing $build/$program"
        exit 1
    fi
done
for tool in ansible-playbook ansible-galaxy ssh ssh-keygen ip setpriv unshare; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/test-packages.txt lists its package)"; exit 1; }
done
[[ -x /usr/sbin/sshd ]] || { echo "missing /usr/sbin/sshd (Debian: openssh-server)"; exit 1; }

# shellcheck source=../tools/lan/sites.sh
source "$ROOT/tools/lan/sites.sh"
dir="$(mktemp -d /tmp/ipcamera-fleet.XXXXXX)"
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    sites_cleanup
    rm -rf "$dir"
    echo "  The shops, their site hosts, sshd and the keys are removed."
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

password=demo
sites_start "$dir"
sites_fleet 3 4 "$build/tools/camera-sim/camera-sim" "$password" all
sites_wait_ready
# The site hosts' sessions find these first, as they would an installed ipcamera-tools.
for program in update-cli/ipcamera-update uploader/KV-webui-tool find/ipcamera-find; do
    ln -s "$build/$program" "$dir/bin/"
done

# The collection as a user gets it: built into a tarball, installed into the demo's folder.
env HOME="$dir/home" unshare -n ansible-galaxy collection build "$ROOT/ansible" --output-path "$dir" \
    >"$dir/galaxy-build.log" 2>&1 || { cat "$dir/galaxy-build.log" >&2; exit 1; }
sites_ansible_files "$(ls "$dir"/tarnwick-ipcamera-*.tar.gz)"

head -c 300000 /dev/urandom >"$dir/web.bin"
mkdir -p "$dir/group_vars"
cat >"$dir/group_vars/all.yml" <<VARS
---
# The demo's cameras all take this account; mark a real password !unsafe or keep it in a vault.
password: !unsafe '$password'
package_src: $dir/web.bin
watch_seconds: 10
at_once: 2
report_dir: $dir/reports
# Each site host's own folder for the package and its report (the demo's site hosts share a disk).
package_dir: "$dir/site-{{ site_host | default(inventory_hostname) }}"
# The site hosts' camera LAN: their search stays there.
interfaces: [eth1]
VARS
cat >"$dir/update_sites.yml" <<'PLAY'
---
# Every shop on its own site host: each one runs ipcamera-update for its cameras, two at once.
- name: Update the cameras of every shop
  hosts: site_hosts
  gather_facts: false
  # Each shop goes on as soon as its own task ends, not when the slowest shop's has.
  strategy: free
  roles:
    - role: tarnwick.ipcamera.update_sites
PLAY
cat >"$dir/discover.yml" <<'PLAY'
---
# The same as: ansible-playbook tarnwick.ipcamera.discover
- name: Name the cameras by shop
  ansible.builtin.import_playbook: tarnwick.ipcamera.discover
PLAY
cat >"$dir/update_cameras.yml" <<'PLAY'
---
# One inventory host per camera (from discover's cameras.yml): a recap line per camera, and
# one cap for the whole play.
- name: Update the cameras, a recap line for each
  hosts: vga
  gather_facts: false
  roles:
    - role: tarnwick.ipcamera.update_cameras
PLAY

show() {
    local name="$1" status
    shift
    echo
    echo "  ansible-playbook $name.yml $*"
    status="$(sites_playbook "$dir/$name.txt" "$dir/$name.yml" "$@")"
    grep -E '^(fatal|failed):' "$dir/$name.txt" | sed 's/=> .*"msg": "\([^"]*\)".*/: \1/; s/^/    /' || true
    sed -n '/PLAY RECAP/,$p' "$dir/$name.txt" | sed '/^$/d; s/^/    /'
    echo "    (exit status $status; the whole output: $dir/$name.txt)"
}
reports() {
    local report
    for report in "$dir"/reports/*.csv; do
        echo "    $(basename "$report"):"
        cut -d, -f1,2,9,10 "$report" | sed 's/^/      /'
    done
}

cat <<GUIDE

  Three shops ready: shop-a, shop-b and shop-c, each a site host with sshd and four cameras
  on 198.18.1.1 to 198.18.1.4 (the same addresses in every shop); each shop's last camera has
  another password. The playbooks, the inventory and ansible.cfg are in $dir
GUIDE
started=$EPOCHREALTIME
show update_sites
echo "    the play took $(python3 -c "print(round($EPOCHREALTIME - $started, 1))") s for three shops side by side"
echo "  The reports, fetched from each site host:"
reports

show discover -e "discover_inventory=$dir/cameras.yml" -e discover_series=vga
echo "  The cameras by name (cameras.yml):"
python3 - "$dir/cameras.yml" <<'PY'
import json, sys
tree = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])["all"]["children"]
for group in sorted(g for g in tree if "vars" in tree[g]):
    for name, host in sorted(tree[group]["hosts"].items(), key=lambda h: h[1]["ansible_host"]):
        print(f"      {tree[group]['vars']['site']:8} {host['ansible_host']:12} {name}")
PY

rm -rf "$dir/reports"
show update_cameras -i "$dir/inventory.yml" -i "$dir/cameras.yml"
echo "  The reports of update_cameras (the host name column holds the inventory name):"
reports
echo
echo "  update_sites: a site host per shop runs the shop's batch, each with its own cap, the shops"
echo "  side by side; update_cameras: a recap line per camera, one cap for the whole play."
