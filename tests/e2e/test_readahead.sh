#!/usr/bin/env bash
# The read-ahead in the real viewer, where its worker starts before the
# toolkit: a command-line load of each format shows the picture; Esc while
# the worker still reads or decodes ends the viewer; a file renamed over or
# rewritten in place (its times put back) after the worker opened it shows
# the file as the load opens it. scripts/test runs this script over the
# viewer built with ThreadSanitizer too, where any report fails it.
source "$(dirname "$0")/lib.sh"

OLD=c83c1e
NEW=1e64c8
for ext in bmp tga gif jpg; do
    make_picture "$WORK/small.$ext" 400x300 solid:$OLD quality=95
done
make_picture "$WORK/strips.jpg" 1600x1200 solid:$OLD quality=95 restart=1
# Long enough to read that Esc lands while the worker is at it.
make_picture "$WORK/big.bmp" 6000x4000 noise:2
make_picture "$WORK/big.tga" 6000x4000 noise:2
# Slow for its size: the worker walks a block every five bytes, and the
# load waits for it serving the queue.
make_picture "$WORK/slow.gif" 400x300 solid:$OLD comments=4000000
make_picture "$WORK/big.jpg" 12000x9000 noise:2 quality=90 restart=1
for ext in bmp jpg; do
    make_picture "$WORK/old.$ext" 2000x1500 solid:$OLD quality=95
    make_picture "$WORK/new.$ext" 2000x1500 solid:$NEW quality=95
done
TAIL=" - Vantrel Image Viewer - Version $VERSION"

start_x 24

# no_report WHAT: the viewer's output holds no sanitizer report.
no_report() {
    ! grep -q 'ThreadSanitizer\|AddressSanitizer\|runtime error' "$WORK/viewer.log" ||
        fail "$1: $(cat "$WORK/viewer.log")"
}

# colour_near WINDOW RRGGBB WHAT: the middle of the window comes to be that
# colour, give or take what a JPEG of one colour rounds; the sanitizer's
# build may take seconds to paint on a busy machine.
colour_near() {
    local w h got i a b near
    for _ in $(seq 1 100); do
        read -r w h < <(window_size "$1" | tr x ' ')
        got="$(import -window "$1" -crop "1x1+$((w / 2))+$((h / 2 + 10))" -depth 8 txt:- 2>/dev/null |
            sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p')"
        near=1
        [ -n "$got" ] || near=0
        for i in 0 2 4; do
            [ "$near" = 1 ] || break
            a=$((16#${got:$i:2}))
            b=$((16#${2:$i:2}))
            [ $((a - b)) -le 3 ] && [ $((b - a)) -le 3 ] || near=0
        done
        [ "$near" = 1 ] && return 0
        sleep 0.1
    done
    fail "$3: the window shows #${got:-nothing}, not #$2"
}

for name in small.bmp small.tga small.gif small.jpg strips.jpg slow.gif; do
    start_viewer "$WORK/$name"
    win="$(wait_window "$name$TAIL")"
    sleep 0.3
    colour_near "$win" $OLD "$name"
    esc_exits "$win" "$name"
    no_report "$name"
done

for name in big.bmp big.tga slow.gif big.jpg; do
    for delay in 0.1 0.3 0.8; do
        start_viewer "$WORK/$name"
        sleep "$delay"
        # Esc to the window if it shows by now, else to whatever has the
        # keyboard once it does: the viewer's first window takes it.
        win="$(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null | head -1 || true)"
        [ -z "$win" ] || xdotool windowfocus "$win" 2>/dev/null || true
        xdotool key Escape
        for _ in $(seq 1 100); do
            kill -0 "$VIEWER_PID" 2>/dev/null || break
            win="$(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null | head -1 || true)"
            [ -z "$win" ] || { xdotool windowfocus "$win" 2>/dev/null && xdotool key Escape; } || true
            sleep 0.2
        done
        wait_exit
        [ "$RC" = 0 ] || fail "$name, Esc after ${delay}s: exit status $RC: $(cat "$WORK/viewer.log")"
        no_report "$name, Esc after ${delay}s"
    done
done

# The worker opens the file at once; the load opens it only once the
# toolkit has started and the window shows, long after the change.
for ext in bmp jpg; do
    for how in rename rewrite; do
        cp "$WORK/old.$ext" "$WORK/shown.$ext"
        start_viewer "$WORK/shown.$ext"
        sleep 0.02
        if [ "$how" = rename ]; then
            cp "$WORK/new.$ext" "$WORK/next.$ext"
            mv "$WORK/next.$ext" "$WORK/shown.$ext"
        else
            touch -r "$WORK/shown.$ext" "$WORK/times"
            dd if="$WORK/new.$ext" of="$WORK/shown.$ext" conv=notrunc status=none
            touch -r "$WORK/times" "$WORK/shown.$ext"
        fi
        win="$(wait_window "shown.$ext$TAIL")"
        sleep 0.5
        colour_near "$win" $NEW "$ext, $how"
        esc_exits "$win" "$ext, $how"
        no_report "$ext, $how"
    done
done
echo "e2e read-ahead: ok"
