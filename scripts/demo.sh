#!/usr/bin/env bash
# The whole road without a camera, for root: four simulated cameras (three VGA, so that a
# batch can be tried, and one HD) in network namespaces of their own, and the window in a PC
# namespace beside them, on your X11 display. The search never reaches your real network.
# Everything is removed when the window closes; only the window's debug output stays, in a
# log file whose path the demo prints.
# As root (or with sudo):
#   bash scripts/demo.sh [BUILD-DIR]
#   sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/demo.sh [BUILD-DIR]
# With BUILD-DIR it uses that build as it is; without, it builds build/ first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# demo.sh --summary NAME STORE [PACKAGES]: what one camera stored and what it refused, from
# the log that camera-sim keeps in STORE, one line per upload:
#   N series account=ok|bad filename=F bytes=B status=S body=full|short multipart=M
# A VGA upload always travels as "upgrade.bin": the package the user chose is the file of
# PACKAGES whose bytes the camera stored as STORE/package-N.
if [[ "${1:-}" == --summary ]]; then
    name="$2"
    store="$3"
    packages="${4:-}"
    if [[ ! -s "$store/log" ]]; then
        echo "  $name: received no upload"
        exit 0
    fi
    awk '{
        delete field
        for (i = 3; i <= NF; i++) {
            eq = index($i, "=")
            if (eq > 0)
                field[substr($i, 1, eq - 1)] = substr($i, eq + 1)
        }
        printf "%s\t%s\t%s\t%s\t%s\n", $1, field["status"], field["account"],
               field["filename"] == "" ? "-" : field["filename"], field["bytes"]
    }' "$store/log" | while IFS=$'\t' read -r number status account travelled bytes; do
        chosen=""
        if [[ -n "$packages" && -f "$store/package-$number" ]]; then
            for candidate in "$packages"/*; do
                if [[ -f "$candidate" ]] && cmp -s "$candidate" "$store/package-$number"; then
                    chosen="$(basename "$candidate")"
                    break
                fi
            done
        fi
        # The record writes blanks and control bytes as \xNN; compared as the bytes they stand for.
        if [[ "$travelled" == - ]]; then
            file="a package"
        elif [[ -z "$chosen" ]]; then
            file="a package sent as $travelled"
        elif [[ "$chosen" == "$(printf '%b' "$travelled")" ]]; then
            file="$chosen"
        else
            file="$chosen, sent as $travelled"
        fi
        if [[ "$status" == 200 ]]; then
            echo "  $name: stored $file ($bytes bytes)"
        elif [[ "$account" == bad ]]; then
            echo "  $name: refused $file: status $status, wrong user or password"
        else
            echo "  $name: refused $file: status $status"
        fi
    done
    exit 0
fi

if [[ "$(id -u)" != 0 ]]; then
    echo "The demo makes network namespaces and needs root. Run it as root (or with sudo):"
    echo "  bash scripts/demo.sh"
    echo "  sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/demo.sh"
    exit 1
fi
if [[ -z "${DISPLAY:-}" ]]; then
    echo "No X11 display (DISPLAY is empty). As root, set DISPLAY (and XAUTHORITY) to your"
    echo "display's; under sudo, keep them with --preserve-env=DISPLAY,XAUTHORITY."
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
# The window gets a home of its own below; X's default cookie file is in this one.
if [[ -z "${XAUTHORITY:-}" && -n "${HOME:-}" && -r "$HOME/.Xauthority" ]]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi

build="${1:-}"
if [[ -z "$build" ]]; then
    build="$ROOT/build"
    ensure_packages packages.txt test-packages.txt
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
# KiB a second, about a camera's pace over Wi-Fi, so that the progress bar can be watched.
read_rate=512
# After a stored upload a camera restarts: short times, so that a first try sees it go and
# come back, where a real camera takes a minute or more.
restart_after=2
down=8
inner="$(mktemp /tmp/ipcamera-demo.XXXXXX)"
# The window's debug lines go here and stay after the demo, so the terminal keeps the guide.
window_log="$(mktemp /tmp/ipcamera-demo-window.XXXXXX)"
[[ -n "${SUDO_USER:-}" ]] && chown "$SUDO_USER" "$window_log"
trap 'rm -f "$inner"' EXIT
# Runs inside the PC namespace: sample packages, a short guide, the window, the summary.
cat >"$inner" <<EOF
set -eu
mkdir -p "\$LAN_DIR/packages"
# Sized for the cameras' read rate below: some seconds of progress bar each.
head -c 2000000 /dev/urandom >"\$LAN_DIR/packages/demo-webui.bin"
head -c 3000000 /dev/urandom >"\$LAN_DIR/packages/demo-firmware.pkg"
set -- \$LAN_HOSTS
cat <<GUIDE

  Demo network ready. Your real network is out of reach of this window.
    VGA cameras: \$1  \$2  \$3   HD camera: \$4   (HTTP port 80 on all)
    Admin: $user   Password: $password
    Sample packages: \$LAN_DIR/packages/
    The window's debug output goes to $window_log

  One camera:
  1. "Search ..." beside the IP field, pick a camera, "OK".
  2. Type the admin and the password, choose the sample package with the second "Search ...".
  3. "Start". A bar beside it shows the upload (the cameras read slowly, as real ones
     do), then the window lists the uploader's messages.
  4. After a stored package the camera restarts: $restart_after s later it is away for $down s,
     and the window says when it is back.
  Several cameras at once:
  1. "Search ...", then select the three VGA cameras with Ctrl or Shift and the mouse
     (or Shift and the arrow keys), and press "Update selected ...".
  2. In "Update several cameras" check the admin and the password, choose demo-webui.bin
     as the package, set "At once", and press "Start": each row shows its camera's state.
  Close the window to remove the demo network.

GUIDE
# A home of its own: the demo's window neither reads nor writes the fields the user's window
# remembers, and nothing of it stays once the demo network is removed.
home="\$LAN_DIR/home"
mkdir -m 700 "\$home"
# Ctrl-C reaches the window as well, which then ends as if closed; the summary still follows.
trap : INT TERM
status=0
# The package dialog opens in the working directory.
(cd "\$LAN_DIR/packages" && exec env HOME="\$home" XDG_CONFIG_HOME="\$home/.config" \\
    XDG_CACHE_HOME="\$home/.cache" XDG_DATA_HOME="\$home/.local/share" \\
    XDG_STATE_HOME="\$home/.local/state" "$build/gui/IPCamera" 2>"$window_log") || status=\$?
echo "  What the cameras did:"
k=0
for address in \$LAN_HOSTS; do
    k=\$((k + 1))
    series=VGA
    [ \$k -lt 4 ] || series=HD
    bash "$ROOT/scripts/demo.sh" --summary "\$series camera \$address" "\$LAN_DIR/h\$k.store" \\
        "\$LAN_DIR/packages"
done
echo "  The window's debug output: $window_log"
exit \$status
EOF

camera="--port 80 --user $user --password $password --read-rate $read_rate"
camera+=" --restart-after $restart_after --down $down"
display=(DISPLAY="$DISPLAY")
[[ -n "${XAUTHORITY:-}" ]] && display+=(XAUTHORITY="$XAUTHORITY")
bash "$ROOT/tools/lan/lan.sh" --quiet --sim "$build/tools/camera-sim/camera-sim" \
    --cameras 3 "--series vga $camera" --camera "--series hd $camera" \
    -- env "${display[@]}" bash "$inner"
