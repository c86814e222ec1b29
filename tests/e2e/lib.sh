# Helpers for tests that drive the real viewer under Xvfb with xdotool.
set -euo pipefail

BUILD="${1:?usage: test_x.sh BUILD_DIR}"
VIEWER="$BUILD/vantrel"
WORK="$(mktemp -d)"
XVFB_PID=""
VIEWER_PID=""

cleanup() {
    [ -n "$VIEWER_PID" ] && kill "$VIEWER_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_x DEPTH: an X server of 1024x768 at that depth on a free display.
start_x() {
    local depth="$1"
    local fd
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "1024x768x$depth" -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    local n
    read -r -t 30 n <&"$fd" || fail "Xvfb did not start"
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do
        xdpyinfo >/dev/null 2>&1 && break
        kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb ended: $(cat "$WORK/xvfb.log")"
        sleep 0.05
    done
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
}

# start_viewer ARGS...: runs the viewer in the background.
start_viewer() {
    "$VIEWER" "$@" >"$WORK/viewer.log" 2>&1 &
    VIEWER_PID=$!
}

# wait_window NAME: the id of the first window with exactly that name.
wait_window() {
    local name="$1" id=""
    for _ in $(seq 1 1200); do
        id="$(xdotool search --onlyvisible --name "^$(printf '%s' "$name" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$" 2>/dev/null | head -1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$VIEWER_PID" 2>/dev/null || fail "viewer exited while waiting for '$name': $(cat "$WORK/viewer.log")"
        sleep 0.05
    done
    fail "no window named '$name'"
}

# wait_exit: sets RC to the viewer's exit status once it has ended
# ("timeout" if it did not end within 60 seconds). Not for $(...): the
# viewer must be a child of this shell.
wait_exit() {
    RC=timeout
    for _ in $(seq 1 1200); do
        if ! kill -0 "$VIEWER_PID" 2>/dev/null; then
            RC=0
            wait "$VIEWER_PID" || RC=$?
            VIEWER_PID=""
            return 0
        fi
        sleep 0.05
    done
}

window_size() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}'; }
