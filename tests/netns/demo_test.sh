#!/usr/bin/env bash
# The demo's network and guide, with a stand-in for the window: scripts/demo.sh with a build
# folder whose gui/IPCamera is a script. Inside the demo's PC namespace it searches with
# ipcamera-find, sends the VGA sample package to every VGA camera it found, as a batch would,
# and waits for each camera to go away for its restart. Then the demo's summary must name what
# each camera stored, and the window must have had a home of its own, the user's left alone.
#   demo_test.sh DEMO-SH CAMERA-SIM UPLOADER FIND
set -uo pipefail
# Absolute paths: the stand-in window runs in the sample packages' folder.
demo="$(realpath "$1")"
sim="$(realpath "$2")"
uploader="$(realpath "$3")"
find="$(realpath "$4")"
guard="$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../tools/lan/inside_lan.sh")"
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: the demo makes network namespaces and needs root"
    exit 77
fi

work="$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/demo-test.XXXXXX")")"
window_log=""
# The demo keeps its window's log in /tmp for the user; the test removes the one it made,
# also when the demo fails before it names it.
logs_before="$(compgen -G '/tmp/ipcamera-demo-window.*')"
cleanup() {
    [[ -n "$window_log" ]] && rm -f "$window_log"
    local log
    for log in /tmp/ipcamera-demo-window.*; do
        [[ -f "$log" ]] && ! grep -qxF -- "$log" <<<"$logs_before" && rm -f "$log"
    done
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

mkdir -p "$work/build/gui" "$work/build/tools/camera-sim"
ln -s "$sim" "$work/build/tools/camera-sim/camera-sim"
# The stand-in window. The demo starts it in its PC namespace, in the sample packages' folder.
cat >"$work/build/gui/IPCamera" <<'EOF'
#!/usr/bin/env bash
set -uo pipefail
source "$DEMO_TEST_LAN_GUARD"
require_lan_namespace "the demo's stand-in window"
# What the window would remember by, and whether the user's own remembered fields show.
for name in HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XAUTHORITY; do
    echo "$name=${!name-}"
done >"$DEMO_TEST_OUT/window.env"
echo "$LAN_DIR" >"$DEMO_TEST_OUT/lan.dir"
[[ -e "$XDG_CONFIG_HOME/Tarnwick/IPCamera.conf" ]] && echo seen >"$DEMO_TEST_OUT/user.conf.seen"
mkdir -p "$XDG_CONFIG_HOME/Tarnwick" "$XDG_CACHE_HOME/IPCamera"
printf '[fields]\nuser=demo-admin\n' >"$XDG_CONFIG_HOME/Tarnwick/IPCamera.conf"
"$DEMO_TEST_FIND" >"$DEMO_TEST_OUT/found" 2>"$DEMO_TEST_OUT/find.err"
echo "find status $?" >"$DEMO_TEST_OUT/find.status"
pids=()
while read -r address series _; do
    [[ "$series" == VGA ]] || continue
    printf 'demo\n' | "$DEMO_TEST_UPLOADER" -p 80 -i "$address" -m VGA -f demo-webui.bin \
        -u admin -S >"$DEMO_TEST_OUT/upload-$address" 2>&1 &
    pids+=($!)
done <"$DEMO_TEST_OUT/found"
for pid in "${pids[@]}"; do
    wait "$pid"
    echo "upload status $?" >>"$DEMO_TEST_OUT/upload.status"
done
# The first three cameras are the VGA ones: each says so in its log when it goes away.
for k in 1 2 3; do
    for ((tries = 0; tries < 200; tries++)); do
        grep -qx 'camera-sim restarting' "$LAN_DIR/h$k.log" && break
        sleep 0.05
    done
    grep -qx 'camera-sim restarting' "$LAN_DIR/h$k.log" && echo "camera $k restarted" \
        >>"$DEMO_TEST_OUT/restarted"
done
exit 0
EOF
chmod +x "$work/build/gui/IPCamera"

# The user's home, with the fields an earlier window remembered and X's cookie file.
user_home="$work/user-home"
mkdir -p "$user_home/.config/Tarnwick"
printf '[fields]\nuser=adminadminadmin\n' >"$user_home/.config/Tarnwick/IPCamera.conf"
: >"$user_home/.Xauthority"
user_home_before="$(cd "$user_home" && find . -printf '%p %s %T@\n' | sort)"

# No X server is needed by the stand-in; the demo only checks that DISPLAY is a local one.
env -u SUDO_USER DISPLAY=:99 XAUTHORITY='' HOME="$user_home" \
    XDG_CONFIG_HOME="$user_home/.config" XDG_CACHE_HOME="$user_home/.cache" \
    XDG_DATA_HOME="$user_home/.local/share" XDG_STATE_HOME="$user_home/.local/state" \
    DEMO_TEST_LAN_GUARD="$guard" \
    DEMO_TEST_FIND="$find" DEMO_TEST_UPLOADER="$uploader" DEMO_TEST_OUT="$work" \
    bash "$demo" "$work/build" </dev/null >"$work/demo.out" 2>&1
status=$?
window_log="$(sed -n 's/^  The window.s debug output: //p' "$work/demo.out")"
check "the demo ended with status $status" $status
check "the demo named its window's log file" $([[ "$window_log" == /tmp/ipcamera-demo-window.* ]]; echo $?)

addresses="$(sed -n 's/^    VGA cameras: \(.*\)   HD camera: \([^ ]*\) .*/\1 \2/p' "$work/demo.out")"
read -r -a hosts <<<"$addresses"
check "the guide lists three VGA cameras and one HD camera ('$addresses')" $((${#hosts[@]} != 4))
for line in '  Several cameras at once:' \
    '     (or Shift and the arrow keys), and press "Update selected ...".' \
    '  2. In "Update several cameras" check the admin and the password, choose demo-webui.bin'; do
    grep -qxF -- "$line" "$work/demo.out"
    check "the guide has the line '$line'" $?
done

# What the search in the PC namespace found: every camera of the demo, with its series.
expected_found=""
for ((k = 0; k < ${#hosts[@]}; k++)); do
    series=VGA
    ((k < 3)) || series=HD
    expected_found+="${hosts[k]} $series camera-$((k + 1)) eth0"$'\n'
done
found="$(cat "$work/found" 2>/dev/null)"
check "ipcamera-find found the demo's cameras" $([[ "$found"$'\n' == "$expected_found" ]]; echo $?)
check "ipcamera-find: $(cat "$work/find.status" 2>/dev/null)" \
    $(grep -qx 'find status 0' "$work/find.status" 2>/dev/null; echo $?)
check "three uploads, each with status 0" \
    $([[ "$(cat "$work/upload.status" 2>/dev/null)" == $'upload status 0\nupload status 0\nupload status 0' ]]; echo $?)
check "each VGA camera restarted after its upload" \
    $([[ "$(cat "$work/restarted" 2>/dev/null | wc -l)" == 3 ]]; echo $?)

# The window's home is the demo network's own folder, and the user's stays as it was.
lan_dir="$(cat "$work/lan.dir" 2>/dev/null)"
expected_env=""
for row in HOME=home XDG_CONFIG_HOME=home/.config XDG_CACHE_HOME=home/.cache \
    XDG_DATA_HOME=home/.local/share XDG_STATE_HOME=home/.local/state; do
    expected_env+="${row%%=*}=$lan_dir/${row#*=}"$'\n'
done
expected_env+="XAUTHORITY=$user_home/.Xauthority"
check "the window's home is the demo's own ($(tr '\n' ' ' <"$work/window.env" 2>/dev/null))" \
    $([[ -n "$lan_dir" && "$(cat "$work/window.env" 2>/dev/null)" == "$expected_env" ]]; echo $?)
check "the window did not see the user's remembered fields" $([[ ! -e "$work/user.conf.seen" ]]; echo $?)
check "the user's home is as it was" \
    $([[ "$(cd "$user_home" && find . -printf '%p %s %T@\n' | sort)" == "$user_home_before" ]]; echo $?)
check "the window's home went with the demo network ($lan_dir)" \
    $([[ -n "$lan_dir" && ! -e "$lan_dir" ]]; echo $?)

expected_summary="  What the cameras did:"
for ((k = 0; k < 3; k++)); do
    expected_summary+=$'\n'"  VGA camera ${hosts[k]:-}: stored demo-webui.bin, sent as upgrade.bin (2000000 bytes)"
done
expected_summary+=$'\n'"  HD camera ${hosts[3]:-}: received no upload"
summary="$(sed -n '/^  What the cameras did:$/,/^  The window.s debug output/p' "$work/demo.out" | sed '$d')"
check "the summary names what each camera stored" $([[ "$summary" == "$expected_summary" ]]; echo $?)

if ((failures > 0)); then
    echo "--- the demo's output:"
    cat "$work/demo.out"
    echo "--- found:"
    cat "$work/found" "$work/find.err" 2>/dev/null
    for file in "$work"/upload-*; do
        [[ -f "$file" ]] && { echo "--- $file:"; cat "$file"; }
    done
    exit 1
fi
echo "ok: the demo's network, guide and summary"
