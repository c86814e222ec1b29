#!/usr/bin/env bash
# The real viewer on a desktop, with a window manager (openbox, also at
# depth 16) and without one: fitted and oversized frames stay on the screen,
# pictures of no size still give a window, Esc ends the program after a menu
# round trip, the dialogs are transient, and a failed File > Open... leaves
# the window as it was.
source "$(dirname "$0")/lib.sh"

SCREEN_W=1024
SCREEN_H=768
CAPTION_TAIL=" - Vantrel Image Viewer - Version $VERSION"

# Pictures larger than the screen, and two files no reader accepts.
make_picture "$WORK/photo.jpg" 1600x1200 noise:1 quality=85
make_picture "$WORK/wide.bmp" 3200x2400 gradient:008000-FFFF00
make_picture "$WORK/poster.gif" 1500x1000 bands:16:FFA500-000080
# A Targa header of an uncompressed true-colour picture 0 wide and 10 high.
/usr/bin/python3 -c '
import struct, sys
sys.stdout.buffer.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 0, 10, 24, 0x20))' >"$WORK/no-width.tga"
: >"$WORK/empty.jpg"
printf 'not a picture' >"$WORK/fake.gif"

# wait_frame_settled WINDOW: waits until the window is on the screen, framed
# where there is a window manager, then until the frame stops moving (a
# window manager places a window after it has been mapped) and prints it.
wait_frame_settled() {
    for _ in $(seq 1 1200); do
        xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable" &&
            { [ -z "$WM_PID" ] || xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q "= "; } && break
        sleep 0.05
    done
    settled_frame "$1"
}

# other_box NAME_REGEX WINDOW: a visible window named so, other than WINDOW.
other_box() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$2" | head -1 || true
}

# wait_box NAME_REGEX WINDOW: other_box once it appears (empty after 10 s).
wait_box() {
    local box=""
    for _ in $(seq 1 200); do
        box="$(other_box "$1" "$2")"
        [ -n "$box" ] && break
        kill -0 "$VIEWER_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "$box"
}

# shown_windows: what the viewer shows, for a failure's message.
shown_windows() {
    local w
    kill -0 "$VIEWER_PID" 2>/dev/null || { echo "the viewer has ended: $(cat "$WORK/viewer.log")"; return; }
    for w in $(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null); do
        printf "'%s' " "$(xdotool getwindowname "$w" 2>/dev/null)"
    done
}

# window_state WINDOW: Normal, Iconic or Withdrawn as the window manager has it.
window_state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ {print $3}'; }

# end_with_esc WINDOW WHAT: Esc on the window ends the program with status 0.
end_with_esc() {
    activate "$1"
    esc_ends "$2"
}

# esc_ends WHAT: Esc, wherever the keyboard is now, ends the program with status 0.
esc_ends() {
    xdotool key Escape
    wait_exit
    [ "$RC" = 0 ] || fail "$MODE, $1: Esc gave exit status $RC: $(cat "$WORK/viewer.log")"
}

# shot WINDOW FILE: the window's pixels once two grabs in a row agree.
shot() {
    local i
    import -window "$1" "$2.a.png"
    for i in $(seq 1 40); do
        sleep 0.1
        import -window "$1" "$2"
        same_pixels "$2" "$2.a.png" && return 0
        mv "$2" "$2.a.png"
    done
    fail "$MODE: the window's pixels never settled"
}

# wait_state WINDOW STATE: true once the window is in that state (false
# after 2 s).
wait_state() {
    for _ in $(seq 1 40); do
        [ "$(window_state "$1")" = "$2" ] && return 0
        sleep 0.05
    done
    [ "$(window_state "$1")" = "$2" ]
}

# check_dialog MAIN MENU ITEM NAME: opens the dialog with Alt+MENU, ITEM and
# checks that it is a transient dialog, that after a request to minimise it
# (with a window manager) it is the viewer's modal dialog still, and that
# Return closes it.
check_dialog() {
    local win="$1" dialog w state
    activate "$win"
    xdotool key "alt+$2"
    wait_menu open "$MODE, Alt+$2"
    xdotool key "$3"
    dialog="$(wait_window "$4")"
    xprop -id "$dialog" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$win")\$" ||
        fail "$MODE: '$4' is not transient for the main window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
    xprop -id "$dialog" _NET_WM_WINDOW_TYPE | grep -q "= _NET_WM_WINDOW_TYPE_DIALOG" ||
        fail "$MODE: '$4' is not a dialog: $(xprop -id "$dialog" _NET_WM_WINDOW_TYPE)"
    if [ -n "$WM_PID" ]; then
        # Which windows go, and how they come back, is each window manager's
        # own rule (openbox takes the main window along, fluxbox the dialog
        # alone, IceWM neither). The viewer's part: it neither withdraws nor
        # ends either window, and the dialog comes back when activated.
        xdotool windowminimize "$dialog"
        wait_state "$dialog" Iconic || true
        for w in "$win" "$dialog"; do
            state="$(window_state "$w")"
            case "$state" in Normal | Iconic) ;; *)
                fail "$MODE: after minimising '$4', window $w is ${state:-withdrawn}; shown: $(shown_windows)" ;;
            esac
        done
        xdotool windowactivate "$dialog" 2>/dev/null || true
        wait_state "$dialog" Normal || fail "$MODE: '$4' did not come back when activated"
    fi
    activate "$dialog"
    xdotool key Return
    for _ in $(seq 1 40); do
        xdotool search --onlyvisible --name "^$4\$" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    fail "$MODE: Return did not close '$4'"
}

# set_work_area: sets AX AY AW AH to the work area the window manager names
# (panels left out), or to the whole screen without one.
set_work_area() {
    AX=0 AY=0 AW=$SCREEN_W AH=$SCREEN_H
    [ -n "$WM_PID" ] || return 0
    read -r AX AY AW AH < <(work_area) || true
    : "${AX:=0}" "${AY:=0}" "${AW:=$SCREEN_W}" "${AH:=$SCREEN_H}"
}

run_checks() {
    local win box f x y w h
    set_work_area

    # The first, empty window is centred by its frame.
    start_viewer
    win="$(wait_window "Vantrel Image Viewer")"
    read -r x y w h < <(wait_frame_settled "$win")
    [ $((2 * (x - AX) + w - AW)) -ge -2 ] && [ $((2 * (x - AX) + w - AW)) -le 2 ] ||
        fail "$MODE: empty window's frame $w x $h at $x,$y is not centred across the work area"
    [ $((2 * (y - AY) + h - AH)) -ge -2 ] && [ $((2 * (y - AY) + h - AH)) -le 2 ] ||
        fail "$MODE: empty window's frame $w x $h at $x,$y is not centred down the work area"

    # Esc still ends the program after a menu was opened and closed with Esc.
    activate "$win"
    xdotool key alt+f
    wait_menu open "$MODE, Alt+F"
    xdotool key Escape
    wait_menu closed "$MODE, Esc on the File menu"
    xdotool key alt+h
    wait_menu open "$MODE, Alt+H"
    xdotool key Escape
    wait_menu closed "$MODE, Esc on the Help menu"
    esc_ends "after Alt+F, Esc and Alt+H, Esc"

    # Shrunk pictures larger than the screen, and a GIF that is never shrunk.
    for f in photo.jpg wide.bmp poster.gif; do
        start_viewer "$WORK/$f"
        win="$(wait_window "$f$CAPTION_TAIL")"
        read -r x y w h < <(wait_frame_settled "$win")
        if [ "$f" = poster.gif ]; then
            # A window manager that keeps it elsewhere gets it mapped anew.
            for _ in $(seq 1 30); do
                [ "$x" = "$AX" ] && [ "$y" = "$AY" ] && break
                sleep 0.1
                read -r x y w h < <(settled_frame "$win")
            done
            [ "$x" = "$AX" ] && [ "$y" = "$AY" ] ||
                fail "$MODE, $f: frame $w x $h at $x,$y, want its top-left at the work area's"
        else
            [ "$x" -ge "$AX" ] && [ "$y" -ge "$AY" ] && [ $((x + w)) -le $((AX + AW)) ] &&
                [ $((y + h)) -le $((AY + AH)) ] ||
                fail "$MODE, $f: frame $w x $h at $x,$y is not inside the work area"
        fi
        end_with_esc "$win" "$f"
    done

    # No size: a visible window of some size, and Esc still ends the program.
    start_viewer "$WORK/no-width.tga"
    win="$(wait_window "no-width.tga$CAPTION_TAIL")"
    read -r x y w h < <(wait_frame_settled "$win")
    [ "$w" -gt 100 ] && [ "$h" -gt 10 ] || fail "$MODE, no-width.tga: window is only $w x $h"
    end_with_esc "$win" "no-width.tga"

    # An empty JPEG fails at its first decode: a visible box, then Esc ends.
    start_viewer "$WORK/empty.jpg"
    win="$(wait_window "empty.jpg$CAPTION_TAIL")"
    box="$(wait_box "^empty\.jpg" "$win")"
    [ -n "$box" ] || fail "$MODE, empty.jpg: no error box; shown: $(shown_windows)"
    activate "$box"
    xdotool key Return
    esc_ends "empty.jpg after its box"

    # The About box and the Properties dialog: transient for the main window,
    # of the dialog type; a window manager that minimises one takes the main
    # window along. Closed from the keyboard, the next Esc is the main window's.
    start_viewer "$WORK/poster.gif"
    win="$(wait_window "poster.gif$CAPTION_TAIL")"
    check_dialog "$win" h a "About Image Viewer"
    check_dialog "$win" f r "Properties for poster.gif"
    esc_ends "after the About box and the Properties dialog"

    # A failed File > Open... after a shrunk (stretched) picture leaves the
    # window's pixels and caption as they were.
    start_viewer "$WORK/wide.bmp"
    win="$(wait_window "wide.bmp$CAPTION_TAIL")"
    wait_frame_settled "$win" >/dev/null
    shot "$win" "$WORK/before.png"
    activate "$win"
    xdotool key alt+f
    wait_menu open "$MODE, Alt+F before a failed open"
    xdotool key o
    box="$(wait_window "Open")"
    activate "$box"
    xdotool type --delay 5 "$WORK/fake.gif"
    xdotool key Return
    box="$(wait_box "^wide\.bmp" "$win")"
    [ -n "$box" ] || fail "$MODE: no error box for fake.gif; shown: $(shown_windows)"
    xprop -id "$box" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$win")\$" ||
        fail "$MODE: the error box is not transient for the main window"
    xprop -id "$box" _NET_WM_WINDOW_TYPE | grep -q "= _NET_WM_WINDOW_TYPE_DIALOG" ||
        fail "$MODE: the error box is not a dialog"
    activate "$box"
    xdotool key Return
    for _ in $(seq 1 40); do
        [ -z "$(other_box "^wide\.bmp" "$win")" ] && break
        sleep 0.05
    done
    shot "$win" "$WORK/after.png"
    same_pixels "$WORK/before.png" "$WORK/after.png" ||
        fail "$MODE: the window changed after a failed open ($(compare -metric AE "$WORK/before.png" "$WORK/after.png" null: 2>&1) pixels)"
    [ "$(xdotool getwindowname "$win")" = "wide.bmp$CAPTION_TAIL" ] ||
        fail "$MODE: caption after a failed open is '$(xdotool getwindowname "$win")'"
    esc_ends "after a failed open and its box"
}

start_x 24
under_each_wm "" openbox icewm fluxbox
stop_x
# At depth 16 the pictures go through the colour adaptation first.
start_x 16
start_wm
MODE="with openbox at depth 16"
run_checks
echo "e2e desktop: ok"
