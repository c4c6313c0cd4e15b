#!/usr/bin/env bash
# The programs' dynamic sections: those after --headless need no Qt GUI library (so the
# package ipcamera-tools pulls none onto a site host), those after --window do, which shows
# that the check reads what it should.
#   qt_links_test.sh --headless PROGRAM... --window PROGRAM...
set -uo pipefail
if ! command -v readelf >/dev/null; then
    echo "SKIP: needs readelf (binutils)"
    exit 77
fi
gui_pattern='^libQt6(Gui|Widgets|OpenGL|OpenGLWidgets|XcbQpa|WaylandClient)\.so'
failures=0
kind=
for word in "$@"; do
    case "$word" in
    --headless | --window)
        kind="$word"
        continue
        ;;
    esac
    if ! dynamic="$(readelf -dW "$word" 2>&1)"; then
        echo "FAIL: readelf -d $word: $dynamic"
        failures=$((failures + 1))
        continue
    fi
    needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")"
    gui="$(grep -E "$gui_pattern" <<<"$needed" | tr '\n' ' ')"
    name="$(basename "$word")"
    if [[ "$kind" == --headless && -n "$gui" ]]; then
        echo "FAIL: $name needs $gui"
        failures=$((failures + 1))
    elif [[ "$kind" == --window && -z "$gui" ]]; then
        echo "FAIL: $name needs no Qt GUI library: the check reads nothing"
        failures=$((failures + 1))
    else
        echo "ok: $name ($kind): $(tr '\n' ' ' <<<"$needed")"
    fi
done
((failures == 0))
