#!/usr/bin/env bash
# Takes docs/screenshot.png: starts IPCamera on a private virtual X server with a temporary
# folder of its own, grabs its window from the X server and gives it its rounded corners.
# With --upload it takes docs/screenshot-upload.png instead: the window during an upload to
# camera-sim on 127.0.0.1, filled in and started by tools/upload-shot (no camera search).
# With --batch it takes docs/screenshot-batch.png: the batch window "Update several cameras"
# mid-batch, six camera-sim cameras on 127.0.0.2 ... 127.0.0.7, opened and started by
# tools/batch-shot as "Update selected ..." opens it (no camera search).
# Usage: scripts/screenshot.sh [--upload|--batch] [BUILD_DIR]   (default: build/, built when
# missing)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" == --inside ]]; then
    INSIDE=1
else
    INSIDE=0
fi
UPLOAD=0
BATCH=0
if [[ "${1:-}" == --upload ]]; then
    UPLOAD=1
    shift
elif [[ "${1:-}" == --batch ]]; then
    BATCH=1
    shift
fi
if ((INSIDE == 0)); then
    BUILD="${1:-$ROOT/build}"
    needed=(gui/IPCamera)
    ((UPLOAD == 1)) && needed+=(tools/upload-shot/upload-shot tools/camera-sim/camera-sim)
    ((BATCH == 1)) && needed+=(tools/batch-shot/batch-shot tools/camera-sim/camera-sim)
    for program in "${needed[@]}"; do
        if [[ ! -x "$BUILD/$program" ]]; then
            ensure_packages packages.txt test-packages.txt
            configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
            break
        fi
    done
fi
for tool in xvfb-run xwininfo import convert; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh needs $tool" >&2; exit 1; }
done

# Waits until the window of PID is mapped, then grabs it into OUT with its rounded corners.
capture() {
    local pid="$1" out="$2" work="$3"
    local geometry="" tries
    for ((tries = 0; tries < 100; tries++)); do
        geometry="$(xwininfo -root -tree 2>/dev/null | awk '/ 540x435\+/ {print $NF; exit}')"
        [[ -n "$geometry" ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z "$geometry" ]]; then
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
    # The X grab shows the root window behind the masked corners; make them transparent.
    convert "$work/window.png" \
        \( -size 540x435 xc:black -fill white -draw "roundrectangle 0,0 539,434 40,40" \) \
        -alpha off -compose CopyOpacity -composite -strip \
        -define png:exclude-chunks=date,time "$out"
}

# Runs inside xvfb-run: start the window, grab it, stop it.
grab() {
    local build="$1" out="$2" work="$3"
    TMPDIR="$work/tmp" "$build/gui/IPCamera" >"$work/ipcamera.log" 2>&1 &
    local pid=$!
    local status=0
    capture "$pid" "$out" "$work" || status=1
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return $status
}

# Runs inside xvfb-run: a slow camera-sim on 127.0.0.1, the window uploading to it; once the
# bar is 40 % of the way the camera is paused, so that the picture holds still.
grab_upload() {
    local build="$1" out="$2" work="$3"
    mkdir -p "$work/packages"
    # Larger than what the kernel buffers on loopback, so that the bar moves before the pause.
    head -c 16000000 /dev/urandom >"$work/packages/Firmware_60_1_1_4.pkg"
    "$build/tools/camera-sim/camera-sim" --listen 127.0.0.1 --port 0 --series both \
        --password demo --read-rate 2048 --fault slow --delay 20000 --requests 1 \
        --ready-file "$work/ready" >"$work/camera.log" 2>&1 &
    local sim=$!
    local shot="" status=1 tries
    for ((tries = 0; tries < 100; tries++)); do
        [[ -s "$work/ready" ]] && break
        kill -0 "$sim" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -s "$work/ready" ]]; then
        TMPDIR="$work/tmp" "$build/tools/upload-shot/upload-shot" "$(tr -dc '0-9' <"$work/ready")" \
            "$work/packages/Firmware_60_1_1_4.pkg" 40 demo >"$work/shot.out" 2>"$work/ipcamera.log" &
        shot=$!
        for ((tries = 0; tries < 300; tries++)); do
            grep -qs '^upload-shot: ' "$work/shot.out" && break
            kill -0 "$shot" 2>/dev/null || break
            sleep 0.1
        done
        if grep -qs '^upload-shot: ' "$work/shot.out"; then
            kill -STOP "$sim"
            capture "$shot" "$out" "$work" && status=0
        else
            echo "the upload never got 40 % of the way; the window's output:" >&2
            cat "$work/ipcamera.log" >&2
        fi
    else
        echo "camera-sim did not get ready:" >&2
        cat "$work/camera.log" >&2
    fi
    [[ -n "$shot" ]] && { kill "$shot" 2>/dev/null || true; }
    kill -CONT "$sim" 2>/dev/null || true
    kill "$sim" 2>/dev/null || true
    [[ -n "$shot" ]] && { wait "$shot" 2>/dev/null || true; }
    wait "$sim" 2>/dev/null || true
    return $status
}

# Runs inside xvfb-run: six cameras on loop-back addresses and one port: two that take the
# package at once and restart, one with another password, three that read slowly; two at once.
# Once three have their result and one sends, the cameras are paused and the window is taken.
grab_batch() {
    local build="$1" out="$2" work="$3"
    head -c 4000000 /dev/urandom >"$work/webui.bin"
    local sims=() port=0 n tries status=1 shot=""
    for n in 2 3 4 5 6 7; do
        local extra=(--restart-after 0 --down 2)
        ((n == 4)) && extra=(--password other)
        ((n >= 5)) && extra=(--read-rate 256)
        rm -f "$work/ready"
        "$build/tools/camera-sim/camera-sim" --listen "127.0.0.$n" --port "$port" \
            --series both --password demo "${extra[@]}" --ready-file "$work/ready" \
            >>"$work/camera.log" 2>&1 &
        sims+=($!)
        for ((tries = 0; tries < 100; tries++)); do
            [[ -s "$work/ready" ]] && break
            sleep 0.1
        done
        if [[ ! -s "$work/ready" ]]; then
            echo "camera-sim did not get ready:" >&2
            cat "$work/camera.log" >&2
            kill "${sims[@]}" 2>/dev/null
            wait 2>/dev/null
            return 1
        fi
        port="$(tr -dc '0-9' <"$work/ready")"
    done
    IPCAMERA_WATCH_SECONDS=10 TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" \
        "$build/tools/batch-shot/batch-shot" "$port" "$work/webui.bin" demo 2 127.0.0.{2..7} \
        >"$work/shot.out" 2>"$work/ipcamera.log" &
    shot=$!
    for ((tries = 0; tries < 600; tries++)); do
        grep -qs '^batch-shot: ready' "$work/shot.out" && break
        kill -0 "$shot" 2>/dev/null || break
        sleep 0.1
    done
    if grep -qs '^batch-shot: ready' "$work/shot.out"; then
        kill -STOP "${sims[@]}"
        # The "Time" cells move once a second; let the window paint the paused state.
        sleep 1.5
        local id
        id="$(xwininfo -root -tree 2>/dev/null | awk '/"Update several cameras"/ {print $1; exit}')"
        if [[ -n "$id" ]]; then
            import -window "$id" -strip -define png:exclude-chunks=date,time "$out" && status=0
        else
            echo "no batch window on the screen" >&2
        fi
    else
        echo "the batch never got there; the window's output:" >&2
        cat "$work/ipcamera.log" >&2
    fi
    [[ -n "$shot" ]] && { kill "$shot" 2>/dev/null || true; }
    kill -CONT "${sims[@]}" 2>/dev/null || true
    kill "${sims[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    return $status
}

if ((INSIDE == 1)); then
    if [[ "$2" == batch ]]; then
        grab_batch "$3" "$4" "$5"
    elif [[ "$2" == upload ]]; then
        grab_upload "$3" "$4" "$5"
    else
        grab "$3" "$4" "$5"
    fi
    exit
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/tmp"
mkdir -p "$ROOT/docs"
if ((BATCH == 1)); then
    mode=batch
    OUT="$ROOT/docs/screenshot-batch.png"
elif ((UPLOAD == 1)); then
    mode=upload
    OUT="$ROOT/docs/screenshot-upload.png"
else
    mode=idle
    OUT="$ROOT/docs/screenshot.png"
fi
# xvfb-run goes through sh, which drops exported functions: hand it this script again.
xvfb-run -a -s "-screen 0 1280x800x24" \
    bash "${BASH_SOURCE[0]}" --inside "$mode" "$BUILD" "$OUT" "$WORK"
echo "Wrote $OUT"
