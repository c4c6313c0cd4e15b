#!/usr/bin/env bash
# Takes docs/screenshot.png: starts IPCamera on a private virtual X server with a temporary
# folder of its own, grabs its window from the X server and gives it its rounded corners.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build/, built when it is missing)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" == --inside ]]; then
    INSIDE=1
else
    INSIDE=0
fi
BUILD="${1:-$ROOT/build}"
if ((INSIDE == 0)) && [[ ! -x "$BUILD/gui/IPCamera" ]]; then
    ensure_packages
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
for tool in xvfb-run xwininfo import convert; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh needs $tool" >&2; exit 1; }
done


# Runs inside xvfb-run: start the window, wait until it is mapped, grab it, stop it.
grab() {
    local program="$1" out="$2" work="$3"
    TMPDIR="$work/tmp" "$program" >"$work/ipcamera.log" 2>&1 &
    local pid=$!
    local geometry="" tries
    for ((tries = 0; tries < 100; tries++)); do
        geometry="$(xwininfo -root -tree 2>/dev/null | awk '/ 540x435\+/ {print $NF; exit}')"
        [[ -n "$geometry" ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z "$geometry" ]]; then
        kill "$pid" 2>/dev/null || true
        echo "IPCamera showed no window; its output:" >&2
        cat "$work/ipcamera.log" >&2
        return 1
    fi
    # The window is mapped; give it a moment to paint its first frame.
    sleep 1
    # xwininfo prints the place as +X+Y after the size.
    local x y
    x="$(echo "$geometry" | cut -d+ -f2)"
    y="$(echo "$geometry" | cut -d+ -f3)"
    import -window root -crop "540x435+$x+$y" +repage "$work/window.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    # The X grab shows the root window behind the masked corners; make them transparent.
    convert "$work/window.png" \
        \( -size 540x435 xc:black -fill white -draw "roundrectangle 0,0 539,434 40,40" \) \
        -alpha off -compose CopyOpacity -composite -strip \
        -define png:exclude-chunks=date,time "$out"
}

if ((INSIDE == 1)); then
    grab "$2" "$3" "$4"
    exit
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/tmp"
mkdir -p "$ROOT/docs"
# xvfb-run goes through sh, which drops exported functions: hand it this script again.
xvfb-run -a -s "-screen 0 1280x800x24" \
    bash "${BASH_SOURCE[0]}" --inside "$BUILD/gui/IPCamera" "$ROOT/docs/screenshot.png" "$WORK"
echo "Wrote $ROOT/docs/screenshot.png"
