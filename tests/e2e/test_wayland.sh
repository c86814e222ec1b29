#!/usr/bin/env bash
# The viewer on Wayland: under a headless weston the test card is drawn with
# its exact colours, and so is every picture whose bitmap has a fourth byte
# that is not opaque alpha, over a patterned wallpaper that would show
# through anything drawn see-through. Weston places the window itself, so
# no position is checked. Skipped (status 77) where weston cannot start.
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
# A wallpaper of checks in two colours of unlike brightness, neither black
# nor any picture's.
/usr/bin/python3 - "$WORK/wallpaper.png" <<'PY'
import sys
from PIL import Image
im = Image.new("RGB", (16, 16))
for y in range(16):
    for x in range(16):
        im.putpixel((x, y), (40, 120, 200) if (x // 4 + y // 4) % 2 else (220, 180, 60))
im.save(sys.argv[1])
PY
# The panel opaque, so that it is even over the checks.
printf '[shell]\nbackground-image=%s\nbackground-type=tile\npanel-color=0xff202020\n' "$WORK/wallpaper.png" >"$WORK/weston.ini"
# --debug offers the screenshot protocol; pixman renders into memory.
weston --config="$WORK/weston.ini" --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
    --idle-time=0 --debug --socket="$WAYLAND_DISPLAY" >"$WORK/weston.log" 2>&1 &
WESTON_PID=$!
for _ in $(seq 1 200); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break
    kill -0 "$WESTON_PID" 2>/dev/null || skip "weston cannot start here: $(tail -3 "$WORK/weston.log")"
    sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || skip "weston opened no socket: $(tail -3 "$WORK/weston.log")"

# weston's panel comes a moment after its socket: the room below it is only
# known to the compositor from then on.
panel_up() {
    /usr/bin/python3 - "$1" <<'PY'
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("L")
strip = [shot.getpixel((x, y)) for y in range(4, 28, 4) for x in range(200, 800, 10)]
below = [shot.getpixel((x, y)) for y in range(40, 200, 8) for x in range(200, 800, 10)]
# A dark even strip over a desktop that is drawn: not a screen still black.
sys.exit(0 if max(strip) - min(strip) < 12 and max(strip) < 90 and max(below) - min(below) > 12 else 1)
PY
}
VIEWER_PID=""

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

# wait_for CHECK WHAT: takes screenshots until CHECK passes on one.
wait_for() {
    mkdir -p "$WORK/shots"
    for _ in $(seq 1 120); do
        if [ -n "$VIEWER_PID" ]; then
            kill -0 "$VIEWER_PID" 2>/dev/null || fail "viewer exited on Wayland: $(cat "$WORK/viewer.log")"
        fi
        rm -f "$WORK/shots/"*.png
        (cd "$WORK/shots" && timeout 10 weston-screenshooter >/dev/null 2>&1) || true
        shot="$(ls "$WORK/shots/"*.png 2>/dev/null | head -1 || true)"
        if [ -n "$shot" ] && "$1" "$shot" >"$WORK/check.log" 2>&1; then
            return 0
        fi
        sleep 0.25
    done
    fail "$2: $(cat "$WORK/check.log" "$WORK/viewer.log" 2>/dev/null)"
}
stop_viewer() { kill "$VIEWER_PID" 2>/dev/null || true; wait "$VIEWER_PID" 2>/dev/null || true; VIEWER_PID=""; }
wait_for panel_up "weston's panel never showed"
QT_QPA_PLATFORM=wayland "$BUILD/vantrel" "$BUILD/samples/testcard.bmp" >"$WORK/viewer.log" 2>&1 &
VIEWER_PID=$!
wait_for card_on_screen "the test card never showed on the Wayland screen"
stop_viewer

# 32-bit bitmaps whose fourth byte is 0: a Targa (24 bits in the file, held
# in 32), a bitmap of the plain kind, and one whose alpha bit field gives
# alpha 0. Each is one colour, 64 x 48, written here byte by byte.
/usr/bin/python3 - "$WORK" <<'PY'
import struct, sys
w, h = 64, 48
def bmp(name, colour, header):
    b, g, r = colour[2], colour[1], colour[0]
    pixels = bytes([b, g, r, 0]) * (w * h)
    if header == 40:
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    else:
        # A V4 header with bit fields: red, green, blue and alpha masks,
        # then the colour space (sRGB) and its unused end points and gamma.
        info = struct.pack("<IiiHHIIiiII", 108, w, h, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
        info += struct.pack("<IIIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x73524742) + bytes(48)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    open(f"{sys.argv[1]}/{name}", "wb").write(head + info + pixels)
bmp("plain32.bmp", (30, 200, 30), 40)
bmp("alpha0.bmp", (30, 30, 200), 108)
targa = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0) + bytes([30, 30, 200]) * (w * h)
open(f"{sys.argv[1]}/red.tga", "wb").write(targa)
PY
# EXPECT: "R G B"; the picture is found whole somewhere on the output.
picture_shown() {
    /usr/bin/python3 - "$1" $EXPECT <<'PY'
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
colour = tuple(int(v) for v in sys.argv[2:5])
px = shot.load()
w, h = 64, 48
for y in range(shot.height - h + 1):
    for x in range(shot.width - w + 1):
        if px[x, y] == colour and all(px[x + dx, y + dy] == colour for dy in range(h) for dx in range(w)):
            sys.exit(0)
seen = {}
for y in range(0, shot.height, 4):
    for x in range(0, shot.width, 4):
        seen[px[x, y]] = seen.get(px[x, y], 0) + 1
print(f"no 64 x 48 block of {colour}; most seen: {sorted(seen.items(), key=lambda kv: -kv[1])[:6]}")
sys.exit(1)
PY
}
for row in "red.tga 200 30 30" "plain32.bmp 30 200 30" "alpha0.bmp 30 30 200"; do
    read -r file r g b <<<"$row"
    EXPECT="$r $g $b"
    QT_QPA_PLATFORM=wayland "$BUILD/vantrel" "$WORK/$file" >"$WORK/viewer.log" 2>&1 &
    VIEWER_PID=$!
    wait_for picture_shown "$file is not drawn opaque in its own colours"
    stop_viewer
done

# A photo whose half size fits the whole output but not the room below
# weston's panel: the fit leaves the panel out, and the grown window is
# placed again at its new size, so all of it is on the output. Its two
# corner squares are seen whole: as large as each other, the lower one
# above the output's bottom edge.
"$BUILD/make_picture" "$WORK/tall.jpg" 1600x1420 solid:3060A0 rect=0,0,200,200,FF0000 rect=1400,1220,200,200,FFFF00 quality=95
QT_QPA_PLATFORM=wayland "$BUILD/vantrel" "$WORK/tall.jpg" >"$WORK/viewer.log" 2>&1 &
VIEWER_PID=$!
whole_window() {
    /usr/bin/python3 - "$1" <<'PY'
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
px = shot.load()
def box(colour, below=0):
    xs, ys = [], []
    for y in range(below, shot.height):
        for x in range(0, shot.width, 2):
            if all(abs(a - c) < 12 for a, c in zip(px[x, y], colour)):
                xs.append(x); ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None
# Below the red square: the title bar's icon has yellow in it too.
red = box((255, 0, 0))
yellow = box((255, 255, 0), red[3] + 1) if red else None
if not red or not yellow:
    sys.exit(1)
rh, yh = red[3] - red[1], yellow[3] - yellow[1]
# Whole squares, the lower one with the window's border below it.
ok = rh > 20 and abs(rh - yh) <= 2 and yellow[3] < shot.height - 2
print(f"red square {red}, yellow square {yellow} on {shot.size}")
sys.exit(0 if ok else 1)
PY
}
wait_for whole_window "the grown window does not lie wholly on the output below the panel"
stop_viewer
echo "e2e wayland: ok"
