#!/usr/bin/env bash
# A 108-megapixel photo, with and without restart markers (the latter decoded
# in strips on the worker pool), under an address-space limit (ulimit -v) of
# 200, 300 and 500 MB: the viewer opens it or shows the not-enough-memory box,
# and Esc ends it with status 0 whenever it comes: before the window, while
# the picture is read or decoded, or once it shows. Never a signal, an abort
# or a hang.
source "$(dirname "$0")/lib.sh"

make_picture "$WORK/photo.jpg" 12000x9000 noise:3 quality=85
make_picture "$WORK/strips.jpg" 12000x9000 noise:3 quality=85 restart=1

start_x 24

# limited MB FILE: the viewer under that limit, in the background.
limited() {
    (ulimit -c 0 && ulimit -v $(($1 * 1024)) && exec "$VIEWER" "$2") >"$WORK/viewer.log" 2>&1 &
    VIEWER_PID=$!
}

# state NAME: "box" while a box of the viewer shows, "open" while its window
# is captioned with the picture's name, else "none".
state() {
    local w seen=none
    for w in $(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null); do
        if xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id'; then
            echo box
            return
        fi
        case "$(xdotool getwindowname "$w" 2>/dev/null)" in "$1 - Vantrel Image Viewer"*) seen=open ;; esac
    done
    echo "$seen"
}

# escape: Esc to the viewer's last shown window (a box above the main one).
escape() {
    local w
    w="$(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null | tail -1 || true)"
    # The window may have gone meanwhile.
    [ -z "$w" ] || xdotool windowfocus "$w" 2>/dev/null || true
    xdotool key Escape 2>/dev/null || true
}

# ends WHAT: the viewer ends with status 0 within 20 s, Esc sent again each
# second (a box takes one, the main window the next).
ends() {
    local i
    for i in $(seq 1 200); do
        kill -0 "$VIEWER_PID" 2>/dev/null || break
        [ $((i % 10)) = 0 ] && escape
        sleep 0.1
    done
    if kill -0 "$VIEWER_PID" 2>/dev/null; then
        kill -KILL "$VIEWER_PID"
        wait "$VIEWER_PID" 2>/dev/null || true
        VIEWER_PID=""
        fail "$1: still running 20 s after Esc: $(cat "$WORK/viewer.log")"
    fi
    RC=0
    wait "$VIEWER_PID" || RC=$?
    VIEWER_PID=""
    [ "$RC" = 0 ] || fail "$1: exit status $RC: $(cat "$WORK/viewer.log")"
    ! grep -q 'terminate called' "$WORK/viewer.log" || fail "$1: $(cat "$WORK/viewer.log")"
}

for limit in 200 300 500; do
    for name in photo.jpg strips.jpg; do
        # Esc at fixed moments from the start: before the window, during
        # the read and the decode. The tightest limit is tried most, as the
        # toolkit's own start is what runs short there.
        delays="0.1 0.4 0.9"
        [ "$limit" = 200 ] && delays="0.05 0.1 0.2 0.3 0.4 0.6 0.9 1.2"
        for delay in $delays; do
            limited "$limit" "$WORK/$name"
            sleep "$delay"
            escape
            ends "$name at $limit MB, Esc after ${delay}s"
        done
        # Esc once the outcome shows, which must be one of the two.
        limited "$limit" "$WORK/$name"
        now=none
        for _ in $(seq 1 400); do
            now="$(state "$name")"
            [ "$now" != none ] && break
            kill -0 "$VIEWER_PID" 2>/dev/null || break
            sleep 0.05
        done
        [ "$now" != none ] || fail "$name at $limit MB: neither the picture nor a box: $(cat "$WORK/viewer.log")"
        sleep 0.3
        escape
        ends "$name at $limit MB, Esc once it showed ($now)"
        echo "$name at $limit MB: $now"
    done
done
echo "e2e memory limit: ok"
