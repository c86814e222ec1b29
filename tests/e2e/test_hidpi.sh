#!/usr/bin/env bash
# Scale factors 2 and 1.5, with and without a window manager: the viewer
# starts, and a picture of 1-pixel stripes shown shrunk is the area average
# at device pixels, not a logical-size copy enlarged.
source "$(dirname "$0")/lib.sh"

# Black even columns, white odd ones.
make_picture "$WORK/stripes.bmp" 1800x1200 stripes

# check_stripes SCREENSHOT X WIDTH: the screen row through the middle of the
# window, where the picture is, against the exact area average of the stripes
# at each width near the window's (the picture may overhang it by a pixel).
check_stripes() {
    /usr/bin/python3 - "$@" <<'EOF'
import sys
from PIL import Image
shot, left, width = Image.open(sys.argv[1]).convert("L"), int(sys.argv[2]), int(sys.argv[3])
y = shot.height // 2
def average(w):
    f = 1800 / w
    out = []
    for x in range(w):
        x0, x1 = x * f, (x + 1) * f
        s = sum((min(x1, j + 1) - max(x0, j)) * (255 if j % 2 else 0) for j in range(int(x0), min(1800, int(x1) + 1)))
        out.append(s / f)
    return out
best = None
for w in range(width - 3, width + 4):
    ref = average(w)
    for start in range(left - 3, left + 4):
        cols = [x for x in range(max(start, 0), min(start + w, shot.width))]
        worst = max(abs(shot.getpixel((x, y)) - ref[x - start]) for x in cols)
        best = worst if best is None else min(best, worst)
print(f"{best:.1f}")
sys.exit(0 if best <= 2 else 1)
EOF
}

for wm in no yes; do
    for factor in 2 1.5; do
        start_x 24
        [ "$wm" = yes ] && start_wm
        QT_SCALE_FACTOR="$factor" start_viewer "$WORK/stripes.bmp"
        win="$(wait_window "stripes.bmp - Vantrel Image Viewer - Version $VERSION")"
        read -r left width <<<"$(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Width:/{w=$2} END{print x, w}')"
        # Until the picture, not the window's background, is at the centre.
        for _ in $(seq 1 100); do
            import -window root "$WORK/screen.png"
            grey="$(/usr/bin/convert "$WORK/screen.png" -format '%[fx:int(255*p{512,384}.g)]' info:)"
            [ "$grey" -ge 100 ] && [ "$grey" -le 160 ] && break
            sleep 0.1
        done
        worst="$(check_stripes "$WORK/screen.png" "$left" "$width")" ||
            fail "factor $factor, window manager $wm: the stripes differ from their area average by up to $worst"
        esc_exits "$win" "factor $factor, window manager $wm"
        stop_wm
        stop_x
    done
done
echo "e2e hidpi: ok"
