#!/usr/bin/env bash
# The menu bar from the keyboard: Alt pressed and released alone, or F10,
# highlights it; the arrows move along it; Esc leaves it, and the next Esc
# ends the program as before.
source "$(dirname "$0")/lib.sh"

CAPTION="testcard.bmp - Vantrel Image Viewer - Version 2.0.4.11"

bar() { import -window "$WIN" -crop 200x18+0+0 +repage "$1"; }
same() { same_pixels "$1" "$2"; }

# bar_becomes same|other REFERENCE STEP: waits until the menu bar looks like
# REFERENCE, or no longer does; keeps what it saw in $WORK/now.png.
bar_becomes() {
    for _ in $(seq 1 100); do
        bar "$WORK/now.png"
        if same "$WORK/now.png" "$2"; then [ "$1" = same ] && return 0; else [ "$1" = other ] && return 0; fi
        sleep 0.05
    done
    fail "$MODE, $3: the menu bar did not become $1"
}

run_checks() {
    start_viewer "$BUILD/samples/testcard.bmp"
    WIN="$(wait_window "$CAPTION")"
    activate "$WIN"
    bar "$WORK/plain.png"
    xdotool key alt
    bar_becomes other "$WORK/plain.png" "Alt alone"
    cp "$WORK/now.png" "$WORK/file.png"
    xdotool key Right
    bar_becomes other "$WORK/file.png" "Alt, Right"
    same "$WORK/now.png" "$WORK/plain.png" && fail "$MODE: Right left the bar"
    xdotool key Left
    bar_becomes same "$WORK/file.png" "Alt, Right, Left"
    xdotool key Escape
    bar_becomes same "$WORK/plain.png" "Esc"
    kill -0 "$VIEWER_PID" || fail "$MODE: the Esc that left the bar ended the program"
    xdotool key F10
    bar_becomes same "$WORK/file.png" "F10"
    # Highlighted only, as with Alt: a menu opens on Down, not on F10.
    sleep 0.3
    menu_shown && fail "$MODE: F10 opened a menu"
    xdotool key Right
    bar_becomes other "$WORK/file.png" "F10, Right"
    xdotool key Left
    bar_becomes same "$WORK/file.png" "F10, Right, Left"
    menu_shown && fail "$MODE: the arrows along the bar opened a menu"
    xdotool key Escape
    bar_becomes same "$WORK/plain.png" "F10, Esc"
    kill -0 "$VIEWER_PID" || fail "$MODE: the Esc that left the bar ended the program"
    # Down opens the highlighted menu; the Esc that closes it leaves the keys
    # with the window again.
    xdotool key F10
    bar_becomes same "$WORK/file.png" "F10 again"
    xdotool key Down
    wait_menu open "F10, Down"
    xdotool key Escape
    wait_menu closed "F10, Down, Esc"
    bar_becomes same "$WORK/plain.png" "F10, Down, Esc"
    kill -0 "$VIEWER_PID" || fail "$MODE: the Esc that closed the menu ended the program"
    esc_ends_now
}

esc_ends_now() {
    xdotool key Escape
    wait_exit
    [ "$RC" = 0 ] || fail "$MODE: Esc gave exit status $RC"
}

start_x 24
# The pointer away from the windows: no hover highlight or tooltip in the grabs.
xdotool mousemove 1023 767
under_each_wm "" openbox icewm
echo "e2e menu keys: ok"
