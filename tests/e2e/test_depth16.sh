#!/usr/bin/env bash
# Colour adaptation on the screen: at depth 16 an even grey that the display
# cannot show becomes a fine mix of its two neighbouring levels; at depth 24
# it stays even.
source "$(dirname "$0")/lib.sh"

/usr/bin/convert -size 256x64 xc:'rgb(130,130,130)' -type TrueColor "BMP3:$WORK/grey.bmp"
# A colour JPEG of the same grey: adapted when its decoding ends.
/usr/bin/convert -size 256x64 xc:'rgb(130,130,130)' -type TrueColor "$WORK/grey.ppm"
/usr/bin/cjpeg -quality 100 "$WORK/grey.ppm" >"$WORK/grey.jpg"

distinct_levels() {
    # The number of different colours along one row through the picture.
    /usr/bin/convert "$1" -crop 200x1+412+384 +repage -unique-colors -format '%w' info:
}

for depth in 16 24; do
    start_x "$depth"
    for file in grey.bmp grey.jpg; do
        start_viewer "$WORK/$file"
        win="$(wait_window "$file - Vantrel Image Viewer - Version $VERSION")"
        # Wait until the picture, not the window's background, is on screen.
        for _ in $(seq 1 100); do
            import -window root "$WORK/screen$depth.png"
            red="$(/usr/bin/convert "$WORK/screen$depth.png" -format '%[fx:int(255*p{512,384}.r)]' info:)"
            [ "$red" -lt 180 ] && break
            sleep 0.1
        done
        levels="$(distinct_levels "$WORK/screen$depth.png")"
        if [ "$depth" = 16 ]; then
            [ "$levels" -ge 2 ] || fail "depth 16, $file: grey shows $levels level(s), want a mix of two"
        else
            [ "$levels" = 1 ] || fail "depth 24, $file: grey shows $levels levels, want 1"
        fi
        esc_exits "$win" "depth $depth, $file"
    done
    stop_x
done
echo "e2e depth16: ok"
