#!/usr/bin/env bash
# The collection as users run it: ansible-playbook on a controller reaches two site hosts over
# SSH (an sshd in each site's namespace, a key made here), and the site hosts update the
# simulated cameras of their own LAN. Namespaces, in 198.18.0.0/15, all removed at the end:
#
#   controller 198.18.0.1 --- br0 --- gw-a 198.18.0.11 | 198.18.1.254 --- brA --- cam-a1..a3
#                                 \-- gw-b 198.18.0.12 | 198.18.2.254 --- brB --- cam-b1..b3
#
# The controller has no route to the cameras, so every camera task must run on its site host.
# The cameras answer the searches in their LAN, and the site hosts run the real ipcamera-find.
#
# Each part is a ctest test of its own, with networks of its own, so that the parts run at once:
#   search  both sites: the search play, then the cameras found in check mode
#   update  both sites in one play, three uploads at once: the cap, the reports, the password (with
#           "{#" and "{{" in it: inline-vaulted for site A, !unsafe for site B), the changed camera
#           that did not come back
#   trial   site A, serial [1, "100%"], its first camera fails: the others are not started; then a
#           site name that would leave the report folder and a user name read as an option
#   serial  site B, serial [1, "100%"], all come back: the report holds both batches; the play
#           again: the journal has every camera, nothing is sent, the report adds "Already
#           updated" attempts; then a --limit run of one camera with force: sent again, its
#           attempt 3 added and every earlier row kept
#   report  site B, nothing sent (a user name the module refuses): a link or a file that is no
#           report at the report's place refused, and the report on a full tmpfs (in a private
#           mount namespace) left as it was
#
# collection_test.sh --part PART --update ipcamera-update --uploader KV-webui-tool --sim camera-sim
#                    --find ipcamera-find --collection DIR
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or no ansible, sshd or ssh).
set -euo pipefail

SKIP=77
part="" update="" uploader="" sim="" collection="" find_tool=""
while (($#)); do
    case "$1" in
    --part) part="$2"; shift 2 ;;
    --update) update="$2"; shift 2 ;;
    --uploader) uploader="$2"; shift 2 ;;
    --sim) sim="$2"; shift 2 ;;
    --collection) collection="$2"; shift 2 ;;
    --find) find_tool="$2"; shift 2 ;;
    *) echo "collection_test.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
done
case "$part" in
search | update) sites=(a b) ;;
trial) sites=(a) ;;
serial | report) sites=(b) ;;
*) echo "collection_test.sh: --part search|update|trial|serial|report, not '$part'" >&2; exit 2 ;;
esac
has_site() { [[ " ${sites[*]} " == *" $1 "* ]]; }
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: the site networks need root (network namespaces, veth, bridge, sshd)"
    exit $SKIP
fi
for tool in ansible-playbook ssh ssh-keygen ip setpriv ps python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: needs '$tool' (Debian: ansible-core, openssh-client, iproute2, util-linux, procps)"
        exit $SKIP
    fi
done
if [[ ! -x /usr/sbin/sshd ]]; then
    echo "SKIP: needs /usr/sbin/sshd (Debian: openssh-server)"
    exit $SKIP
fi
for file in "$update" "$uploader" "$sim" "$find_tool"; do
    [[ -x "$file" ]] || { echo "collection_test.sh: not a program: '$file'" >&2; exit 2; }
done
[[ -f "$collection/galaxy.yml" ]] || { echo "collection_test.sh: no collection in '$collection'" >&2; exit 2; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../tools/lan/sites.sh
source "$here/../../tools/lan/sites.sh"

# shellcheck source=play_test_setup.sh
source "$here/play_test_setup.sh" ansible-test

# Names: ctl (controller), lan (bridges), ga/gb (site hosts), cam-a1... (cameras).
ns_of() { sites_ns "$1"; }
declare -A addr=([ctl]=198.18.0.1 [ga]=198.18.0.11 [gb]=198.18.0.12)
all_a=(cam-a1 cam-a2 cam-a3)
all_b=(cam-b1 cam-b2 cam-b3)
for ((i = 1; i <= ${#all_a[@]}; i++)); do addr[cam-a$i]=198.18.1.$i; done
for ((i = 1; i <= ${#all_b[@]}; i++)); do addr[cam-b$i]=198.18.2.$i; done
cams_a=() cams_b=() gws=()
has_site a && cams_a=("${all_a[@]}") gws+=(ga)
has_site b && cams_b=("${all_b[@]}") gws+=(gb)

hosts_file="$dir/hosts"
{
    echo "127.0.0.1 localhost"
    for name in "${!addr[@]}"; do echo "${addr[$name]} $name"; done
} >"$hosts_file"

add_namespace() { sites_namespace "$1" "$hosts_file"; }
plug() { sites_plug "$@"; }

add_namespace lan
for br in br0 brA brB; do sites_bridge "$br"; done
add_namespace ctl
plug ctl br0 eth0 198.18.0.1/24
if has_site a; then
    add_namespace ga
    plug ga br0 eth0 198.18.0.11/24
    plug ga brA eth1 198.18.1.254/24
fi
if has_site b; then
    add_namespace gb
    plug gb br0 eth0 198.18.0.12/24
    plug gb brB eth1 198.18.2.254/24
fi
for cam in "${cams_a[@]}"; do add_namespace "$cam"; plug "$cam" brA eth0 "${addr[$cam]}/24"; done
for cam in "${cams_b[@]}"; do add_namespace "$cam"; plug "$cam" brB eth0 "${addr[$cam]}/24"; done
# The search's broadcasts and multicasts leave by a default route; keep them on the camera LAN.
for g in "${gws[@]}"; do ip -n "$(ns_of "$g")" route add default dev eth1; done
for cam in "${cams_a[@]}" "${cams_b[@]}"; do ip -n "$(ns_of "$cam")" route add default dev eth0; done

# The password: one that no other text of the run holds by chance, with a Jinja comment and a
# Jinja expression in it that templating would eat.
password="Pw{#c#}-{{w}}-$$-$RANDOM-secret"

start_camera() {
    local cam="$1"
    shift
    sites_camera "$cam" "${addr[$cam]}" "$sim" "$@"
}
if has_site a; then
    start_camera cam-a1 vga --password wrong-one --restart-after 0 --down 2
    start_camera cam-a2 vga --password "$password" --restart-after 0 --down never
    start_camera cam-a3 vga --password "$password" --restart-after 0 --down 4
fi
# Away 4 s: long enough that three uploads started by the play's forks overlap at the cameras
# also when a loaded machine starts them a second or two apart.
for cam in "${cams_b[@]}"; do start_camera "$cam" hd --password "$password" --restart-after 0 --down 4; done

# The site hosts: sshd on the test address only, with a host key and a client key made here.
for g in "${gws[@]}"; do sites_sshd "$g" "${addr[$g]}"; done
sites_wait_ready || fail "the site networks did not get ready"

# The site hosts' programs: the build's updater, uploader and camera search.
mkdir -p "$dir/bin"
ln -s "$(realpath "$update")" "$dir/bin/ipcamera-update"
ln -s "$(realpath "$uploader")" "$dir/bin/KV-webui-tool"
ln -s "$(realpath "$find_tool")" "$dir/bin/ipcamera-find"

# The packages: site A's on the controller (copied to the site), site B's already on its host.
head -c 70000 /dev/urandom >"$dir/webui.bin"
mkdir -p "$dir/site-b"
head -c 90000 /dev/urandom >"$dir/site-b/firmware.pkg"

# The collection where ansible looks for it.
mkdir -p "$dir/collections/ansible_collections/tarnwick"
cp -r "$collection" "$dir/collections/ansible_collections/tarnwick/ipcamera"
mkdir -p "$dir/home" "$dir/remote-tmp" "$dir/local-tmp" "$dir/cp"
sites_ansible_cfg "$dir" 10
cat >"$dir/inventory.yml" <<EOF
all:
  children:
    site_hosts:
      vars:
        ansible_user: root
        ansible_ssh_private_key_file: $dir/client_key
      hosts:
        gw-a: {ansible_host: ${addr[ga]}, site: site_a, site_series: vga}
        gw-b: {ansible_host: ${addr[gb]}, site: site_b, site_series: hd}
    site_a:
      vars:
        site_host: gw-a
        series: VGA
        package_src: $dir/webui.bin
        package_dir: $dir/site-a
        watch_seconds: 10
      hosts:
        # cam-a2 never comes back: a short watch, so that the run stays short.
$(for cam in "${all_a[@]}"; do
    extra=""
    [[ "$cam" == cam-a2 ]] && extra=", watch_seconds: 10"
    echo "        $cam: {ansible_host: ${addr[$cam]}, camera_hostname: $cam$extra}"
done)
    site_b:
      vars:
        site_host: gw-b
        series: HD
        package: $dir/site-b/firmware.pkg
        watch_seconds: 10
      hosts:
        # The last camera is named by its address alone, without ansible_host.
$(for cam in "${all_b[@]}"; do
    if [[ "$cam" == "${all_b[-1]}" ]]; then
        echo "        ${addr[$cam]}: {camera_hostname: $cam}"
    else
        echo "        $cam: {ansible_host: ${addr[$cam]}, camera_hostname: $cam}"
    fi
done)
EOF
# The password beside the inventory: inline-vaulted for site A, !unsafe elsewhere.
mkdir -p "$dir/group_vars"
printf 'vault-pass-%s\n' "$RANDOM$RANDOM" >"$dir/vault-pass"
chmod 0600 "$dir/vault-pass"
printf '%s' "$password" | env HOME="$dir/home" ANSIBLE_HOME="$dir/home/.ansible" ansible-vault \
    encrypt_string --vault-password-file "$dir/vault-pass" --stdin-name password \
    >"$dir/group_vars/site_a.yml" 2>"$dir/vault.log" ||
    { cat "$dir/vault.log" >&2; fail "ansible-vault encrypt_string"; }
grep -q '!vault' "$dir/group_vars/site_a.yml" || fail "ansible-vault wrote no inline vault"
# YAML's single quotes take every character of the password as it is.
for group in site_b site_hosts; do
    printf "password: !unsafe '%s'\n" "$password" >"$dir/group_vars/$group.yml"
done
chmod 0600 "$dir"/group_vars/*.yml

# ansible-playbook in the controller's namespace, with nothing of the user's home in use.
playbook() {
    local name="$1"
    shift
    local status=0
    ip netns exec "$(ns_of ctl)" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$dir/home" \
        LANG=C.UTF-8 ANSIBLE_CONFIG="$dir/ansible.cfg" ANSIBLE_HOME="$dir/home/.ansible" \
        ANSIBLE_FORCE_COLOR=0 ANSIBLE_NOCOLOR=1 \
        timeout 120 ansible-playbook --vault-password-file "$dir/vault-pass" -e "test_bin=$dir/bin" \
        -e "state_home=$dir/state" "$@" \
        >"$dir/$name.txt" 2>&1 || status=$?
    echo "$status"
}
recap() { sed -n '/PLAY RECAP/,$p' "$dir/$1.txt"; }
# recap_of RUN HOST: "ok=1 changed=1 unreachable=0 failed=0 ..."
recap_of() { recap "$1" | awk -v h="$2" '$1 == h {$1 = ""; $2 = ""; print}' | tr -s ' '; }
# task_status RUN TASK HOST: "ok", "changed", "fatal", ... as the run printed it for HOST in the
# role's task of that name.
task_status() {
    awk -v task="TASK [tarnwick.ipcamera.update_cameras : $2]" -v host="$3" '
        index($0, "TASK [") == 1 { inside = index($0, task) == 1 }
        inside && $1 ~ /^(ok|changed|fatal|skipping):$/ &&
            (index($2, "[" host "]") == 1 || $2 == "[" host) { sub(/:$/, "", $1); print $1; exit }
    ' "$dir/$1.txt"
}
count_uploads() { if [[ -f "$dir/$1.store/log" ]]; then wc -l <"$dir/$1.store/log"; else echo 0; fi; }
restarts() { grep -c 'camera-sim restarting' "$dir/$1.out" || true; }

# check_reports FOLDER SITE...: one report per site, RFC 4180, the batch window's header, a row
# per attempt of each camera numbered from 1, the first with its result, the packages' sizes and SHA-256.
check_reports() {
    python3 - "$dir" "$password" "$@" <<'EOF' || fail "the reports"
import csv, hashlib, io, os, re, sys
folder, password, reports, sites = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
iso = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
header = ["camera address", "host name", "series", "package file name", "package size in bytes",
          "package SHA-256", "started", "ended", "result", "outcome", "exit status", "seconds until back",
          "attempt", "mac"]
keys = ["address", "hostname", "series", "package", "package_bytes", "package_sha256",
        "started", "ended", "result", "outcome", "exit_status", "back_after_seconds", "attempt", "mac"]
def package(path):
    data = open(path, "rb").read()
    return os.path.basename(path), str(len(data)), hashlib.sha256(data).hexdigest()
want = {
    "site_a": (package(f"{folder}/webui.bin"), "VGA", {
        "198.18.1.1": ("Wrong user name or password", "246", False),
        "198.18.1.2": ("The camera did not come back", "247", False),
        "198.18.1.3": (None, "0", True)}),
    "site_b": (package(f"{folder}/site-b/firmware.pkg"), "HD",
               {f"198.18.2.{i}": (None, "0", True) for i in range(1, 4)}),
}
names = sorted(os.listdir(reports))
if names != [f"{site}.csv" for site in sites]:
    sys.exit(f"reports: {names}")
for site in sites:
    pkg, series, rows = want[site]
    raw = open(f"{reports}/{site}.csv", "rb").read()
    text = raw.decode("utf-8")
    if password in text:
        sys.exit(f"{site}: the password is in the report")
    if text.replace("\r\n", "").count("\n") or not text.endswith("\r\n"):
        sys.exit(f"{site}: lines must end in CR LF")
    table = list(csv.reader(io.StringIO(text, newline="")))
    if table[0] != header:
        sys.exit(f"{site}: header {table[0]}")
    attempts = {}
    for row in table[1:]:
        attempts.setdefault(row[0], []).append(dict(zip(keys, row)))
    if sorted(attempts) != sorted(rows):
        sys.exit(f"{site}: rows for {sorted(attempts)}")
    for address, tries in attempts.items():
        if [row["attempt"] for row in tries] != [str(n) for n in range(1, len(tries) + 1)]:
            sys.exit(f"{site} {address}: attempts {tries}")
    # The first run's rows: a later run only adds attempts after them.
    got = {address: tries[0] for address, tries in attempts.items()}
    for address, (result, status, back) in rows.items():
        row = got[address]
        if (row["package"], row["package_bytes"], row["package_sha256"]) != pkg:
            sys.exit(f"{site} {address}: package columns {row}")
        if row["series"] != series or not row["hostname"].startswith("cam-"):
            sys.exit(f"{site} {address}: series or host name {row}")
        if not iso.match(row["started"]) or not iso.match(row["ended"]) or row["ended"] < row["started"]:
            sys.exit(f"{site} {address}: times {row}")
        if row["exit_status"] != status:
            sys.exit(f"{site} {address}: exit status {row}")
        if row["outcome"] != {"246": "wrong-password", "247": "not-back", "0": "back"}[status]:
            sys.exit(f"{site} {address}: outcome {row}")
        if back:
            if not row["back_after_seconds"].isdigit() or row["result"] != f"Back after {row['back_after_seconds']} s":
                sys.exit(f"{site} {address}: back {row}")
        elif row["result"] != result or row["back_after_seconds"] != "":
            sys.exit(f"{site} {address}: result {row}")
print("reports as expected")
EOF
}

expect_recap() {
    local run="$1" host="$2" want="$3" line
    line="$(recap_of "$run" "$host")"
    [[ "$line" == *"$want"* ]] || { recap "$run" >&2; fail "$run: $host should have '$want': '$line'"; }
}

case "$part" in
search)
# Search on both site hosts, then the cameras found in check mode: each camera is asked
# with one TCP connect, and nothing reaches a camera or a site host's package folder.
status="$(playbook check "$here/search_play.yml" -v --check -e at_once=2)"
((status == 0)) || { cat "$dir/check.txt" >&2; fail "the search and check-mode run ended with $status"; }
for cam in "${cams_a[@]}" "${cams_b[@]}"; do
    line="$(recap_of check "found-${addr[$cam]}")"
    [[ "$line" == *" ok="* && "$line" != *"changed=0 "* && "$line" == *"failed=0 "* ]] ||
        { recap check >&2; fail "check mode: $cam should be reported as would be updated: '$line'"; }
    (($(count_uploads "$cam") == 0 && $(restarts "$cam") == 0)) ||
        fail "check mode sent something to $cam"
done
(($(grep -c '"msg": "[0-9.]*:80 takes connections; it would be updated"' "$dir/check.txt") == ${#cams_a[@]} + ${#cams_b[@]})) ||
    fail "check mode: not every camera would be updated"
[[ ! -e "$dir/site-a" ]] || fail "check mode copied the package to site A's host"
if ls "$dir"/reports 2>/dev/null; then fail "check mode wrote a report"; fi
;;
update)
# Both sites in one play, three at once. The cameras are away two seconds, so that the watch's
# attempts once a second cannot miss the time away; their watch bound leaves room for a loaded
# machine. A ps watcher looks for the password in every process's arguments while it runs.
: >"$dir/ps.hits"
: >"$dir/ps.seen"
(
    for ((i = 0; i < 1200; i++)); do
        [[ -e "$dir/ps.stop" ]] && break
        args="$(ps -eo args= 2>/dev/null || true)"
        # The simulated cameras hold the password on their own command lines.
        grep -F -- "$password" <<<"$args" | grep -vF -- "$sim" >>"$dir/ps.hits" || true
        grep -F -- "KV-webui-tool" <<<"$args" | grep -v -e grep -e ps.seen >>"$dir/ps.seen" || true
        sleep 0.05
    done
) &
watcher=$!
started=$EPOCHREALTIME
status="$(playbook update "$here/update_play.yml" -vvv -e at_once=3 \
    -e "report_dir=$dir/reports")"
touch "$dir/ps.stop"
wait "$watcher" || true
echo "the update run took $(python3 -c "print(round($EPOCHREALTIME - $started, 1))") s"
# A failed camera fails its own host, so the play ends with status 2.
((status == 2)) || { tail -n 60 "$dir/update.txt" >&2; fail "the update run ended with $status, not 2"; }
for cam in cam-a3 "${cams_b[@]::${#cams_b[@]}-1}" "${addr[${cams_b[-1]}]}"; do
    expect_recap update "$cam" "unreachable=0 failed=0"
done
# cam-a2 took the whole package and did not come back: changed all the same; cam-a1's account
# was wrong, so it took nothing.
[[ "$(task_status update "Update the camera" cam-a2)" == changed ]] ||
    fail "cam-a2 took the package but its update task is '$(task_status update "Update the camera" cam-a2)'"
[[ "$(task_status update "Update the camera" cam-a1)" == ok ]] ||
    fail "cam-a1 took nothing but its update task is '$(task_status update "Update the camera" cam-a1)'"
grep -q "ERROR: Wrong username or password" "$dir/update.txt" || fail "no uploader message for cam-a1"
grep -q "ERROR: The camera did not come back" "$dir/update.txt" || fail "no uploader message for cam-a2"
for cam in cam-a1 cam-a2 cam-a3 "${cams_b[@]}"; do
    (($(count_uploads "$cam") == 1)) || fail "$cam should have had one upload, had $(count_uploads "$cam")"
done
[[ -s "$dir/ps.seen" ]] || fail "the ps watcher never saw KV-webui-tool run"
[[ ! -s "$dir/ps.hits" ]] || fail "the password stood in a process's arguments: $(head -n1 "$dir/ps.hits")"
grep -q -- "-S -G -W" "$dir/ps.seen" || fail "the uploader did not run with -S -G -W: $(head -n1 "$dir/ps.seen")"

# The cap, at the cameras: never more than three away at once (of those that come back: their
# times away are bounded by their uploads' watches), and three did overlap.
python3 - "$dir" 3 cam-a3 "${cams_b[@]}" <<'EOF' || fail "the cap at the cameras"
import sys
folder, cap, cams = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
events = []
for cam in cams:
    away = None
    for line in open(f"{folder}/{cam}.out"):
        when, _, text = line.partition(" ")
        if "restarting" in text:
            away = float(when)
        elif "listening" in text and away is not None:
            events += [(away, 1), (float(when), -1)]
            away = None
    if away is not None:
        sys.exit(f"{cam} did not come back")
most = now = 0
for _, step in sorted(events, key=lambda e: (e[0], e[1])):
    now += step
    most = max(most, now)
print(f"cameras away at once, at most: {most}")
sys.exit(0 if most == cap else f"expected {cap} cameras away at once at most, saw {most}")
EOF

check_reports "$dir/reports" site_a site_b
grep -q "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER\|censored" "$dir/update.txt" ||
    fail "the verbose run shows no masked password, so the no-log check proves little"
;;
trial)
# One camera first, and it fails: the play stops, nothing else is sent, the report says so.
status="$(playbook trial "$here/trial_play.yml" -e "report_dir=$dir/trial")"
((status == 2)) || { tail -n 40 "$dir/trial.txt" >&2; fail "the trial run ended with $status, not 2"; }
expect_recap trial cam-a1 "failed=1"
for ((i = 1; i < ${#cams_a[@]}; i++)); do
    (($(count_uploads "${cams_a[i]}") == 0)) || fail "trial: ${cams_a[i]} was started"
done
(($(count_uploads cam-a1) == 1)) || fail "trial: cam-a1 had no upload"
python3 - "$dir/trial/site_a.csv" <<'EOF' || fail "the trial's report"
import csv, sys
rows = {row["camera address"]: row for row in csv.DictReader(open(sys.argv[1], newline=""))}
assert rows["198.18.1.1"]["result"] == "Wrong user name or password", rows
assert rows["198.18.1.1"]["exit status"] == "246", rows
assert rows["198.18.1.1"]["outcome"] == "wrong-password", rows
for address in ("198.18.1.2", "198.18.1.3"):
    assert rows[address]["result"] == "Not started" and rows[address]["outcome"] == "not-started", rows
    assert rows[address]["exit status"] == "", rows
EOF

# A site name that leaves the report folder: every camera fails before anything is sent, and no
# report is written anywhere.
mkdir -p "$dir/escape/reports"
status="$(playbook escape "$here/update_play.yml" --limit site_a -e at_once=3 \
    -e "report_dir=$dir/escape/reports" -e site=../escaped)"
((status == 2)) || { tail -n 40 "$dir/escape.txt" >&2; fail "the escaping site's run ended with $status, not 2"; }
for cam in "${cams_a[@]}"; do
    expect_recap escape "$cam" "changed=0 unreachable=0 failed="
    [[ "$(recap_of escape "$cam")" != *" failed=0 "* ]] || fail "escape: $cam did not fail"
done
grep -qF "site name '../escaped' starts with a dot" "$dir/escape.txt" || fail "no message names the site"
[[ -z "$(find "$dir/escape" -name '*.csv')" && ! -e "$dir/escaped.csv" ]] ||
    fail "a report was written for the escaping site"

# A user name that the uploader's scan reads as its -h: refused by the module, nothing sent, the
# report says why.
status="$(playbook option "$here/update_play.yml" --limit site_a -e at_once=3 \
    -e "report_dir=$dir/option" -e user=-hans)"
((status == 2)) || { tail -n 40 "$dir/option.txt" >&2; fail "the option-like user's run ended with $status, not 2"; }
for cam in "${cams_a[@]}"; do
    expect_recap option "$cam" "unreachable=0 failed=1"
    [[ "$(task_status option "Update the camera" "$cam")" == ok ]] || fail "option: $cam's update changed"
done
(($(grep -cF "user '-hans' begins with '-', which the uploader reads as its option -h; nothing was sent" \
    "$dir/option.txt") >= ${#cams_a[@]})) || fail "not every camera's failure names the option -h"
(($(count_uploads cam-a1) == 1 && $(count_uploads cam-a2) == 0 && $(count_uploads cam-a3) == 0)) ||
    fail "an option-like user name reached a camera"
python3 - "$dir/option/site_a.csv" <<'EOF' || fail "the option-like user's report"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
assert len(rows) == 3, rows
assert all(r["result"] == "Refused before sending" and r["outcome"] == "job-refused" and r["exit status"] == ""
           for r in rows), rows
EOF
;;
serial)
# Site B in serial batches, one camera first, then the others: the report written after the
# second batch still holds the first batch's camera.
status="$(playbook serial "$here/serial_play.yml" -e at_once=2 -e "report_dir=$dir/reports")"
((status == 0)) || { tail -n 40 "$dir/serial.txt" >&2; fail "the serial run ended with $status"; }
for cam in "${cams_b[@]::${#cams_b[@]}-1}" "${addr[${cams_b[-1]}]}"; do
    expect_recap serial "$cam" "unreachable=0 failed=0"
done
for cam in "${cams_b[@]}"; do
    (($(count_uploads "$cam") == 1)) || fail "$cam should have had one upload, had $(count_uploads "$cam")"
done
(($(grep -c '^PLAY \[' "$dir/serial.txt") == 2)) || fail "the serial run did not run in two batches"
check_reports "$dir/reports" site_b

# The same play again: the site host's journal says every camera came back with this package,
# so nothing is sent and no camera changed: the report's write is not counted for a camera. The
# report keeps the first run's rows and adds each camera's "Already updated" as its attempt 2.
cp "$dir/reports/site_b.csv" "$dir/site_b.first.csv"
status="$(playbook again "$here/update_play.yml" --limit site_b -e "report_dir=$dir/reports")"
((status == 0)) || { tail -n 40 "$dir/again.txt" >&2; fail "the second run ended with $status"; }
changed=0
for cam in "${cams_b[@]::${#cams_b[@]}-1}" "${addr[${cams_b[-1]}]}"; do
    expect_recap again "$cam" "unreachable=0 failed=0"
    [[ "$(task_status again "Update the camera" "$cam")" == ok ]] ||
        fail "again: $cam's update is '$(task_status again "Update the camera" "$cam")', not ok"
    [[ "$(recap_of again "$cam")" == *" changed=0 "* ]] || changed=$((changed + 1))
done
((changed == 0)) || { recap again >&2; fail "the second run changed $changed cameras"; }
for cam in "${cams_b[@]}"; do
    (($(count_uploads "$cam") == 1)) || fail "the second run sent to $cam"
done
check_reports "$dir/reports" site_b
[[ -d "$dir/state/ipcamera" ]] || fail "the site host kept no journal in its XDG_STATE_HOME"

# A --limit run of one camera with force: sent again although the journal has it; its row is
# that camera's attempt 3, every earlier row stays as it was.
cp "$dir/reports/site_b.csv" "$dir/site_b.before.csv"
status="$(playbook limit "$here/update_play.yml" --limit cam-b1 -e force=true -e "report_dir=$dir/reports")"
((status == 0)) || { tail -n 40 "$dir/limit.txt" >&2; fail "the --limit run ended with $status"; }
(($(count_uploads cam-b1) == 2 && $(count_uploads cam-b2) == 1)) || fail "the --limit run sent to other cameras"
check_reports "$dir/reports" site_b
python3 - "$dir/site_b.first.csv" "$dir/site_b.before.csv" "$dir/reports/site_b.csv" "${addr[cam-b1]}" \
    <<'EOF' || fail "the runs' reports"
import csv, io, sys
first, again, limit = ([line for line in open(path, newline="").read().split("\r\n")[1:] if line]
                       for path in sys.argv[1:4])
forced = sys.argv[4]
def rows(lines):
    return [next(csv.reader(io.StringIO(line, newline=""))) for line in lines]
assert len(first) == 3 and len(again) == 6 and len(limit) == 7, (first, again, limit)
assert all(line in again for line in first) and all(line in limit for line in again), (first, again, limit)
# The second run's rows: "Already updated", nothing run, as every camera's attempt 2.
added = [r for r in rows(again) if r[12] == "2"]
assert len(added) == 3 and all(r[8].startswith("Already updated on ") and r[9] == "already-updated"
                                and r[10] == "" for r in added), added
new = [r for r in rows(limit) if r[12] == "3"]
assert len(new) == 1 and new[0][0] == forced and new[0][8].startswith("Back after ") and new[0][9] == "back", new
order = [(tuple(map(int, r[0].split("."))), int(r[12])) for r in rows(limit)]
assert order == sorted(order), limit
EOF
;;
report)
# The user name -hans is refused before anything is sent, and the report is written all the
# same: quick runs that reach only the writer. First the report that the others must keep.
norun=(--limit site_b -e at_once=3 -e user=-hans)
status="$(playbook first "$here/update_play.yml" "${norun[@]}" -e "report_dir=$dir/reports")"
((status == 2)) || { tail -n 40 "$dir/first.txt" >&2; fail "the first run ended with $status, not 2"; }
[[ -f "$dir/reports/site_b.csv" ]] || fail "the first run wrote no report"

# A link planted at the report's place: refused with a line saying so, nothing written through it.
mkdir -p "$dir/linked"
echo "another user's file" >"$dir/victim.txt"
ln -s "$dir/victim.txt" "$dir/linked/site_b.csv"
status="$(playbook link "$here/update_play.yml" "${norun[@]}" -e "report_dir=$dir/linked")"
((status == 2)) || { tail -n 40 "$dir/link.txt" >&2; fail "the run with a link at the report ended with $status, not 2"; }
grep -qF "The report was not saved to $dir/linked/site_b.csv: it is a symbolic link, and a report never follows one." \
    "$dir/link.txt" || { tail -n 40 "$dir/link.txt" >&2; fail "no line says that the report is a link"; }
[[ -L "$dir/linked/site_b.csv" && "$(cat "$dir/victim.txt")" == "another user's file" ]] ||
    fail "the report was written through the link"
[[ "$(ls -A "$dir/linked")" == site_b.csv ]] || fail "the link's folder: $(ls -A "$dir/linked")"

# A file of that name that is no report: the run fails naming it, and the file stays as it was.
mkdir -p "$dir/other"
printf 'name,phone\r\nAda,1\r\n' >"$dir/other/site_b.csv"
cp "$dir/other/site_b.csv" "$dir/other.before.csv"
status="$(playbook other "$here/update_play.yml" "${norun[@]}" -e "report_dir=$dir/other")"
((status == 2)) || { tail -n 40 "$dir/other.txt" >&2; fail "the run beside a file that is no report ended with $status, not 2"; }
grep -qF "The report $dir/other/site_b.csv cannot be read back: its first line is not a report's header" "$dir/other.txt" ||
    { tail -n 40 "$dir/other.txt" >&2; fail "no line says that the file is no report"; }
cmp -s "$dir/other.before.csv" "$dir/other/site_b.csv" || fail "a file that is no report was replaced"

# A full file system: the run fails naming the report, which is as it was, and nothing is left
# beside it. The tmpfs is mounted in a private mount namespace that only this run sees.
cp "$dir/reports/site_b.csv" "$dir/site_b.before.csv"
export dir here SITES_PREFIX
export -f playbook ns_of sites_ns
full_status=0
bash "$here/../gui/full_disk.sh" bash -c '
    set -euo pipefail
    cp "$dir/site_b.before.csv" "$REPORT_FULL_DIR/site_b.csv"
    head -c 1M /dev/zero >"$REPORT_FULL_DIR/filler" 2>/dev/null || true
    status="$(playbook full "$here/update_play.yml" --limit cam-b1 -e user=-hans -e "report_dir=$REPORT_FULL_DIR")"
    ((status == 2)) || { tail -n 40 "$dir/full.txt" >&2; echo "the full disk run ended with $status, not 2" >&2; exit 1; }
    cmp "$dir/site_b.before.csv" "$REPORT_FULL_DIR/site_b.csv" || { echo "the report changed" >&2; exit 1; }
    left="$(ls -A "$REPORT_FULL_DIR")"
    [[ "$left" == "$(printf "filler\nsite_b.csv")" ]] || { echo "left on the full disk: $left" >&2; exit 1; }
' >"$dir/full_disk.log" 2>&1 || full_status=$?
if ((full_status == SKIP)); then
    cat "$dir/full_disk.log"
    exit $SKIP
fi
((full_status == 0)) || { cat "$dir/full_disk.log" >&2; fail "the report on a full disk"; }
grep -qE "The report was not saved to [^ ]*/site_b.csv: writing it failed \(.*No space left on device.*\); a report of that name is as it was" \
    "$dir/full.txt" || { tail -n 40 "$dir/full.txt" >&2; fail "no line says that the report could not be written"; }
(($(count_uploads cam-b1) == 0)) || fail "the report runs sent something to a camera"
;;
esac

# The password: in no output, no log, no report and no file a run left, on either side.
hits="$(grep -rlF --exclude-dir=group_vars --exclude-dir='*.store' --exclude='cam-*.out' \
    -e "$password" "$dir" || true)"
[[ -z "$hits" ]] || fail "the password is in: $hits"
echo "PASS"
