#!/usr/bin/env bash
# Message boxes under window managers: the error box for a picture that fails
# while its window appears is centred on the main window's final frame, run
# after run; the box for a missing 250-character name stays inside the screen.
source "$(dirname "$0")/lib.sh"

: >"$WORK/empty.jpg"
LONG="$WORK/$(printf 'n%.0s' $(seq 1 250)).jpg"

# main_and_box NAME_REGEX: sets WIN to the main window and BOX to the box
# transient for it once both show; they may have the same title.
main_and_box() {
    local id
    WIN=""
    BOX=""
    for _ in $(seq 1 200); do
        for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null || true); do
            if xprop -id "$id" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id'; then BOX="$id"; else WIN="$id"; fi
        done
        [ -n "$BOX" ] && [ -n "$WIN" ] && return 0
        sleep 0.05
    done
    fail "$MODE: no main window and box named $1 (main '$WIN', box '$BOX')"
}

# centred BX BY BW BH MX MY MW MH: the box's frame is centred on the main
# window's, to a pixel.
centred() {
    [ $((2 * $1 + $3 - 2 * $5 - $7)) -ge -2 ] && [ $((2 * $1 + $3 - 2 * $5 - $7)) -le 2 ] &&
        [ $((2 * $2 + $4 - 2 * $6 - $8)) -ge -2 ] && [ $((2 * $2 + $4 - 2 * $6 - $8)) -le 2 ]
}

run_checks() {
    local run mx my mw mh bx by bw bh
    for run in 1 2 3; do
        start_viewer "$WORK/empty.jpg"
        main_and_box '^empty\.jpg'
        # The main window may still be moved to its final place once its
        # frame is known; the box follows it there.
        for _ in $(seq 1 30); do
            read -r bx by bw bh < <(settled_frame "$BOX")
            read -r mx my mw mh < <(settled_frame "$WIN")
            centred "$bx" "$by" "$bw" "$bh" "$mx" "$my" "$mw" "$mh" && break
            sleep 0.1
        done
        centred "$bx" "$by" "$bw" "$bh" "$mx" "$my" "$mw" "$mh" ||
            fail "$MODE, run $run: box $bw x $bh at $bx,$by is not centred on the window $mw x $mh at $mx,$my"
        activate "$BOX"
        xdotool key Return
        esc_exits "$WIN" "$MODE, empty.jpg"
    done

    start_viewer "$LONG"
    main_and_box '^(Cannot find file|Vantrel Image Viewer$)'
    read -r bx by bw bh < <(settled_frame "$BOX")
    [ "$bx" -ge 0 ] && [ "$by" -ge 0 ] && [ $((bx + bw)) -le 1024 ] && [ $((by + bh)) -le 768 ] ||
        fail "$MODE: the box for a long name, $bw x $bh at $bx,$by, leaves the screen"
    activate "$BOX"
    xdotool key Return
    wait_exit
    [ "$RC" = 0 ] || fail "$MODE: after the missing name's box the exit status is $RC"
}

start_x 24
under_each_wm openbox icewm fluxbox
echo "e2e boxes: ok"
