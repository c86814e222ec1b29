#!/usr/bin/env bash
# An 8-bit PseudoColor X display cannot be painted by the toolkit: the viewer
# says so on stderr and ends with status 1 at once, and never leaves a black
# window behind; with and without a window manager, with and without a file.
source "$(dirname "$0")/lib.sh"

# Qt's own start-up notes would be mixed into the one line we check.
export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
message="This display's 8-bit colour mode cannot be drawn; use a display of 15 bits or more"
/usr/bin/convert -size 64x48 xc:'#3366cc' -type TrueColor "BMP3:$WORK/photo.bmp"

start_x 8
xdpyinfo | grep -q 'class:    PseudoColor' || fail "the depth-8 server has no PseudoColor visual"
for wm in none openbox; do
    [ "$wm" = openbox ] && start_wm
    for file in "" "$WORK/photo.bmp"; do
        started="$(date +%s%N)"
        if [ -n "$file" ]; then start_viewer "$file"; else start_viewer; fi
        wait_exit
        took=$((($(date +%s%N) - started) / 1000000))
        what="$wm, ${file:-no file}"
        [ "$RC" = 1 ] || fail "$what: exit status $RC, want 1: $(cat "$WORK/viewer.log")"
        [ "$took" -lt 3000 ] || fail "$what: took $took ms to end"
        [ "$(cat "$WORK/viewer.log")" = "$message" ] || fail "$what: stderr is '$(cat "$WORK/viewer.log")'"
        left="$(xdotool search --onlyvisible --name 'Vantrel|photo' 2>/dev/null || true)"
        [ -z "$left" ] || fail "$what: a window is left: $left"
    done
done
stop_wm
stop_x

# An 8-bit server whose default class is TrueColor also offers 32-bit
# true-colour visuals: the viewer draws its windows on one of those, and the
# server shows the picture in the screen's 3-3-2 colours.
start_x 8 -cc 4
for wm in none openbox; do
    [ "$wm" = openbox ] && start_wm
    start_viewer "$WORK/photo.bmp"
    win="$(wait_window "photo.bmp - Vantrel Image Viewer - Version $VERSION")"
    # The picture's middle, once painted: #3366cc within one 3-3-2 step.
    for _ in $(seq 1 100); do
        import -window "$win" "$WORK/shot.png"
        pixel="$(/usr/bin/convert "$WORK/shot.png" -gravity South -crop 1x1+0+20 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)"
        read -r r g b <<<"$pixel"
        [ $((r < 0x33 + 40 && g > 0x66 - 40 && g < 0x66 + 40 && b > 0xcc - 90)) = 1 ] && break
        sleep 0.05
    done
    [ $((r < 0x33 + 40 && g > 0x66 - 40 && g < 0x66 + 40 && b > 0xcc - 90)) = 1 ] || fail "$wm, depth 8 TrueColor: the picture shows as $pixel"
    esc_exits "$win" "$wm, depth 8 TrueColor"
done
stop_wm
stop_x

# The same start-up check lets a 16-bit display through to the window.
start_x 16
start_viewer "$WORK/photo.bmp"
win="$(wait_window "photo.bmp - Vantrel Image Viewer - Version $VERSION")"
esc_exits "$win" "depth 16"
echo "e2e depth8: ok"
