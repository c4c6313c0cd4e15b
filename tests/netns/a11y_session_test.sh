#!/usr/bin/env bash
# The real window over the desktop's accessibility bus: a headless X session (Xvfb, a window
# manager), a private session D-Bus with the AT-SPI bus behind it, and a driver that reads the
# window through AT-SPI and presses real keys. Runs inside lan.sh's PC namespace:
#   lan.sh --sim CAMERA-SIM --camera "--series vga --user admin --password a11y-secret"
#       --camera "--series hd" -- a11y_session_test.sh IPCAMERA
# With "batch" after IPCAMERA the driver is a11y_batch_walk.py instead, the keyboard's road to
# a batch of both series: every camera but the last is VGA, the last one HD; the last VGA
# camera's link goes down before Start.
# Exit status: the driver's, 77 (a skip) where the session or the bus cannot be brought up.
set -uo pipefail
program="$(readlink -f "$1")"
mode="${2:-window}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../tools/lan/inside_lan.sh
source "$here/../../tools/lan/inside_lan.sh"
# shellcheck source=../session_bus.sh
source "$here/../session_bus.sh"
require_lan_namespace a11y_session_test.sh

SKIP=77
# Debian's own interpreter: the bindings are a Debian package, not a module of any other.
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb openbox xdotool xprop dbus-daemon dbus-send; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: needs '$tool' (Debian: xvfb openbox xdotool x11-utils dbus-daemon dbus-bin)"
        exit $SKIP
    fi
done
if [[ ! -x "$launcher" ]]; then
    echo "SKIP: needs $launcher (Debian: at-spi2-core)"
    exit $SKIP
fi
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: needs pyatspi for $python (Debian: python3-pyatspi)"
    exit $SKIP
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/a11y-session.XXXXXX")"
pids=()
cleanup() {
    local i tries alive
    # The session bus first: the AT-SPI bus and its registry end with it. Then, in reverse
    # order of start, the window manager and the X server; bounded, then the hard way.
    stop_session_bus
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null
    done
    for ((tries = 0; tries < 100; tries++)); do
        alive=0
        for i in "${pids[@]}"; do
            kill -0 "$i" 2>/dev/null && alive=1
        done
        ((alive)) || break
        sleep 0.05
    done
    for i in "${pids[@]}"; do
        kill -KILL "$i" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Everything a session writes stays in the work folder.
mkdir -p "$work/runtime" "$work/tmp" "$work/home" "$work/files"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" GSETTINGS_BACKEND=memory
# Qt's own file dialog, whatever desktop this machine names.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY

# Bounded waits: 400 polls of 0.05 s each.
wait_for_file() { # FILE PID
    local tries
    for ((tries = 0; tries < 400; tries++)); do
        [[ -s "$1" ]] && return 0
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# Without -noreset Xvfb starts over when its last client leaves.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
if ! wait_for_file "$work/display" "${pids[-1]}"; then
    echo "SKIP: Xvfb did not start"
    exit $SKIP
fi
DISPLAY=":$(tr -dc '0-9' <"$work/display")"
export DISPLAY

if ! start_session_bus "$work/bus" || [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    echo "SKIP: no session D-Bus"
    exit $SKIP
fi

# The session bus starts at-spi-bus-launcher on this call; without an address, no AT-SPI bus.
if ! timeout 20 dbus-send --session --print-reply --reply-timeout=15000 --dest=org.a11y.Bus \
    /org/a11y/bus org.a11y.Bus.GetAddress >"$work/a11y.address" 2>&1 ||
    ! grep -q 'string "unix:' "$work/a11y.address"; then
    echo "SKIP: the AT-SPI bus did not come up: $(cat "$work/a11y.address")"
    exit $SKIP
fi

# A window manager activates new windows and hands the focus back when a dialog closes, as
# on a desktop.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for ((tries = 0; tries < 400; tries++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "SKIP: the window manager did not start: $(cat "$work/openbox.log")"
    exit $SKIP
fi

read -r -a hosts <<<"$LAN_HOSTS"
read -r -a ports <<<"$LAN_PORTS"
read -r -a stores <<<"$LAN_STORES"
package="$work/files/webui package.bin"
head -c 150000 /dev/urandom >"$package"
firmware="$work/files/firmware.pkg"
head -c 90000 /dev/urandom >"$firmware"

cd "$work/files" || exit 2
if [[ "$mode" == batch ]]; then
    # The cameras restart (lan.sh's arguments): a watch of ten seconds sees them back.
    vga=("${hosts[@]:0:${#hosts[@]}-1}")
    last=$((${#vga[@]}))
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb \
        IPCAMERA_WATCH_SECONDS=10 \
        timeout -k 5 200 "$python" "$here/a11y_batch_walk.py" --program "$program" \
        --vga "${vga[*]}" --port "${ports[0]}" --user admin --password a11y-secret \
        --package "$package" --log "$work/window.log" --lan-ns "${LAN_NETNS%-pc}-lan" \
        --down-link "h$last" --down-host "${vga[-1]}" --hd "${hosts[-1]}" \
        --firmware "$firmware" --stores "${stores[*]}"
else
    # Qt serves AT-SPI on this bus only when asked to, or when a screen reader is running.
    # camera-sim here never restarts: the uploader's watch after the package lasts a second.
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb \
        IPCAMERA_WATCH_SECONDS=1 \
        timeout -k 5 200 "$python" "$here/a11y_walk.py" --program "$program" \
        --vga "${hosts[0]}" --hd "${hosts[1]}" --port "${ports[0]}" --user admin \
        --password a11y-secret --package "$package" --store "${stores[0]}" \
        --log "$work/window.log"
fi
status=$?
if ((status != 0)); then
    echo "--- debug output of the window:"
    tail -n 40 "$work/window.log" 2>/dev/null
fi
exit $status
