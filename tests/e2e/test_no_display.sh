#!/usr/bin/env bash
# Without a display the viewer says which display it could not open and what
# to do, in one line, and ends with status 1: no display named, a display
# with no server, a Wayland display with no compositor, and both at once.
source "$(dirname "$0")/lib.sh"

# A display number with no server behind it.
for n in $(seq 70 99); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
mkdir -m 700 "$WORK/runtime"
printf 'P6 1 1 255\n\0\0\0' >"$WORK/x.ppm"
/usr/bin/convert "$WORK/x.ppm" "$WORK/x.jpg"

# expect_refused CASE WORD ENV...: the viewer on x.jpg with that environment
# ends with 1 and one line that holds WORD.
expect_refused() {
    local case="$1" word="$2" rc=0
    shift 2
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "$@" \
        "$VIEWER" "$WORK/x.jpg" >"$WORK/out" 2>"$WORK/err" </dev/null || rc=$?
    [ "$rc" = 1 ] || fail "$case: exit status $rc, want 1: $(cat "$WORK/err")"
    [ ! -s "$WORK/out" ] || fail "$case: wrote to standard output: $(cat "$WORK/out")"
    [ "$(wc -l <"$WORK/err")" = 1 ] || fail "$case: want one line, got: $(cat "$WORK/err")"
    grep -qF -- "$word" "$WORK/err" || fail "$case: the line does not name $word: $(cat "$WORK/err")"
    grep -q '^vantrel: ' "$WORK/err" || fail "$case: the line does not start with the program's name"
}

expect_refused "no DISPLAY" "DISPLAY is not set"
expect_refused "no server on :$n" "\":$n\"" DISPLAY=":$n"
expect_refused "no server on :$n, asked for X" "\":$n\"" DISPLAY=":$n" QT_QPA_PLATFORM=xcb
expect_refused "no compositor" "\"nowhere-$$\"" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="nowhere-$$" \
    XDG_RUNTIME_DIR="$WORK/runtime"
expect_refused "no runtime directory" "XDG_RUNTIME_DIR" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="nowhere-$$"
expect_refused "a Wayland session and no X server" "\":$n\"" XDG_SESSION_TYPE=wayland DISPLAY=":$n" \
    WAYLAND_DISPLAY="nowhere-$$" XDG_RUNTIME_DIR="$WORK/runtime"
grep -qF "\"nowhere-$$\"" "$WORK/err" || fail "a Wayland session: the line does not name the Wayland display"

# With a server on the display, the same command line opens the window.
start_x 24
start_viewer "$WORK/x.jpg"
win="$(wait_window "x.jpg - Vantrel Image Viewer - Version 2.0.4.11")"
esc_exits "$win" "with a display"
echo "e2e no display: ok"
