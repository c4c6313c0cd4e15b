#!/usr/bin/env bash
# Builds everything and starts the window program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages
configure_and_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ -x "$ROOT/build/gui/IPCamera" ]]; then
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
        echo "No display found. Start the window under a virtual X server instead:"
        echo "  xvfb-run -a -s '-screen 0 1280x800x24' $ROOT/build/gui/IPCamera"
        exit 1
    fi
    exec "$ROOT/build/gui/IPCamera" "$@"
fi
exec "$ROOT/build/uploader/KV-webui-tool" -h
