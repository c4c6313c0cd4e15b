#!/usr/bin/env bash
# Draws the window's pictures and the desktop icon into gui/pictures/ with ImageMagick.
# The PNGs are committed; run this again only to change the artwork.
set -euo pipefail
OUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/gui/pictures"
mkdir -p "$OUT"

# No time chunks, so that drawing twice gives the same bytes.
PNG_OPTS=(-strip -define png:exclude-chunks=date,time)
BLUE='#1d4f91'
RED='#d2232a'

# Close button: a black diagonal cross on white, 100 by 100, RGB without alpha.
convert -size 100x100 xc:white -stroke black -strokewidth 14 -fill none \
    -draw "line 20,20 80,80" -draw "line 80,20 20,80" \
    -alpha off -type TrueColor "${PNG_OPTS[@]}" "PNG24:$OUT/x_button_blue.png"

# Logo: the word KORVEL built from filled shapes (no font needed), 215 by 67, RGB without alpha.
shapes=()
x=5
for letter in K O R V E L; do
    stem="rectangle $x,12 $((x + 5)),50"
    case "$letter" in
    K) shapes+=(-fill "$BLUE" -draw "$stem"
        -draw "polygon $((x + 6)),27 $((x + 20)),12 $((x + 28)),12 $((x + 6)),36"
        -draw "polygon $((x + 11)),29 $((x + 28)),50 $((x + 20)),50 $((x + 7)),35") ;;
    O) shapes+=(-fill "$BLUE" -draw "ellipse $((x + 14)),31 14,19 0,360"
        -fill white -draw "ellipse $((x + 14)),31 8,13 0,360") ;;
    R) shapes+=(-fill "$BLUE" -draw "roundrectangle $x,12 $((x + 27)),34 9,9"
        -fill white -draw "roundrectangle $((x + 6)),18 $((x + 21)),28 4,4"
        -fill "$BLUE" -draw "$stem" -draw "rectangle $x,12 $((x + 14)),17"
        -draw "polygon $((x + 12)),33 $((x + 19)),33 $((x + 28)),50 $((x + 21)),50") ;;
    V) shapes+=(-fill "$BLUE"
        -draw "polygon $x,12 $((x + 7)),12 $((x + 14)),40 $((x + 21)),12 $((x + 28)),12 $((x + 17)),50 $((x + 11)),50") ;;
    E) shapes+=(-fill "$BLUE" -draw "$stem" -draw "rectangle $x,12 $((x + 26)),17"
        -draw "rectangle $x,28 $((x + 22)),33" -draw "rectangle $x,45 $((x + 26)),50") ;;
    L) shapes+=(-fill "$BLUE" -draw "$stem" -draw "rectangle $x,45 $((x + 26)),50") ;;
    esac
    x=$((x + 35))
done
convert -size 215x67 xc:white -stroke none "${shapes[@]}" \
    -fill "$RED" -draw "rectangle 5,56 208,60" \
    -alpha off -type TrueColor "${PNG_OPTS[@]}" "PNG24:$OUT/KORVEL.png"

# Desktop icon: a small camera body with its lens and status light, 128 by 128.
convert -size 128x128 xc:none \
    -fill "$BLUE" -draw "roundrectangle 10,34 118,106 14,14" \
    -draw "rectangle 30,24 60,36" \
    -fill '#e8edf4' -draw "circle 64,70 64,44" \
    -fill '#2b2b2b' -draw "circle 64,70 64,52" \
    -fill '#6f8fbf' -draw "circle 58,64 58,60" \
    -fill "$RED" -draw "circle 104,46 104,41" \
    "${PNG_OPTS[@]}" "PNG32:$OUT/ipcamera.png"

echo "Pictures written to $OUT"
