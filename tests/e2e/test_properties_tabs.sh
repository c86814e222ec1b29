#!/usr/bin/env bash
# The Properties dialog offers only the pages that belong to the file: the
# keyboard, the wheel and the mouse never bring up a page whose tab is
# hidden, and Tab goes round the controls that show.
source "$(dirname "$0")/lib.sh"

SAMPLES="$BUILD/samples"
CAPTION_TAIL=" - Vantrel Image Viewer - Version 2.0.4.11"

# page DIALOG FILE: the dialog's page below the tab bar, once two grabs agree.
page() {
    local i
    for i in $(seq 1 40); do
        import -window "$1" -crop 300x250+20+60 +repage "$2"
        [ -f "$2.last" ] && same_pixels "$2" "$2.last" && { rm "$2.last"; return 0; }
        mv "$2" "$2.last"
        sleep 0.05
    done
    fail "$MODE: the dialog's pixels never settled"
}

same() { same_pixels "$1" "$2"; }

# open_properties FILE: the viewer on FILE with its Properties dialog open.
open_properties() {
    start_viewer "$SAMPLES/$1"
    WIN="$(wait_window "$1$CAPTION_TAIL")"
    activate "$WIN"
    xdotool key alt+f
    sleep 0.3
    xdotool key r
    DIALOG="$(wait_window "Properties for $1")"
    activate "$DIALOG"
}

# expect_page STEP WANTED...: the page shown is one of WANTED (files).
expect_page() {
    local step="$1" want
    shift
    page "$DIALOG" "$WORK/now.png"
    for want in "$@"; do
        same "$WORK/now.png" "$want" && return 0
    done
    cp "$WORK/now.png" "/tmp/vantrel-tabs-$$.png"
    fail "$MODE, $FILE: after $step the dialog shows a page it should not (/tmp/vantrel-tabs-$$.png)"
}

close_and_end() {
    activate "$DIALOG"
    xdotool key Return
    wait_gone "^Properties for" || fail "$MODE, $FILE: the dialog stayed"
    esc_exits "$WIN" "$MODE, $FILE"
}

run_checks() {
    # The pointer away from the dialog: no tooltip in the grabs.
    xdotool mousemove 1023 767
    # One page only: every way to another tab leaves it where it is.
    FILE=testcard.bmp
    open_properties "$FILE"
    page "$DIALOG" "$WORK/file.png"
    xdotool key Tab Right
    expect_page "Tab, Right" "$WORK/file.png"
    xdotool key Right Left End Home ctrl+Tab ctrl+Page_Down
    expect_page "the arrows, End, Home, Ctrl+Tab, Ctrl+PgDn" "$WORK/file.png"
    xdotool mousemove --window "$DIALOG" 60 20 click 5 click 5 click 4
    expect_page "the wheel over the tab bar" "$WORK/file.png"
    xdotool mousemove --window "$DIALOG" 150 20 click 1 mousemove --window "$DIALOG" 250 20 click 1
    expect_page "clicks beside the tab" "$WORK/file.png"
    close_and_end

    # Two pages with a hidden one between them in the design's order.
    FILE=testcard.tga
    open_properties "$FILE"
    page "$DIALOG" "$WORK/file.png"
    xdotool key Tab Right
    page "$DIALOG" "$WORK/tga.png"
    same "$WORK/file.png" "$WORK/tga.png" && fail "$MODE, $FILE: Right did not turn to the TGA page"
    xdotool key Right
    expect_page "Right on the last tab" "$WORK/tga.png"
    xdotool key Left
    expect_page "Left from the TGA tab" "$WORK/file.png"
    xdotool key Right
    expect_page "Right again" "$WORK/tga.png"
    xdotool mousemove --window "$DIALOG" 60 20 click 4 click 4
    expect_page "the wheel up" "$WORK/file.png"
    xdotool click 5 click 5 click 5
    expect_page "the wheel down" "$WORK/tga.png"

    # From the tab bar, Tab goes to OK, the tab bar, OK: Space then presses it.
    activate "$DIALOG"
    xdotool key Tab Tab Tab space
    wait_gone "^Properties for" || fail "$MODE, $FILE: Space after Tab, Tab, Tab did not press OK"
    esc_exits "$WIN" "$MODE, $FILE"
}

start_x 24
under_each_wm "" openbox icewm
echo "e2e properties tabs: ok"
