#!/usr/bin/env bash
# Esc while the viewer is still busy with a file that costs much per byte: a
# GIF of twelve million comment blocks, which the read-ahead walks while the
# load waits for it. The viewer ends within a generous ceiling, as CI
# machines are loaded; the latency is printed. (A big RLE bitmap, even of
# runs of one pixel, is read and decoded before the window shows.)
source "$(dirname "$0")/lib.sh"

CEILING_MS=2000
make_picture "$WORK/comments.gif" 400x300 solid:c83c1e comments=12000000

start_x 24

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# shown NAME: the window is captioned with the picture's name (loaded).
shown() { xdotool search --onlyvisible --name "^$1 - Vantrel Image Viewer" >/dev/null 2>&1; }

# esc_latency NAME: Esc 0.1 s after the window first shows, with the load
# still running.
esc_latency() {
    local win t0 t1
    start_viewer "$WORK/$1"
    win="$(wait_window "Vantrel Image Viewer")"
    sleep 0.1
    local busy=yes
    shown "$1" && busy=no
    xdotool windowfocus "$win" 2>/dev/null || true
    t0="$(now_ms)"
    xdotool key Escape
    while kill -0 "$VIEWER_PID" 2>/dev/null; do
        t1="$(now_ms)"
        [ $((t1 - t0)) -le $((CEILING_MS * 5)) ] || break
        sleep 0.005
    done
    t1="$(now_ms)"
    kill -0 "$VIEWER_PID" 2>/dev/null && fail "$1: still running $((t1 - t0)) ms after Esc"
    RC=0
    wait "$VIEWER_PID" || RC=$?
    VIEWER_PID=""
    [ "$RC" = 0 ] || fail "$1: exit status $RC: $(cat "$WORK/viewer.log")"
    echo "$1: Esc to exit $((t1 - t0)) ms"
    [ $((t1 - t0)) -le "$CEILING_MS" ] || fail "$1: Esc took $((t1 - t0)) ms"
    [ "$busy" = yes ] || fail "$1: loaded before Esc, nothing measured"
}

for run in 1 2 3; do
    esc_latency comments.gif
done
echo "e2e Esc latency: ok"
