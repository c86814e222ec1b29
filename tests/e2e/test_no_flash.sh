#!/usr/bin/env bash
# While a large progressive JPEG opens, and a baseline one whose decode, scaled
# copy and window buffer are made before the timer's load, the window only
# ever shows its background colour and the picture: grabbed about every 10 ms from before
# the window appears until the picture is complete, below the menu bar no
# grab may hold any other pixel (an earlier window's contents, black or white
# blocks, black rows of a last paint). Opened from the command line and
# through File > Open...
source "$(dirname "$0")/lib.sh"

CAPTURE="$BUILD/capture_frames"
PICTURE=c83c1e
# The picture opened first has the same colour, so that it counts as the picture.
make_picture "$WORK/big.jpg" 8000x5000 solid:$PICTURE quality=90 progressive
make_picture "$WORK/photo.jpg" 8000x5000 solid:$PICTURE quality=90
make_picture "$WORK/small.jpg" 400x300 solid:$PICTURE quality=90
TAIL=" - Vantrel Image Viewer - Version 2.0.4.11"

# background: the form's colour, as the empty window shows it.
background() {
    local win
    start_viewer
    win="$(wait_window "Vantrel Image Viewer")"
    import -window "$win" -crop 1x1+5+60 -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p'
    esc_exits "$win" "the empty window"
}

# picture_done WINDOW: the window's lower half is all the picture's colour.
picture_done() {
    local h
    h="$(xwininfo -id "$1" | awk '/Height:/{print $2}')"
    [ "$(import -window "$1" png:- 2>/dev/null | convert - -crop "100%x50%+0+$((h / 2))" -fuzz 5% -fill white \
        -opaque "#$PICTURE" -format '%[fx:minima.r == 1]' info: 2>/dev/null)" = 1 ]
}

# watch_until_done NAME WHAT: stops the grabs once the window so named
# shows the whole picture, and checks what they saw.
watch_until_done() {
    local win frames bad
    win="$(wait_window "$1")"
    for _ in $(seq 1 600); do
        picture_done "$win" && break
        sleep 0.1
    done
    picture_done "$win" || fail "$MODE, $2: the picture never showed whole"
    kill -TERM "$CAPTURE_PID"
    wait "$CAPTURE_PID" || true
    read -r frames bad <"$WORK/capture.out"
    [ "${frames:-0}" -ge 5 ] || fail "$MODE, $2: only ${frames:-0} grabs"
    [ "$bad" = 0 ] || { cp "$WORK"/bad*.ppm /tmp/ 2>/dev/null; false; } || fail "$MODE, $2: $bad of $frames grabs show other pixels: $(cat "$WORK/capture.err"); first in $WORK/bad0.ppm"
    echo "$MODE, $2: $frames grabs, all clean"
    esc_exits "$win" "$MODE, $2"
}

start_capture() {
    "$CAPTURE" "$1" "$BG" "$PICTURE" 30 "$WORK" "$2" >"$WORK/capture.out" 2>"$WORK/capture.err" &
    CAPTURE_PID=$!
}

run_checks() {
    BG="$(background)"
    [ -n "$BG" ] || fail "$MODE: no background colour"
    start_capture "big.jpg$TAIL" Open
    start_viewer "$WORK/big.jpg"
    watch_until_done "big.jpg$TAIL" "from the command line"

    start_capture "photo.jpg$TAIL" Open
    start_viewer "$WORK/photo.jpg"
    watch_until_done "photo.jpg$TAIL" "a baseline photo read ahead, from the command line"

    start_viewer "$WORK/small.jpg"
    win="$(wait_window "small.jpg$TAIL")"
    activate "$win"
    xdotool key alt+f
    sleep 0.3
    xdotool key o
    box="$(wait_window "Open")"
    start_capture "$(printf '0x%x' "$win")" Open
    activate "$box"
    xdotool type --delay 5 "$WORK/big.jpg"
    xdotool key Return
    watch_until_done "big.jpg$TAIL" "through File > Open..."
}

start_x 24
# The pointer away from the windows: no hover highlight or tooltip in the grabs.
xdotool mousemove 1023 767
under_each_wm "" openbox
echo "e2e no flash: ok"
