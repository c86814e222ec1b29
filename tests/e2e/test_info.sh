#!/usr/bin/env bash
# vantrel-info as a user runs it: one line per file, the exit statuses, and
# --pam pixels equal to other decoders' (no display needed).
set -euo pipefail
INFO="${1:?usage: test_info.sh BUILD_DIR}/vantrel-info"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt")"

/usr/bin/convert -size 64x48 plasma:fractal -seed 5 -type TrueColor -depth 8 "$WORK/p.ppm"
/usr/bin/convert "$WORK/p.ppm" "BMP3:$WORK/p.bmp"
/usr/bin/cjpeg -quality 90 "$WORK/p.ppm" >"$WORK/p.jpg"
printf 'not a picture' >"$WORK/bad.tga"

out="$("$INFO" "$WORK/p.bmp" "$WORK/p.jpg")" || fail "good files: exit status $?"
grep -q "^$WORK/p.bmp: TBitmap 64x48 pf24bit window 64x48$" <<<"$out" || fail "bmp line: $out"
grep -q "^$WORK/p.jpg: TKXRJPEGImage 64x48 header 64x48 scale jsFullSize pf24bit" <<<"$out" || fail "jpg line: $out"
grep -q "^    Image bytes: 9216$" <<<"$out" || fail "properties lines: $out"

# A refused file is told on stderr; the loaded one's lines stay on stdout.
rc=0; "$INFO" "$WORK/p.bmp" "$WORK/bad.tga" >"$WORK/out" 2>"$WORK/err" || rc=$?
[ "$rc" = 1 ] || fail "a refused file: exit status $rc"
grep -q "^$WORK/bad.tga: EReadError: Stream read error$" "$WORK/err" || fail "refused line: $(cat "$WORK/err")"
! grep -q "bad.tga" "$WORK/out" || fail "refused line on stdout: $(cat "$WORK/out")"
grep -q "^$WORK/p.bmp: TBitmap 64x48" "$WORK/out" || fail "loaded line not on stdout: $(cat "$WORK/out")"

# Help and version go to stdout with status 0; every usage error is status 2
# with the usage line on stderr and nothing on stdout.
for args in --help -h --version -v; do
    rc=0; "$INFO" $args >"$WORK/out" 2>"$WORK/err" || rc=$?
    [ "$rc" = 0 ] && [ -s "$WORK/out" ] && [ ! -s "$WORK/err" ] || fail "$args: status $rc, stderr $(cat "$WORK/err")"
done
help="$("$INFO" --help)"
grep -q "^usage: vantrel-info " <<<"$help" || fail "no usage line in --help"
# The limits, as one line that a search for the whole sentence finds.
grep -qxF "Pictures of more than 268,435,456 pixels (16384 x 16384), or of more bytes than a quarter of the machine's memory, are refused; progressive JPEG files may have at most 500 scans, and at most 8,589,934,592 pixels over all their scans (32 scans of 16384 x 16384)." <<<"$help" ||
    fail "no limits sentence in --help: $help"
[ "$("$INFO" --version)" = "vantrel-info $VERSION" ] || fail "version: $("$INFO" --version)"
usage_error() {
    local rc=0
    "$INFO" "$@" >"$WORK/out" 2>"$WORK/err" || rc=$?
    [ "$rc" = 2 ] || fail "'$*': exit status $rc"
    [ ! -s "$WORK/out" ] || fail "'$*': wrote to stdout: $(cat "$WORK/out")"
    grep -q "^usage: vantrel-info " "$WORK/err" || fail "'$*': no usage line on stderr: $(cat "$WORK/err")"
}
usage_error
usage_error --display-bits 7 "$WORK/p.bmp"
usage_error --display-bits
usage_error --screen 0x5 "$WORK/p.bmp"
usage_error --screen big "$WORK/p.bmp"
usage_error --bogus "$WORK/p.bmp"
usage_error -x "$WORK/p.bmp"
usage_error --pam "$WORK/o.pam" "$WORK/p.bmp" "$WORK/p.jpg"

# Names with blanks, quotes, non-ASCII letters or a leading dash come back as
# given; after -- a leading dash is a name, not an option.
odd="$WORK/-a b \"c\" 'd' ünï.bmp"
cp "$WORK/p.bmp" "$odd"
out="$("$INFO" "$odd")"
grep -qF -e "$odd: TBitmap 64x48" <<<"$out" || fail "odd name: $out"
out="$(cd "$WORK" && "$INFO" -- "$(basename "$odd")")"
grep -qF -e "$(basename "$odd"): TBitmap 64x48" <<<"$out" || fail "leading dash after --: $out"

# Drawn pixels equal the other decoders': ImageMagick's for the bitmap, djpeg's for the JPEG.
"$INFO" --pam "$WORK/bmp.pam" "$WORK/p.bmp" >/dev/null
[ "$(/usr/bin/compare -metric AE "$WORK/bmp.pam" "$WORK/p.ppm" null: 2>&1)" = 0 ] || fail "bmp pixels differ"
"$INFO" --pam "$WORK/jpg.pam" "$WORK/p.jpg" >/dev/null
/usr/bin/djpeg -ppm "$WORK/p.jpg" >"$WORK/djpeg.ppm"
[ "$(/usr/bin/compare -metric AE "$WORK/jpg.pam" "$WORK/djpeg.ppm" null: 2>&1)" = 0 ] || fail "jpeg pixels differ from djpeg"
# At half scale the drawn picture is djpeg's half-scale decode.
out="$("$INFO" --screen 32x24 --pam "$WORK/half.pam" "$WORK/p.jpg")"
grep -q "scale jsHalf" <<<"$out" || fail "no half scale on a small screen: $out"
/usr/bin/djpeg -scale 1/2 -ppm "$WORK/p.jpg" >"$WORK/half.ppm"
[ "$(/usr/bin/compare -metric AE "$WORK/half.pam" "$WORK/half.ppm" null: 2>&1)" = 0 ] || fail "half-scale pixels differ"
# A 16-bit screen changes the drawn pixels; 24 leaves them.
"$INFO" --display-bits 16 --pam "$WORK/d16.pam" "$WORK/p.bmp" >/dev/null
[ "$(/usr/bin/compare -metric AE "$WORK/d16.pam" "$WORK/p.ppm" null: 2>&1)" != 0 ] || fail "depth 16 did not adapt"
echo "e2e info: ok"
