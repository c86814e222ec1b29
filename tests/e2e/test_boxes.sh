#!/usr/bin/env bash
# Message boxes under window managers: the error box for a picture that fails
# while its window appears is centred on the main window's final frame, run
# after run; the box for a missing 250-character name stays inside the screen.
source "$(dirname "$0")/lib.sh"

: >"$WORK/empty.jpg"
LONG="$WORK/$(printf 'n%.0s' $(seq 1 250)).jpg"

# wait_other NAME_REGEX WINDOW: a visible window so named other than WINDOW.
wait_other() {
    local box=""
    for _ in $(seq 1 200); do
        box="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$2" | head -1 || true)"
        [ -n "$box" ] && break
        sleep 0.05
    done
    [ -n "$box" ] || fail "$MODE: no window named $1"
    echo "$box"
}

run_checks() {
    local run win box mx my mw mh bx by bw bh
    for run in 1 2 3; do
        start_viewer "$WORK/empty.jpg"
        win="$(wait_window "empty.jpg - Vantrel Image Viewer - Version 2.0.4.11")"
        box="$(wait_other '^empty\.jpg' "$win")"
        read -r bx by bw bh < <(settled_frame "$box")
        read -r mx my mw mh < <(frame_of "$win")
        [ $((2 * bx + bw - 2 * mx - mw)) -ge -2 ] && [ $((2 * bx + bw - 2 * mx - mw)) -le 2 ] &&
            [ $((2 * by + bh - 2 * my - mh)) -ge -2 ] && [ $((2 * by + bh - 2 * my - mh)) -le 2 ] ||
            fail "$MODE, run $run: box $bw x $bh at $bx,$by is not centred on the window $mw x $mh at $mx,$my"
        activate "$box"
        xdotool key Return
        esc_exits "$win" "$MODE, empty.jpg"
    done

    start_viewer "$LONG"
    box="$(wait_other '^Cannot find file' none)"
    read -r bx by bw bh < <(settled_frame "$box")
    [ "$bx" -ge 0 ] && [ "$by" -ge 0 ] && [ $((bx + bw)) -le 1024 ] && [ $((by + bh)) -le 768 ] ||
        fail "$MODE: the box for a long name, $bw x $bh at $bx,$by, leaves the screen"
    activate "$box"
    xdotool key Return
    wait_exit
    [ "$RC" = 0 ] || fail "$MODE: after the missing name's box the exit status is $RC"
}

start_x 24
for WM in openbox icewm fluxbox; do
    start_wm "$WM"
    MODE="$WM"
    run_checks
    stop_wm
done
echo "e2e boxes: ok"
