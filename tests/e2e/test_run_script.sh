#!/usr/bin/env bash
# scripts/run as a newcomer runs it: without a display one line and status 1,
# before anything is built; with one, a fresh build of the viewer alone (no
# test suite) that opens the JPEG test card; Esc ends it with status 0.
source "$(dirname "$0")/lib.sh"
RUN="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run"
FRESH="$WORK/fresh build"

for args in "" "$BUILD/samples/testcard.bmp"; do
    rc=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VANTREL_BUILD="$FRESH" \
        bash "$RUN" $args >"$WORK/out" 2>"$WORK/err" || rc=$?
    [ "$rc" = 1 ] || fail "no display, '$args': exit status $rc: $(cat "$WORK/err")"
    [ ! -s "$WORK/out" ] || fail "no display: wrote to stdout: $(cat "$WORK/out")"
    [ "$(wc -l <"$WORK/err")" = 1 ] && grep -q "no X or Wayland display: set DISPLAY.*xvfb-run" "$WORK/err" ||
        fail "no display, '$args': stderr is not the one line: $(cat "$WORK/err")"
    [ ! -e "$FRESH" ] || fail "no display: something was built"
done

start_x 24
start_wm
VANTREL_BUILD="$FRESH" VANTREL_JOBS=2 bash "$RUN" >"$WORK/viewer.log" 2>&1 &
VIEWER_PID=$!
win="$(wait_window "testcard.jpg - Vantrel Image Viewer - Version $VERSION")"
size="$(window_size "$win")"
# The menu bar lies above the card.
[ "${size%x*}" = 320 ] && [ "${size#*x}" -gt 240 ] || fail "window $size, want the card's 320x240 under a menu bar"
xdotool windowactivate --sync "$win"
xdotool key Escape
wait_exit
[ "$RC" = 0 ] || fail "exit status $RC after Esc: $(tail -5 "$WORK/viewer.log")"

built="$(cd "$FRESH" && find . -type f -perm -u+x -name 'test_*' | head -3)"
[ -z "$built" ] || fail "scripts/run built tests: $built"
grep -qx "VANTREL_TESTS:BOOL=OFF" "$FRESH/CMakeCache.txt" || fail "the fresh tree was configured with the test suite"
echo "e2e scripts/run: ok"
