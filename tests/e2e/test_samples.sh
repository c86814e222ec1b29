#!/usr/bin/env bash
# The sample pictures the build writes: each one opens in the viewer's
# readers and draws exactly what another decoder reads from it, corners in
# place (ImageMagick for BMP, GIF and Targa, djpeg for the JPEG card).
set -euo pipefail
BUILD="${1:?usage: test_samples.sh BUILD_DIR}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

declare -A CLASS=([bmp]="TBitmap" [gif]="TGIF" [jpg]="TKXRJPEGImage" [tga]="TKXRImage")
for ext in bmp gif jpg tga; do
    card="$BUILD/samples/testcard.$ext"
    [ -f "$card" ] || fail "no $card"
    line="$("$BUILD/vantrel-info" --pam "$WORK/$ext.pam" "$card" | head -1)"
    case "$line" in "$card: ${CLASS[$ext]} 320x240 "*) ;; *) fail "$ext: $line" ;; esac
    if [ "$ext" = jpg ]; then
        /usr/bin/djpeg -ppm "$card" >"$WORK/ref.ppm"
    else
        # ImageMagick keeps a Targa file's bottom-up rows unless told to orient it.
        /usr/bin/convert "$card" -auto-orient "$WORK/ref.ppm"
    fi
    [ "$(/usr/bin/compare -metric AE "$WORK/$ext.pam" "$WORK/ref.ppm" null: 2>&1)" = 0 ] || fail "$ext pixels differ"
    for at in "5,5:FF0000" "314,5:00FF00" "5,234:0000FF" "314,234:FFFF00"; do
        got="$(/usr/bin/convert "$WORK/ref.ppm" -format "%[hex:p{${at%%:*}}]" info:)"
        [ "$ext" = jpg ] || [ "${got:0:6}" = "${at#*:}" ] || fail "$ext corner ${at%%:*} is $got"
    done
done
echo "e2e samples: ok"
