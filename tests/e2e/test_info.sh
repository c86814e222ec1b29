#!/usr/bin/env bash
# vantrel-info as a user runs it: one line per file, the exit statuses, and
# --pam pixels equal to other decoders' (no display needed).
set -euo pipefail
INFO="${1:?usage: test_info.sh BUILD_DIR}/vantrel-info"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/convert -size 64x48 plasma:fractal -seed 5 -type TrueColor -depth 8 "$WORK/p.ppm"
/usr/bin/convert "$WORK/p.ppm" "BMP3:$WORK/p.bmp"
/usr/bin/cjpeg -quality 90 "$WORK/p.ppm" >"$WORK/p.jpg"
printf 'not a picture' >"$WORK/bad.tga"

out="$("$INFO" "$WORK/p.bmp" "$WORK/p.jpg")" || fail "good files: exit status $?"
echo "$out" | grep -q "^$WORK/p.bmp: TBitmap 64x48 pf24bit window 64x48$" || fail "bmp line: $out"
echo "$out" | grep -q "^$WORK/p.jpg: TKXRJPEGImage 64x48 header 64x48 scale jsFullSize pf24bit" || fail "jpg line: $out"
echo "$out" | grep -q "^    Image bytes: 9216$" || fail "properties lines: $out"

rc=0; "$INFO" "$WORK/p.bmp" "$WORK/bad.tga" >"$WORK/out" || rc=$?
[ "$rc" = 1 ] || fail "a refused file: exit status $rc"
grep -q "^$WORK/bad.tga: EReadError: Stream read error$" "$WORK/out" || fail "refused line: $(cat "$WORK/out")"
rc=0; "$INFO" >/dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || fail "no file: exit status $rc"
rc=0; "$INFO" --display-bits 7 "$WORK/p.bmp" >/dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || fail "bad depth: exit status $rc"

# Drawn pixels equal the other decoders': ImageMagick's for the bitmap, djpeg's for the JPEG.
"$INFO" --pam "$WORK/bmp.pam" "$WORK/p.bmp" >/dev/null
[ "$(/usr/bin/compare -metric AE "$WORK/bmp.pam" "$WORK/p.ppm" null: 2>&1)" = 0 ] || fail "bmp pixels differ"
"$INFO" --pam "$WORK/jpg.pam" "$WORK/p.jpg" >/dev/null
/usr/bin/djpeg -ppm "$WORK/p.jpg" >"$WORK/djpeg.ppm"
[ "$(/usr/bin/compare -metric AE "$WORK/jpg.pam" "$WORK/djpeg.ppm" null: 2>&1)" = 0 ] || fail "jpeg pixels differ from djpeg"
# At half scale the drawn picture is djpeg's half-scale decode.
"$INFO" --screen 32x24 --pam "$WORK/half.pam" "$WORK/p.jpg" | grep -q "scale jsHalf" || fail "no half scale on a small screen"
/usr/bin/djpeg -scale 1/2 -ppm "$WORK/p.jpg" >"$WORK/half.ppm"
[ "$(/usr/bin/compare -metric AE "$WORK/half.pam" "$WORK/half.ppm" null: 2>&1)" = 0 ] || fail "half-scale pixels differ"
# A 16-bit screen changes the drawn pixels; 24 leaves them.
"$INFO" --display-bits 16 --pam "$WORK/d16.pam" "$WORK/p.bmp" >/dev/null
[ "$(/usr/bin/compare -metric AE "$WORK/d16.pam" "$WORK/p.ppm" null: 2>&1)" != 0 ] || fail "depth 16 did not adapt"
echo "e2e info: ok"
