#!/usr/bin/env bash
# Writes tests/e2e/testcard.pam.gz, the pixels test_samples.sh expects of the
# build's lossless test cards. Run by hand, once, when the card's design
# changes (never by a test): the BMP, GIF and Targa cards must draw the same
# pixels, and ImageMagick must read the same from the BMP and GIF cards (it
# leaves a Targa file's bottom-up rows unless told to orient it).
# usage: make_testcard_pam.sh BUILD_DIR
set -euo pipefail
BUILD="${1:?usage: make_testcard_pam.sh BUILD_DIR}"
OUT="$(cd "$(dirname "$0")" && pwd)/testcard.pam.gz"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for ext in bmp gif tga; do
    "$BUILD/vantrel-info" --pam "$WORK/$ext.pam" "$BUILD/samples/testcard.$ext" >/dev/null
done
cmp "$WORK/bmp.pam" "$WORK/gif.pam" || fail "the GIF card draws other pixels than the BMP card"
cmp "$WORK/bmp.pam" "$WORK/tga.pam" || fail "the Targa card draws other pixels than the BMP card"
for ext in bmp gif; do
    /usr/bin/convert "$BUILD/samples/testcard.$ext" -depth 8 "RGB:$WORK/$ext.rgb"
    cmp <(tail -c $((320 * 240 * 3)) "$WORK/bmp.pam") "$WORK/$ext.rgb" || fail "ImageMagick reads other pixels from the $ext card"
done
gzip -9n <"$WORK/bmp.pam" >"$OUT"
echo "wrote $OUT"
