#!/usr/bin/env bash
# Two monitors side by side on one X screen: the first window is centred on
# the primary (left) one; once the user has moved it to the right one, the
# About box, the Properties dialog and message boxes open centred there, and
# a picture opened there is fitted to that monitor and centred on it. No
# window reaches under the window manager's panel.
source "$(dirname "$0")/lib.sh"

CAPTION_TAIL=" - Vantrel Image Viewer - Version 2.0.4.11"
# Larger than a monitor even at half scale: it is shrunk to fill the room.
make_picture "$WORK/photo.jpg" 2400x1800 gradient:FF0000-0000FF quality=85
printf 'not a picture' >"$WORK/fake.gif"

# on_monitor WHAT WINDOW LEFT RIGHT: the window's frame lies between LEFT and
# RIGHT and within the lines of the work area the window manager names.
on_monitor() {
    local x y w h ax ay aw ah
    read -r x y w h < <(settled_frame "$2")
    read -r ax ay aw ah < <(work_area)
    [ "$x" -ge "$3" ] && [ $((x + w)) -le "$4" ] ||
        fail "$MODE, $1: frame $w x $h at $x,$y is not on the monitor from $3 to $4"
    [ "$y" -ge "$ay" ] && [ $((y + h)) -le $((ay + ah)) ] ||
        fail "$MODE, $1: frame $w x $h at $x,$y leaves the work area's lines $ay to $((ay + ah))"
    echo "$x $y $w $h"
}

# centred_in WHAT WINDOW LEFT WIDTH: the frame is centred across that span (to 2 pixels).
centred_in() {
    local x y w h
    read -r x y w h < <(on_monitor "$1" "$2" "$3" $(($3 + $4)))
    [ $((2 * x + w - 2 * $3 - $4)) -ge -2 ] && [ $((2 * x + w - 2 * $3 - $4)) -le 2 ] ||
        fail "$MODE, $1: frame $w x $h at $x,$y is not centred on the monitor at $3"
}

# menu KEY ITEM: a menu command from the keyboard on the main window.
menu() {
    activate "$WIN"
    xdotool key "alt+$1"
    sleep 0.3
    xdotool key "$2"
}

close_box() {
    activate "$1"
    xdotool key Return
    wait_gone "$2" || fail "$MODE: '$2' did not close"
}

run_checks() {
    start_viewer "$BUILD/samples/testcard.bmp"
    WIN="$(wait_window "testcard.bmp$CAPTION_TAIL")"
    centred_in "the first window" "$WIN" 0 1024
    xdotool windowmove "$WIN" 1300 200
    on_monitor "the moved window" "$WIN" 1024 2048 >/dev/null

    menu h a
    box="$(wait_window "About Image Viewer")"
    on_monitor "the About box" "$box" 1024 2048 >/dev/null
    close_box "$box" "^About Image Viewer\$"

    menu f r
    box="$(wait_window "Properties for testcard.bmp")"
    on_monitor "the Properties dialog" "$box" 1024 2048 >/dev/null
    close_box "$box" "^Properties for"

    # A picture larger than the monitor: fitted to it, centred on it.
    menu f o
    box="$(wait_window "Open")"
    activate "$box"
    xdotool type --delay 5 "$WORK/photo.jpg"
    xdotool key Return
    WIN="$(wait_window "photo.jpg$CAPTION_TAIL")"
    centred_in "the window after opening a larger picture" "$WIN" 1024 1024

    # A message box over the main window there.
    menu f o
    box="$(wait_window "Open")"
    activate "$box"
    xdotool type --delay 5 "$WORK/fake.gif"
    xdotool key Return
    for _ in $(seq 1 100); do
        box="$(xdotool search --onlyvisible --name '^photo\.jpg' 2>/dev/null | grep -vx "$WIN" | head -1 || true)"
        [ -n "$box" ] && break
        sleep 0.05
    done
    [ -n "$box" ] || fail "$MODE: no error box for fake.gif"
    on_monitor "the error box" "$box" 1024 2048 >/dev/null
    activate "$box"
    xdotool key Return
    esc_exits "$WIN" "$MODE"
}

XVFB_SIZE=2048x768 start_x 24
# The output's own monitor becomes the left one, the primary.
xrandr --setmonitor left 1024/270x768/200+0+0 screen >/dev/null
xrandr --setmonitor right 1024/270x768/200+1024+0 none >/dev/null
[ "$(xrandr --listmonitors | head -1)" = "Monitors: 2" ] || fail "no two monitors: $(xrandr --listmonitors)"
under_each_wm openbox icewm fluxbox
echo "e2e monitors: ok"
