#!/usr/bin/env bash
# A Targa larger than the screen is shown unshrunk in a window larger than the
# screen: what is on the screen is the picture's own pixels there, also after
# the window is moved to show another part, with and without a window
# manager.
source "$(dirname "$0")/lib.sh"

# Every pixel tells where it is: red 7 x, green 5 y, blue x + 3 y (mod 256).
make_picture "$WORK/big.tga" 3000x2000 where

# check_shown SCREENSHOT WINDOW_X WINDOW_Y: the screen inside the window,
# below its menu bar, is the picture at that place (the menu bar's height is
# found by matching).
check_shown() {
    /usr/bin/python3 - "$@" <<'EOF'
import sys
from PIL import Image, ImageChops
# The picture as big.tga was made, from its rule rather than read back.
w, h = 3000, 2000
def row(f): return Image.frombytes("L", (w, 1), bytes(f(x) & 255 for x in range(w))).resize((w, h), Image.NEAREST)
def column(f): return Image.frombytes("L", (1, h), bytes(f(y) & 255 for y in range(h))).resize((w, h), Image.NEAREST)
blue = ImageChops.add_modulo(row(lambda x: x), column(lambda y: 3 * y))
picture = Image.merge("RGB", (row(lambda x: 7 * x), column(lambda y: 5 * y), blue))
shot = Image.open(sys.argv[1]).convert("RGB")
left, top = int(sys.argv[2]), int(sys.argv[3])
# Below the work area a panel may lie over the window.
bottom = int(sys.argv[4]) if len(sys.argv) > 4 else shot.height
for menu in range(10, 50):
    # The window's client starts at (left, top); the picture below the menu.
    x0, y0 = max(0, left), max(0, top + menu)
    box = (x0, y0, min(shot.width, left + picture.width), min(bottom, top + menu + picture.height))
    if box[2] <= box[0] or box[3] <= box[1]:
        continue
    seen = shot.crop(box)
    wanted = picture.crop((x0 - left, y0 - top - menu, box[2] - left, box[3] - top - menu))
    if ImageChops.difference(seen, wanted).getbbox() is None:
        print(f"menu {menu}: {box[2] - box[0]}x{box[3] - box[1]} pixels match")
        sys.exit(0)
sys.exit("the screen does not show the picture's pixels at the window's place")
EOF
}

window_place() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'; }

# expect_shown WINDOW MESSAGE: within 5 seconds the screen shows the picture
# at the window's place, or the test fails with MESSAGE.
expect_shown() {
    local x y
    for _ in $(seq 1 50); do
        import -window root "$WORK/screen.png"
        read -r x y <<<"$(window_place "$1")"
        check_shown "$WORK/screen.png" "$x" "$y" ${SHOWN_BOTTOM:-} >/dev/null && return 0
        sleep 0.1
    done
    fail "$2 (window at $x,$y)"
}

for wm in no yes; do
    start_x 24
    [ "$wm" = yes ] && start_wm
    start_viewer "$WORK/big.tga"
    win="$(wait_window "big.tga - Vantrel Image Viewer - Version $VERSION")"
    for place in first "0 0" "-1900 -1200" "-700 -300"; do
        if [ "$place" != first ]; then
            # shellcheck disable=SC2086
            xdotool windowmove --sync "$win" $place 2>/dev/null || xdotool windowmove "$win" $place
        fi
        expect_shown "$win" "window manager $wm, moved to $place: the screen does not show the picture there"
    done
    esc_exits "$win" "window manager $wm"
    stop_wm
    stop_x
done
# Under every window manager the frame of a window larger than the work area
# starts at the work area's top-left: title bar and close box on the screen
# (IceWM keeps such a client at the corner on every move; the viewer maps it
# anew there). The keyboard still reaches it.
run_checks() {
    start_viewer "$WORK/big.tga"
    win="$(wait_window "big.tga - Vantrel Image Viewer - Version $VERSION")"
    local area frame ax ay aw ah
    read -r ax ay aw ah < <(work_area)
    area="$ax $ay"
    for _ in $(seq 1 30); do
        frame="$(settled_frame "$win")"
        [ "${frame% * *}" = "$area" ] && break
        sleep 0.1
    done
    [ "${frame% * *}" = "$area" ] ||
        fail "$MODE: the oversized frame is at ${frame% * *}, not at the work area's corner $area"
    SHOWN_BOTTOM=$((ay + ah)) expect_shown "$win" "$MODE: the picture is not shown once the frame is in place"
    esc_exits "$win" "$MODE, oversized"
}
start_x 24
under_each_wm openbox icewm fluxbox
stop_x

# The desktop grows while the window is shown: what it uncovers is painted.
# Xvfb's one mode is the size it starts with, so it starts large and is set
# to a smaller mode of its own first.
XVFB_SIZE=1600x1200 start_x 24
xrandr --newmode small 63.5 1024 1072 1176 1328 768 771 775 798 -hsync +vsync
xrandr --newmode large 162 1600 1664 1856 2160 1200 1201 1204 1250 +hsync +vsync
xrandr --addmode screen small
xrandr --addmode screen large
xrandr --output screen --mode small --fb 1024x768
start_viewer "$WORK/big.tga"
win="$(wait_window "big.tga - Vantrel Image Viewer - Version $VERSION")"
expect_shown "$win" "the picture is not shown on the small desktop"
xrandr --fb 1600x1200 --output screen --mode large
expect_shown "$win" "the part of the window a larger desktop uncovered is not painted"
kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null || true; VIEWER_PID=""
stop_x

# A desktop of no size (an X server with no active output) says nothing of
# where the window lies: all of it is painted.
XVFB_SIZE=1600x1200 start_x 24
xrandr --fb 1024x768 2>/dev/null || true
start_viewer "$WORK/big.tga"
win="$(wait_window "big.tga - Vantrel Image Viewer - Version $VERSION")"
expect_shown "$win" "with a desktop of no size the picture is not painted"
kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null || true; VIEWER_PID=""
stop_x
echo "e2e oversized: ok"
