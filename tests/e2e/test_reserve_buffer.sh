#!/usr/bin/env bash
# A window buffer made ahead for the size the timer's load will give the
# main window: on a real X server an expose meanwhile shows the window as it
# was, and the window then grows into it (tools/reserve_check.cpp).
source "$(dirname "$0")/lib.sh"

start_x 24
# Under a scale factor the buffer is painted through a view of it.
for factor in 1 2; do
    QT_SCALE_FACTOR=$factor "$BUILD/reserve_check" || fail "reserve_check failed at scale $factor"
done
echo "ok: the reserved buffer keeps what the window shows, and the window grows into it"
