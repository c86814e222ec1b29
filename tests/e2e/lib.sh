# Helpers for tests that drive the real viewer under Xvfb with xdotool.
set -euo pipefail

BUILD="${1:?usage: test_x.sh BUILD_DIR}"
VIEWER="$BUILD/vantrel"
WORK="$(mktemp -d)"
XVFB_PID=""
WM_PID=""
VIEWER_PID=""

# Stops the X server and waits until it has gone: a server still shutting
# down removes the socket of a new server that took the same display.
stop_x() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=""
    fi
}

cleanup() {
    if [ -n "$VIEWER_PID" ]; then
        kill "$VIEWER_PID" 2>/dev/null || true
        wait "$VIEWER_PID" 2>/dev/null || true
    fi
    stop_wm
    stop_x
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# make_picture OUT WIDTHxHEIGHT PATTERN [OPTION...]: a picture written by the
# project's own writers, the same at every run (see tools/make_picture.cpp).
make_picture() { "$BUILD/make_picture" "$@" || fail "make_picture $*"; }

# same_pixels A B: true when two pictures (screenshots) have the same size and
# the same pixels. The count is the first number compare prints, whatever it
# adds after it; a picture it cannot read fails the test rather than passing
# as equal or as different. compare alone finds pictures of different sizes
# equal where they overlap.
same_pixels() {
    local sizes out rc=0 a b
    sizes="$(/usr/bin/identify -format '%wx%h ' "$1" "$2")" || fail "identify $1 $2: $sizes"
    read -r a b <<<"$sizes"
    [ -n "$a" ] && [ -n "$b" ] || fail "identify $1 $2: '$sizes'"
    [ "$a" = "$b" ] || return 1
    out="$(/usr/bin/compare -metric AE "$1" "$2" null: 2>&1)" || rc=$?
    [ "$rc" -le 1 ] || fail "compare $1 $2 (status $rc): $out"
    [[ "$out" =~ ^[0-9] ]] || fail "compare $1 $2: no count of pixels in '$out'"
    [ "${out%% *}" = 0 ]
}

# The project's one version number, as the build was configured with it.
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
[ -n "$VERSION" ] || fail "no project version in $BUILD/CMakeCache.txt"

# start_x DEPTH [XVFB_ARGS...]: an X server of 1024x768 (or $XVFB_SIZE) at that depth on a free display,
# which never resets: a reset when the last client leaves refuses the next.
# The display is chosen here rather than by the server, and kept only once
# this server answers on it.
start_x() {
    local depth="$1" size="${XVFB_SIZE:-1024x768}" n
    shift
    for n in $(seq $((20 + $$ % 40)) 99) $(seq 20 99); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "${size}x$depth" -nolisten tcp -noreset "$@" >"$WORK/xvfb.log" 2>&1 &
        XVFB_PID=$!
        for _ in $(seq 1 200); do
            kill -0 "$XVFB_PID" 2>/dev/null || break
            # Ours only when the display's lock names this server.
            if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$n-lock")" = "$XVFB_PID" ] &&
                xdpyinfo -display ":$n" >/dev/null 2>&1; then
                export DISPLAY=":$n"
                export QT_QPA_PLATFORM=xcb
                unset WAYLAND_DISPLAY
                return 0
            fi
            sleep 0.05
        done
        stop_x
    done
    fail "no X server could be started: $(cat "$WORK/xvfb.log")"
}

# start_wm [openbox|icewm|fluxbox]: a window manager (openbox unless named)
# on the current display, returned once it manages the screen (it names
# itself on the root window). Users run the viewer under a window manager:
# frames, transient dialogs and focus only show there. WM names the one running.
start_wm() {
    WM="${1:-openbox}"
    command -v "$WM" >/dev/null || fail "$WM is not installed"
    mkdir -p "$WORK/xdg" "$WORK/icewm" "$WORK/fluxbox"
    case "$WM" in
    openbox) XDG_CONFIG_HOME="$WORK/xdg" openbox --sm-disable >"$WORK/wm.log" 2>&1 & ;;
    icewm) ICEWM_PRIVCFG="$WORK/icewm" icewm >"$WORK/wm.log" 2>&1 & ;;
    fluxbox) HOME="$WORK/fluxbox" fluxbox >"$WORK/wm.log" 2>&1 & ;;
    *) fail "unknown window manager $WM" ;;
    esac
    WM_PID=$!
    for _ in $(seq 1 200); do
        kill -0 "$WM_PID" 2>/dev/null || fail "$WM exited: $(cat "$WORK/wm.log")"
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "$WM did not take the screen"
    # IceWM and fluxbox show a bar of their own, which they leave out of the
    # work area only once it is up: until then they name the whole screen.
    [ "$WM" = openbox ] && return 0
    local screen_h area_h
    screen_h="$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) pixels.*/\1/p')"
    for _ in $(seq 1 200); do
        read -r _ _ _ area_h < <(work_area) || true
        [ -n "${area_h:-}" ] && [ "$area_h" -lt "$screen_h" ] && return 0
        sleep 0.05
    done
    fail "$WM never left its bar out of the work area: $(xprop -root _NET_WORKAREA 2>&1)"
}

# work_area: "left top width height" of the work area the window manager
# names (its panels left out); nothing without one.
work_area() {
    xprop -root _NET_WORKAREA 2>/dev/null |
        sed -n 's/.*= *\([0-9-]*\), *\([0-9-]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p'
}

stop_wm() {
    if [ -n "$WM_PID" ]; then
        kill "$WM_PID" 2>/dev/null || true
        # fluxbox can deadlock in its own TERM handler (an Xlib call inside
        # one it interrupted): it is given two seconds, then killed.
        for _ in $(seq 1 40); do
            kill -0 "$WM_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$WM_PID" 2>/dev/null || true
        wait "$WM_PID" 2>/dev/null || true
        WM_PID=""
        # The next manager is waited for by this mark, which a manager
        # that was killed leaves behind.
        xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null || true
    fi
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
        kill -0 "$VIEWER_PID" 2>/dev/null || fail "viewer exited while waiting for '$name': $(cat "$WORK/viewer.log"); X server: $(kill -0 "$XVFB_PID" 2>&1 && echo alive); $(tail -5 "$WORK/xvfb.log")"
        sleep 0.05
    done
    fail "no window named '$name'"
}

# menu_shown: true while one of the viewer's drop-down menus is on the screen.
menu_shown() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DROPDOWN_MENU && return 0
    done
    return 1
}

# wait_menu open|closed WHAT: returns once a drop-down menu of the viewer is on
# the screen (open) or none is (closed): the keys sent before it have been
# handled, and the next ones go where the menu leaves the keyboard.
wait_menu() {
    for _ in $(seq 1 1200); do
        if menu_shown; then [ "$1" = open ] && return 0; else [ "$1" = closed ] && return 0; fi
        kill -0 "$VIEWER_PID" 2>/dev/null || fail "$2: viewer exited while waiting for its menu to be $1: $(cat "$WORK/viewer.log")"
        sleep 0.05
    done
    fail "$2: the menu was never $1"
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

# esc_exits WINDOW WHAT: Esc on the window, activated through the window
# manager where there is one, ends the viewer with status 0.
esc_exits() {
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
    xdotool key Escape
    wait_exit
    [ "$RC" = 0 ] || fail "$2: exit status $RC: $(cat "$WORK/viewer.log")"
}

window_size() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}'; }

# under_each_wm WM...: runs the script's run_checks once under each window
# manager named ("" for none), with MODE saying which.
under_each_wm() {
    local wm
    for wm in "$@"; do
        if [ -n "$wm" ]; then start_wm "$wm"; fi
        MODE="${wm:-without a window manager}"
        run_checks
        stop_wm
    done
}

# activate WINDOW: gives it the keyboard, through the window manager if any.
activate() {
    if [ -n "$WM_PID" ]; then
        xdotool windowactivate --sync "$1"
    else
        xdotool windowfocus --sync "$1"
    fi
}

# frame_of WINDOW: "left top width height" of the window with the frame the
# window manager put around it.
frame_of() {
    local left right top bottom
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
    : "${left:=0}" "${right:=0}" "${top:=0}" "${bottom:=0}"
    xwininfo -id "$1" | awk -v l="$left" -v r="$right" -v t="$top" -v b="$bottom" '
        /Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4}
        /Width:/ {w = $2} /Height:/ {h = $2}
        END {print x - l, y - t, w + l + r, h + t + b}'
}

# settled MEASURE WINDOW: what MEASURE prints for the window once it is the
# same twice in a row (after six seconds, whatever it is then).
settled() {
    local last="" now
    for _ in $(seq 1 60); do
        now="$("$1" "$2")"
        [ "$now" = "$last" ] && { echo "$now"; return 0; }
        last="$now"
        sleep 0.1
    done
    echo "$now"
}

# settled_frame WINDOW: the frame once it stops moving (a window manager
# places a window after it has been mapped).
settled_frame() { settled frame_of "$1"; }

# wait_gone NAME_REGEX: waits until no visible window has such a name.
wait_gone() {
    for _ in $(seq 1 100); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    return 1
}
