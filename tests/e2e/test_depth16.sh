#!/usr/bin/env bash
# Colour adaptation on the screen: at depth 16 an even grey that the display
# cannot show becomes a fine mix of its two neighbouring levels; at depth 24
# it stays even.
source "$(dirname "$0")/lib.sh"

/usr/bin/convert -size 256x64 xc:'rgb(130,130,130)' -type TrueColor "BMP3:$WORK/grey.bmp"

distinct_levels() {
    # The number of different colours along one row through the picture.
    /usr/bin/convert "$1" -crop 200x1+412+384 +repage -unique-colors -format '%w' info:
}

for depth in 16 24; do
    start_x "$depth"
    start_viewer "$WORK/grey.bmp"
    win="$(wait_window "grey.bmp - Vantrel Image Viewer - Version 2.0.4.11")"
    sleep 0.3
    import -window root "$WORK/screen$depth.png"
    levels="$(distinct_levels "$WORK/screen$depth.png")"
    if [ "$depth" = 16 ]; then
        [ "$levels" -ge 2 ] || fail "depth 16: grey shows $levels level(s), want a mix of two"
    else
        [ "$levels" = 1 ] || fail "depth 24: grey shows $levels levels, want 1"
    fi
    xdotool windowfocus --sync "$win" key Escape
    [ "$(wait_exit)" = 0 ] || fail "depth $depth: bad exit status"
    kill "$XVFB_PID"; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""
done
echo "e2e depth16: ok"
