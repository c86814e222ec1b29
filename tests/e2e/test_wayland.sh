#!/usr/bin/env bash
# The viewer on Wayland: under a headless weston the test card is drawn with
# its exact colours. Weston places the window itself, so no position is
# checked. Skipped (status 77) where weston cannot start.
set -euo pipefail
BUILD="${1:?usage: test_wayland.sh BUILD_DIR}"
WORK="$(mktemp -d)"
WESTON_PID=""
VIEWER_PID=""
cleanup() {
    for pid in "$VIEWER_PID" "$WESTON_PID"; do
        [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

command -v weston >/dev/null || skip "weston is not installed"
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || fail "qt6-wayland is not installed"

export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY="vantrel-test-$$"
unset DISPLAY
# --debug offers the screenshot protocol; pixman renders into memory.
weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 --idle-time=0 --debug \
    --socket="$WAYLAND_DISPLAY" >"$WORK/weston.log" 2>&1 &
WESTON_PID=$!
for _ in $(seq 1 200); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break
    kill -0 "$WESTON_PID" 2>/dev/null || skip "weston cannot start here: $(tail -3 "$WORK/weston.log")"
    sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || skip "weston opened no socket: $(tail -3 "$WORK/weston.log")"

QT_QPA_PLATFORM=wayland "$BUILD/vantrel" "$BUILD/samples/testcard.bmp" >"$WORK/viewer.log" 2>&1 &
VIEWER_PID=$!

# The card's corners in its own pixels: red at the top left, green at the
# top right, blue at the bottom left, yellow at the bottom right, and the
# first colour bar (75 % white); found wherever weston placed the window.
card_on_screen() {
    /usr/bin/python3 - "$1" <<'PY'
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
w, h = shot.size
px = shot.load()
expect = [((300, 0), (0, 255, 0)), ((0, 220), (0, 0, 255)), ((300, 220), (255, 255, 0)),
          ((43, 63), (191, 191, 191))]
for y in range(h - 220):
    for x in range(w - 300):
        if px[x, y] == (255, 0, 0) and all(px[x + dx, y + dy] == c for (dx, dy), c in expect):
            sys.exit(0)
sys.exit(1)
PY
}

mkdir "$WORK/shots"
for _ in $(seq 1 120); do
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "viewer exited on Wayland: $(cat "$WORK/viewer.log")"
    rm -f "$WORK/shots/"*.png
    (cd "$WORK/shots" && timeout 10 weston-screenshooter >/dev/null 2>&1) || true
    shot="$(ls "$WORK/shots/"*.png 2>/dev/null | head -1 || true)"
    if [ -n "$shot" ] && card_on_screen "$shot"; then
        echo "e2e wayland: ok"
        exit 0
    fi
    sleep 0.25
done
fail "the test card never showed on the Wayland screen: $(cat "$WORK/viewer.log")"
