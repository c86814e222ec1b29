#!/usr/bin/env bash
# A window manager that publishes the frame of a shown window only later,
# without moving the window (fluxbox does so under load): a shrunk picture
# is fitted again to the room the frame leaves, and its window centred on
# it. Played here by the test itself, on a screen whose manager says it
# publishes frames but has not yet.
source "$(dirname "$0")/lib.sh"

make_picture "$WORK/wide.bmp" 3200x2400 gradient:008000-FFFF00

start_x 24
xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _NET_FRAME_EXTENTS

# client_of WINDOW: "left top width height" of the window itself.
client_of() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

# Frames published at once (within the time the window is still being
# placed) and long after it.
for delay in 0 3; do
    start_viewer "$WORK/wide.bmp"
    win="$(wait_window "wide.bmp - Vantrel Image Viewer - Version $VERSION")"
    read -r x y w h < <(settled client_of "$win")
    [ $((y + h)) -gt $((768 - 100)) ] || fail "the picture is not fitted to the whole screen: $w x $h at $x,$y"
    sleep "$delay"
    # A frame of 10 px at the sides and 50 above and below.
    xprop -id "$win" -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS 10,10,50,50
    for _ in $(seq 1 100); do
        read -r x y w h < <(client_of "$win")
        [ $((h + 100)) -le 768 ] && break
        sleep 0.05
    done
    read -r x y w h < <(settled client_of "$win")
    [ $((h + 100)) -le 768 ] && [ $((w + 20)) -le 1024 ] ||
        fail "after ${delay}s: $w x $h does not fit in the room the frame leaves"
    [ $((2 * y - 100 + h + 100 - 768)) -ge -2 ] && [ $((2 * y - 100 + h + 100 - 768)) -le 2 ] ||
        fail "after ${delay}s: the frame of $w x $h at $x,$y is not centred down the screen"
    activate "$win"
    xdotool key Escape
    wait_exit
    [ "$RC" = 0 ] || fail "Esc gave exit status $RC: $(cat "$WORK/viewer.log")"
done
echo "e2e late frame: ok"
