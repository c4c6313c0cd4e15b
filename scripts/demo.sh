#!/usr/bin/env bash
# The whole road without a camera, for root: two simulated cameras (one VGA, one HD) in
# network namespaces of their own, and the window in a PC namespace beside them, on your X11
# display. The search never reaches your real network. Everything is removed when the window
# closes.
#   sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/demo.sh [BUILD-DIR]
# With BUILD-DIR it uses that build as it is; without, it builds build/ first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "$(id -u)" != 0 ]]; then
    echo "The demo makes network namespaces and needs root:"
    echo "  sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/demo.sh"
    exit 1
fi
if [[ -z "${DISPLAY:-}" ]]; then
    echo "No X11 display (DISPLAY is empty). Under sudo, keep it with --preserve-env=DISPLAY,XAUTHORITY."
    exit 1
fi
# Only the display's socket file reaches into a namespace; TCP displays (ssh -X) do not.
if [[ ! "$DISPLAY" =~ ^:[0-9]+(\.[0-9]+)?$ ]]; then
    echo "The demo needs a local X11 display such as :0, not '$DISPLAY'."
    exit 1
fi
if [[ -z "${XAUTHORITY:-}" && -n "${SUDO_USER:-}" ]]; then
    candidate="$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority"
    [[ -r "$candidate" ]] && export XAUTHORITY="$candidate"
fi

build="${1:-}"
if [[ -z "$build" ]]; then
    build="$ROOT/build"
    ensure_packages
    configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
build="$(cd "$build" && pwd)"
for program in gui/IPCamera tools/camera-sim/camera-sim; do
    if [[ ! -x "$build/$program" ]]; then
        echo "missing $build/$program"
        exit 1
    fi
done

user=admin
password=demo
inner="$(mktemp /tmp/ipcamera-demo.XXXXXX)"
trap 'rm -f "$inner"' EXIT
# Runs inside the PC namespace: sample packages, a short guide, then the window.
cat >"$inner" <<EOF
set -eu
mkdir -p "\$LAN_DIR/packages"
head -c 200000 /dev/urandom >"\$LAN_DIR/packages/demo-webui.bin"
head -c 300000 /dev/urandom >"\$LAN_DIR/packages/demo-firmware.pkg"
set -- \$LAN_HOSTS
cat <<GUIDE

  Demo network ready. Your real network is out of reach of this window.
    VGA camera: \$1   HD camera: \$2   (HTTP port 80 on both)
    Admin: $user   Password: $password
    Sample packages: \$LAN_DIR/packages/

  1. "Search ..." beside the IP field, pick a camera, "OK".
  2. Type the admin and the password, choose the sample package with the second "Search ...".
  3. "Start". The camera stores what it received under \$LAN_DIR/h1.store or h2.store.
  Close the window to remove the demo network.

GUIDE
status=0
"$build/gui/IPCamera" || status=\$?
for n in 1 2; do
    for f in "\$LAN_DIR/h\$n.store"/package-*; do
        [ -e "\$f" ] && echo "camera \$n stored \$(basename "\$f"): \$(wc -c <"\$f") bytes"
    done
done
exit \$status
EOF

display=(DISPLAY="$DISPLAY")
[[ -n "${XAUTHORITY:-}" ]] && display+=(XAUTHORITY="$XAUTHORITY")
bash "$ROOT/tests/netns/lan.sh" --sim "$build/tools/camera-sim/camera-sim" \
    --camera "--series vga --port 80 --user $user --password $password" \
    --camera "--series hd --port 80 --user $user --password $password" \
    -- env "${display[@]}" bash "$inner"
