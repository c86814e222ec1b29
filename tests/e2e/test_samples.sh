#!/usr/bin/env bash
# The sample pictures the build writes: each one opens in the viewer's
# readers; the lossless cards (BMP, GIF, Targa) draw exactly the committed
# pixels of the card (testcard.pam.gz, made by make_testcard_pam.sh), corners
# in place, and the JPEG card draws what djpeg reads from it.
set -euo pipefail
BUILD="${1:?usage: test_samples.sh BUILD_DIR}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
PIXELS=$((320 * 240 * 3))

gunzip -c "$(dirname "$0")/testcard.pam.gz" >"$WORK/card.pam"
# rgb_at PAM X Y: the pixel of a 320 x 240 picture as RRGGBB.
rgb_at() {
    local at=$(($(stat -c %s "$1") - PIXELS + ($3 * 320 + $2) * 3))
    od -An -tx1 -j "$at" -N3 "$1" | tr -d ' \n' | tr a-f A-F
}
for at in "5,5:FF0000" "314,5:00FF00" "5,234:0000FF" "314,234:FFFF00"; do
    xy="${at%%:*}"
    got="$(rgb_at "$WORK/card.pam" "${xy%,*}" "${xy#*,}")"
    [ "$got" = "${at#*:}" ] || fail "the committed card's corner $xy is $got"
done

declare -A CLASS=([bmp]="TBitmap" [gif]="TGIF" [jpg]="TKXRJPEGImage" [tga]="TKXRImage")
for ext in bmp gif jpg tga; do
    card="$BUILD/samples/testcard.$ext"
    [ -f "$card" ] || fail "no $card"
    line="$("$BUILD/vantrel-info" --pam "$WORK/$ext.pam" "$card" | head -1)"
    case "$line" in "$card: ${CLASS[$ext]} 320x240 "*) ;; *) fail "$ext: $line" ;; esac
    if [ "$ext" = jpg ]; then
        /usr/bin/djpeg -ppm "$card" >"$WORK/ref.ppm"
        size="$(stat -c %s "$WORK/ref.ppm")"
        [ "$size" -gt "$PIXELS" ] || fail "djpeg wrote $size bytes"
        cmp -s <(tail -c "$PIXELS" "$WORK/jpg.pam") <(tail -c "$PIXELS" "$WORK/ref.ppm") ||
            fail "jpg pixels differ from djpeg's"
    else
        cmp -s "$WORK/$ext.pam" "$WORK/card.pam" || fail "$ext pixels differ from the committed card"
    fi
done
echo "e2e samples: ok"
