#!/usr/bin/env bash
# File > Open... with names a user has: double quotes, blanks and non-ASCII
# letters, typed into the name box or chosen in the list, with and without a
# window manager.
source "$(dirname "$0")/lib.sh"

# The dialog's remembered state is Qt's, per user: keep it out of the real home.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
PICS="$WORK/pics"
mkdir "$PICS"
/usr/bin/convert -size 120x80 xc:'#cc3366' "$PICS/say \"cheese\".jpg"
/usr/bin/convert -size 90x60 xc:'#33cc66' "GIF:$PICS/\"quoted\" pic.gif"
/usr/bin/convert -size 100x70 xc:'#3366cc' -type TrueColor "BMP3:$PICS/été à Zürich.bmp"
CAPTION=" - Vantrel Image Viewer - Version $VERSION"

# open_dialog: the viewer, started in the pictures' folder, with its Open
# dialog up; sets WIN and DIALOG.
open_dialog() {
    (cd "$PICS" && exec "$VIEWER") >"$WORK/viewer.log" 2>&1 &
    VIEWER_PID=$!
    WIN="$(wait_window "Vantrel Image Viewer")"
    xdotool windowactivate --sync "$WIN" 2>/dev/null || xdotool windowfocus --sync "$WIN"
    xdotool key alt+f
    xdotool key o
    DIALOG="$(wait_window "Open")"
    xdotool windowactivate --sync "$DIALOG" 2>/dev/null || xdotool windowfocus --sync "$DIALOG"
}

# wait_listed: the dialog lists its folder (Qt reads it in the background):
# text shows in the band of the list below its header.
wait_listed() {
    local dark
    for _ in $(seq 1 200); do
        import -window "$DIALOG" "$WORK/dialog.png"
        dark="$(/usr/bin/convert "$WORK/dialog.png" -gravity NorthWest -crop 75%x12%+20%+18% +repage \
            -colorspace Gray -threshold 50% -negate -format '%[fx:int(mean*w*h)]' info:)"
        [ "$dark" -gt 20 ] && return 0
        sleep 0.05
    done
    fail "the Open dialog lists nothing"
}

# wait_open_windows N: N windows named Open are shown (the dialog and its box).
wait_open_windows() {
    for _ in $(seq 1 200); do
        [ "$(xdotool search --onlyvisible --name '^Open$' 2>/dev/null | wc -l)" = "$1" ] && return 0
        sleep 0.05
    done
    fail "window manager $wm: $1 windows named Open were expected"
}

# expect_opened NAME: the main window's caption names the picture; Esc ends it.
expect_opened() {
    local win
    echo "window manager $wm: expecting $1"
    win="$(wait_window "$1$CAPTION")"
    esc_exits "$win" "$1"
}

# The letters beyond the server's keyboard get keys of their own before the
# viewer starts: xdotool would rebind a spare key for each, and the viewer
# may read the key before it learns the new binding (a lost letter).
bind_letters() {
    command -v xmodmap >/dev/null || fail "xmodmap is not installed"
    local codes sym
    codes=($(xmodmap -pke | awk 'NF == 3 && $2 > 8 { print $2 }'))
    for sym in eacute agrave udiaeresis; do
        xmodmap -e "keycode ${codes[0]} = $sym"
        codes=("${codes[@]:1}")
    done
}

start_x 24
bind_letters
touch "$WORK/before"
for wm in none openbox; do
    [ "$wm" = openbox ] && start_wm

    # Typed, each with Enter, as a bare name in the dialog's folder and as a
    # full path; neither needs the matching filter to be chosen first.
    for typed in 'say "cheese".jpg' "$PICS/say \"cheese\".jpg" '"quoted" pic.gif' "$PICS/été à Zürich.bmp"; do
        open_dialog
        xdotool type --delay 40 "$typed"
        xdotool key Return
        expect_opened "$(basename "$typed")"
    done

    # Typed, then the Open button pressed with the keyboard (Tab reaches it
    # from the name box past the filter list).
    open_dialog
    xdotool type --delay 40 'say "cheese".jpg'
    xdotool key Tab Tab space
    expect_opened 'say "cheese".jpg'

    # Chosen: the list gets the focus and its first entry is selected (Down,
    # Up, Space: wherever the list's current row starts); under the first filter,
    # GIF, that is "quoted" pic.gif. Enter opens it.
    open_dialog
    wait_listed
    # Widened for its columns, the dialog stays on the screen.
    eval "$(xdotool getwindowgeometry --shell "$DIALOG")"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1024 ] && [ $((Y + HEIGHT)) -le 768 ] ||
        fail "window manager $wm: the Open dialog is at ${X},${Y}, ${WIDTH}x${HEIGHT}"
    xdotool key shift+Tab Down Up space
    xdotool key Return
    expect_opened '"quoted" pic.gif'

    # A quoted name that does not exist is refused inside the dialog by a box
    # of its own; once that is closed the dialog is still open for the name
    # to be put right.
    open_dialog
    xdotool type --delay 40 'say "nothing".jpg'
    xdotool key Return
    wait_open_windows 2
    xdotool key Return
    wait_open_windows 1
    xdotool windowfocus --sync "$DIALOG"
    xdotool key ctrl+a
    xdotool type --delay 40 'say "cheese".jpg'
    xdotool key Return
    expect_opened 'say "cheese".jpg'
done
# The viewer writes nothing, not even the dialog's remembered folders
# (openbox keeps its log in the same home).
written="$(find "$HOME" "$PICS" -newer "$WORK/before" -type f ! -path "$HOME/.cache/openbox/*")"
[ -z "$written" ] || fail "files were written: $written"
echo "e2e open dialog: ok"
