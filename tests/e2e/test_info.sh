#!/usr/bin/env bash
# vantrel-info as a user runs it: one line per file, the exit statuses, and
# --pam pixels equal to the file's own pixels and to djpeg's (no display needed).
set -euo pipefail
INFO="${1:?usage: test_info.sh BUILD_DIR}/vantrel-info"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt")"

# One picture with detail, the same at every run, as PPM, bitmap and JPEG.
for f in p.ppm p.bmp p.jpg; do
    "$1/make_picture" "$WORK/$f" 64x48 noise:5 quality=90
done
printf 'not a picture' >"$WORK/bad.tga"

# rgb_of FILE W H: the last W x H x 3 bytes of a PAM or PPM file, its RGB
# pixels; fails when the file is not larger than that.
rgb_of() {
    local n=$(($2 * $3 * 3)) size
    size="$(stat -c %s "$1")"
    [ "$size" -gt "$n" ] || fail "$1: $size bytes, not a $2 x $3 picture"
    tail -c "$n" "$1"
}
# same_rgb A B W H: both are W x H pictures of the same pixels.
same_rgb() {
    rgb_of "$1" "$3" "$4" >"$1.rgb"
    rgb_of "$2" "$3" "$4" >"$2.rgb"
    cmp -s "$1.rgb" "$2.rgb"
}
# pam_of OUT W H ARGS...: vantrel-info --pam OUT ARGS, which must succeed and
# write the header of a W x H RGB picture.
pam_of() {
    local out="$1" w="$2" h="$3"
    shift 3
    "$INFO" --pam "$out" "$@" >/dev/null || fail "--pam $*: exit status $?"
    [ "$(head -c 200 "$out" | sed -n '1,/^ENDHDR$/p' | tr '\n' ' ')" = \
        "P7 WIDTH $w HEIGHT $h DEPTH 3 MAXVAL 255 TUPLTYPE RGB ENDHDR " ] || fail "--pam $*: header $(head -c 80 "$out")"
}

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

# Drawn pixels: the bitmap's are the very pixels it was written from; the
# JPEG's are djpeg's (the same libjpeg-turbo), at full and at half scale.
pam_of "$WORK/bmp.pam" 64 48 "$WORK/p.bmp"
same_rgb "$WORK/bmp.pam" "$WORK/p.ppm" 64 48 || fail "bmp pixels differ from the picture written"
pam_of "$WORK/jpg.pam" 64 48 "$WORK/p.jpg"
/usr/bin/djpeg -ppm "$WORK/p.jpg" >"$WORK/djpeg.ppm"
same_rgb "$WORK/jpg.pam" "$WORK/djpeg.ppm" 64 48 || fail "jpeg pixels differ from djpeg"
out="$("$INFO" --screen 32x24 --pam "$WORK/half.pam" "$WORK/p.jpg")"
grep -q "scale jsHalf" <<<"$out" || fail "no half scale on a small screen: $out"
/usr/bin/djpeg -scale 1/2 -ppm "$WORK/p.jpg" >"$WORK/half.ppm"
same_rgb "$WORK/half.pam" "$WORK/half.ppm" 32 24 || fail "half-scale pixels differ from djpeg"
# A 16-bit screen changes the drawn pixels, each channel by at most 7 (what
# the 5- and 6-bit steps and their carried error allow); 24 leaves them.
pam_of "$WORK/d24.pam" 64 48 --display-bits 24 "$WORK/p.bmp"
same_rgb "$WORK/d24.pam" "$WORK/p.ppm" 64 48 || fail "depth 24 changed the pixels"
pam_of "$WORK/d16.pam" 64 48 --display-bits 16 "$WORK/p.bmp"
rgb_of "$WORK/d16.pam" 64 48 >"$WORK/d16.rgb"
rc=0; cmp -l "$WORK/d16.rgb" "$WORK/p.ppm.rgb" >"$WORK/d16.diff" || rc=$?
[ "$rc" = 1 ] || fail "depth 16 did not adapt (cmp status $rc)"
# cmp -l: offset, then each file's byte in octal.
while read -r at adapted source; do
    d=$((8#$adapted - 8#$source))
    [ "$d" -le 7 ] && [ "$d" -ge -7 ] || fail "depth 16 moved byte $at from $((8#$source)) to $((8#$adapted))"
done <"$WORK/d16.diff"
echo "e2e info: ok"
