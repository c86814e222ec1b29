#!/usr/bin/env bash
# Opening pictures as a desktop does: the desktop entry installed into a
# temporary XDG_DATA_HOME, made the default for Targa files with xdg-mime,
# then gio open and xdg-open on names with blanks, quotes, non-ASCII letters,
# characters a shell or the entry's field codes act on, a backslash and an
# upper-case extension; and the command line with a name that begins with a
# dash.
# Leaves a screenshot of the window in BUILD/screenshot.png (docs/ has a copy).
source "$(dirname "$0")/lib.sh"
APP_ID=example.vantrel.ImageViewer

cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
export PATH="$WORK/prefix/bin:$PATH"
export XDG_DATA_HOME="$WORK/prefix/share" XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home"
export XDG_DATA_DIRS=/usr/share XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
update-desktop-database "$XDG_DATA_HOME/applications"
for type in image/x-tga image/jpeg; do
    xdg-mime default "$APP_ID.desktop" "$type"
    [ "$(xdg-mime query default "$type")" = "$APP_ID.desktop" ] || fail "xdg-mime default for $type"
done
# Read whole first: grep -q stops at its match, and gio, still writing, would end on SIGPIPE.
mime="$(gio mime image/x-tga)"
grep -q "^Default application for .image/x-tga.: $APP_ID.desktop$" <<<"$mime" || fail "gio does not see our entry: $mime"

start_x 24
start_wm

# The viewer started by a launcher is not our child: find it by its window.
LAUNCHED=""
wait_launched() {
    local name="$1" id=""
    for _ in $(seq 1 1200); do
        id="$(xdotool search --onlyvisible --name "^$(printf '%s' "$name" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$" 2>/dev/null | head -1 || true)"
        [ -n "$id" ] && { LAUNCHED="$id"; return 0; }
        sleep 0.05
    done
    fail "no window named '$name' ($(cat "$WORK/launch.log"))"
}
close_launched() {
    local pid
    pid="$(xdotool getwindowpid "$LAUNCHED")"
    xdotool windowactivate --sync "$LAUNCHED" key Escape
    for _ in $(seq 1 1200); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    fail "the launched viewer did not end on Esc"
}

# The card fills the client area below the menu bar: its red corner square
# lies just inside its border at the top left, its yellow one at the bottom
# right (within what JPEG changes of a flat colour).
near() {
    local got=(${1//,/ }) want=(${2//,/ }) i
    for i in 0 1 2; do
        [ $((got[i] > want[i] ? got[i] - want[i] : want[i] - got[i])) -le 40 ] || return 1
    done
}
check_card() {
    local shot="$WORK/shot.png" size w h at xy got
    import -window "$LAUNCHED" "$shot"
    size="$(window_size "$LAUNCHED")"
    w="${size%x*}" h="${size#*x}"
    [ "$w" = 320 ] || fail "client width $w, want the card's 320"
    for at in "10,$((h - 230)):255,0,0" "310,$((h - 10)):255,255,0"; do
        xy="${at%%:*}"
        got="$(/usr/bin/convert "$shot" -format "%[fx:int(255*p{$xy}.r+0.5)],%[fx:int(255*p{$xy}.g+0.5)],%[fx:int(255*p{$xy}.b+0.5)]" info:)"
        near "$got" "${at#*:}" || fail "card pixel at $xy is $got, not ${at#*:}"
    done
}

names=("a b.tga" "it's \"quoted\" ünï.tga" "-dash ç.tga" '100% $HOME `x`.tga' 'back\n slash.tga' "IMG 0001.JPG")
for opener in "gio open" xdg-open; do
    for name in "${names[@]}"; do
        # xdg-open itself loses backslashes in a name, before any entry is read.
        [ "$opener" = xdg-open ] && [[ "$name" == *\\* ]] && continue
        # The extension in any case names the type, and so our entry.
        ext="$(printf '%s' "${name##*.}" | tr A-Z a-z)"
        cp "$BUILD/samples/testcard.$ext" "$WORK/$name"
        # Without a desktop environment xdg-open waits for the program it started.
        $opener "$WORK/$name" >"$WORK/launch.log" 2>&1 &
        opener_pid=$!
        wait_launched "$name - Vantrel Image Viewer - Version $VERSION"
        check_card
        close_launched
        wait "$opener_pid" || fail "$opener exit status $?: $(cat "$WORK/launch.log")"
        rm "$WORK/$name"
    done
done

# The command line: a relative name with a leading dash is the file, not an option.
cp "$BUILD/samples/testcard.jpg" "$WORK/-x y é.jpg"
cd "$WORK"
start_viewer "-x y é.jpg"
win="$(wait_window "-x y é.jpg - Vantrel Image Viewer - Version $VERSION")"
LAUNCHED="$win"
check_card
xdotool windowactivate --sync "$win"
xdotool key Escape
wait_exit
[ "$RC" = 0 ] || fail "exit status $RC after Esc"

# The README's screenshot: the JPEG card in its frame.
start_viewer "$BUILD/samples/testcard.jpg"
win="$(wait_window "testcard.jpg - Vantrel Image Viewer - Version $VERSION")"
LAUNCHED="$win"
check_card
import -window "$win" -frame "$BUILD/screenshot.png"
xdotool windowactivate --sync "$win" key Escape
wait_exit
echo "e2e open with: ok"
