#!/usr/bin/env bash
# The viewer as a screen reader reads and drives it: a private session bus
# with the accessibility bus, the tree read through AT-SPI (pyatspi) under
# openbox and IceWM. tools/a11y_check.py holds the checks, one per window
# kind. Skipped (status 77) where the accessibility packages are missing.
source "$(dirname "$0")/lib.sh"

skip() { echo "SKIP: $*"; exit 77; }
LAUNCHER=/usr/libexec/at-spi-bus-launcher
command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed (dbus)"
[ -x "$LAUNCHER" ] || skip "at-spi-bus-launcher is not installed (at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi is not installed (python3-pyatspi)"
for card in bmp gif jpg tga; do
    [ -f "$BUILD/samples/testcard.$card" ] || fail "no $BUILD/samples/testcard.$card: build the vantrel-samples target"
done

CHECK="$(dirname "$0")/tools/a11y_check.py"
run_checks() {
    # The bus ends with the command it runs; the accessibility bus is started
    # in it first, as a desktop session does.
    dbus-run-session -- bash -c '
        "$1" --launch-immediately >"$2/atspi.log" 2>&1 &
        launcher=$!
        /usr/bin/python3 "$3" "$4" "$5" "$6"
        status=$?
        kill "$launcher" 2>/dev/null
        exit $status' _ "$LAUNCHER" "$WORK" "$CHECK" "$VIEWER" "$BUILD/samples" "$VERSION" \
        >"$WORK/check.log" 2>&1 || fail "under $MODE: $(grep -v '^dbus-daemon' "$WORK/check.log")"
    sed "s/^/$MODE: /" "$WORK/check.log" | grep -v 'dbus-daemon'
}

start_x 24
under_each_wm openbox icewm
echo "e2e accessibility: ok"
