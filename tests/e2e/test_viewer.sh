#!/usr/bin/env bash
# The real viewer under Xvfb: the empty window, Esc, a bitmap from the
# command line, the not-found box.
source "$(dirname "$0")/lib.sh"
start_x 24

# The empty window: caption, width, and Esc ends the program.
start_viewer
win="$(wait_window "Vantrel Image Viewer")"
size="$(window_size "$win")"
[ "${size%x*}" = 342 ] || fail "empty window is $size, want 342 wide"
[ "${size#*x}" -gt 167 ] || fail "empty window is $size, want the 167-pixel client below the menu"
# The menu the next keys open shows that the first one was handled.
xdotool windowfocus --sync "$win"
xdotool key a alt+f
wait_menu open "a key other than Esc"
xdotool key Escape
wait_menu closed "Esc on the menu"
xdotool windowfocus --sync "$win" key Escape
wait_exit; [ "$RC" = 0 ] || fail "Esc: exit status $RC: $(cat "$WORK/viewer.log")"

# A bitmap named on the command line: caption and client size.
/usr/bin/convert -size 200x120 xc:'#3366cc' -type TrueColor "BMP3:$WORK/photo.bmp"
start_viewer "$WORK/photo.bmp"
win="$(wait_window "photo.bmp - Vantrel Image Viewer - Version $VERSION")"
size="$(window_size "$win")"
[ "${size%x*}" = 200 ] || fail "photo window is $size, want 200 wide"
import -window root "$WORK/screen.png"
# The picture is centred on the screen: its middle pixel shows the file's colour.
pixel="$(/usr/bin/convert "$WORK/screen.png" -format '%[hex:p{512,400}]' info:)"
[ "${pixel:0:6}" = 3366CC ] || fail "screen centre shows $pixel, want 3366CC"
xdotool windowfocus --sync "$win" key Escape
wait_exit; [ "$RC" = 0 ] || fail "Esc after a load: exit status $RC: $(cat "$WORK/viewer.log")"

# A file named -style is a file to open, not a toolkit option.
cp "$WORK/photo.bmp" "$WORK/-style"
(cd "$WORK" && exec "$VIEWER" -style) >"$WORK/viewer.log" 2>&1 &
VIEWER_PID=$!
box="$(wait_window "Error reading graphics file")"
xdotool windowfocus --sync "$box" key Return
wait_exit; [ "$RC" = 0 ] || fail "-style: exit status $RC: $(cat "$WORK/viewer.log")"

# A missing file: the not-found box, then the program ends.
start_viewer "$WORK/missing.bmp"
box="$(wait_window "Cannot find file: \"$WORK/missing.bmp\"")"
xdotool windowfocus --sync "$box" key Return
wait_exit; [ "$RC" = 0 ] || fail "missing file: exit status $RC: $(cat "$WORK/viewer.log")"
echo "e2e viewer: ok"
