#!/usr/bin/env bash
# The viewer and the session bus. Where none is reachable it starts none:
# with dbus-x11 installed the toolkit would autolaunch one, which writes under
# the home folder and outlives the viewer. Where one is, found by its address
# or by the user's socket in the runtime folder, the viewer uses it, and
# accessibility works over it.
source "$(dirname "$0")/lib.sh"

# Without dbus-x11 nothing could be autolaunched, but the rest still holds.
command -v dbus-launch >/dev/null || echo "note: dbus-x11 is not installed; nothing here could autolaunch a bus"
command -v dbus-run-session >/dev/null || fail "dbus-run-session is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"

# Only the viewer and what it starts get this home: a process that still has
# it once the viewer has ended was left behind by the viewer.
VIEWER_HOME="$WORK/home"
mkdir -p "$VIEWER_HOME"
unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
SESSION_PID=""
SESSION_HOLDER=""
DAEMON_PID=""

# with_home HOME: the processes whose environment names that home.
with_home() {
    local environ
    for environ in /proc/[0-9]*/environ; do
        grep -qzxF "HOME=$1" "$environ" 2>/dev/null && echo "${environ//[^0-9]/}"
    done
    return 0
}

stop_with_home() {
    local pid
    for pid in $(with_home "$1"); do kill "$pid" 2>/dev/null || true; done
}

# The buses this script started stop with it, and what the viewer left.
stop_buses() {
    if [ -n "$SESSION_PID" ]; then
        kill "$SESSION_HOLDER" 2>/dev/null || true
        wait "$SESSION_PID" 2>/dev/null || true
        SESSION_PID=""
    fi
    if [ -n "$DAEMON_PID" ]; then
        kill "$DAEMON_PID" 2>/dev/null || true
        wait "$DAEMON_PID" 2>/dev/null || true
        DAEMON_PID=""
    fi
    stop_with_home "$WORK/session"
    stop_with_home "$VIEWER_HOME"
}
trap 'stop_buses; cleanup' EXIT

# viewer_on_bus ADDRESS: true once the bus there has a connection of the viewer.
viewer_on_bus() {
    local name pid
    for name in $(dbus-send --bus="$1" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | grep -o ':[0-9.]*'); do
        pid="$(dbus-send --bus="$1" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '{print $NF}')"
        [ "$pid" = "$VIEWER_PID" ] && return 0
    done
    return 1
}

# wait_on_bus ADDRESS WHAT: the viewer connects to the bus there.
wait_on_bus() {
    for _ in $(seq 1 200); do
        viewer_on_bus "$1" && return 0
        kill -0 "$VIEWER_PID" 2>/dev/null || fail "$2: viewer exited: $(cat "$WORK/viewer.log")"
        sleep 0.05
    done
    fail "$2: the viewer never connected to the session bus"
}

# run_viewer WHAT CHECK VAR=VALUE...: the viewer with that environment (and
# its own home) shows its window, CHECK runs, Esc ends it. It printed
# nothing, wrote nothing, and nothing it started is still running.
run_viewer() {
    local what="$1" check="$2" written left
    shift 2
    touch "$WORK/before"
    env HOME="$VIEWER_HOME" "$@" "$VIEWER" >"$WORK/viewer.log" 2>&1 &
    VIEWER_PID=$!
    local win
    win="$(wait_window "Vantrel Image Viewer")"
    "$check" "$what"
    esc_exits "$win" "$what"
    [ ! -s "$WORK/viewer.log" ] || fail "$what: the viewer printed: $(cat "$WORK/viewer.log")"
    written="$(find "$VIEWER_HOME" -newer "$WORK/before" -type f)"
    left="$(for pid in $(with_home "$VIEWER_HOME"); do tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null; echo; done)"
    stop_with_home "$VIEWER_HOME"
    [ -z "$written$left" ] ||
        fail "$what:${written:+ files were written: $written;}${left:+ still running after the viewer ended: $left}"
}

nothing() { :; }
on_session_bus() { wait_on_bus "$BUS" "$1"; }

# The viewer's accessible application is listed by the registry that screen
# readers ask, over the accessibility bus found through the session bus.
registered() {
    on_session_bus "$1"
    DBUS_SESSION_BUS_ADDRESS="$BUS" HOME="$WORK/session" /usr/bin/python3 - "$VIEWER_PID" <<'EOF' ||
import sys, time
import pyatspi
pid = int(sys.argv[1])
desktop = pyatspi.Registry.getDesktop(0)
for _ in range(200):
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
EOF
        fail "$1: the viewer's application never reached the accessibility registry"
}

start_x 24
mkdir -m 700 "$WORK/run" "$WORK/session" "$WORK/session-run"

# No bus: neither an address nor a socket in the runtime folder; an empty
# address is no address.
run_viewer "no session bus" nothing XDG_RUNTIME_DIR="$WORK/run"
run_viewer "an empty bus address" nothing XDG_RUNTIME_DIR="$WORK/run" DBUS_SESSION_BUS_ADDRESS=

# The user's bus, known only by its socket in the runtime folder (as a
# systemd user session has it).
HOME="$WORK/session" dbus-daemon --session --nofork --address="unix:path=$WORK/session-run/bus" \
    >"$WORK/daemon.log" 2>&1 &
DAEMON_PID=$!
for _ in $(seq 1 200); do
    [ -S "$WORK/session-run/bus" ] && break
    kill -0 "$DAEMON_PID" 2>/dev/null || fail "dbus-daemon exited: $(cat "$WORK/daemon.log")"
    sleep 0.05
done
BUS="unix:path=$WORK/session-run/bus"
run_viewer "the user's bus socket" on_session_bus XDG_RUNTIME_DIR="$WORK/session-run"
dbus-send --bus="$BUS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId \
    >/dev/null || fail "the user's bus socket: the bus no longer answers"
stop_buses

# A private session from dbus-run-session, known by its address, with the
# accessibility bus already up as on a desktop.
HOME="$WORK/session" XDG_RUNTIME_DIR="$WORK/session-run" dbus-run-session -- sh -c \
    'echo $$ >"$1.pid" && printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$1.part" && mv "$1.part" "$1" && exec sleep infinity' \
    sh "$WORK/address" >"$WORK/session.log" 2>&1 &
SESSION_PID=$!
for _ in $(seq 1 200); do
    [ -s "$WORK/address" ] && break
    kill -0 "$SESSION_PID" 2>/dev/null || fail "dbus-run-session exited: $(cat "$WORK/session.log")"
    sleep 0.05
done
SESSION_HOLDER="$(cat "$WORK/address.pid")"
BUS="$(cat "$WORK/address")"
DBUS_SESSION_BUS_ADDRESS="$BUS" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null || fail "the accessibility bus did not start: $(cat "$WORK/session.log")"
run_viewer "a private session bus" registered XDG_RUNTIME_DIR="$WORK/run" DBUS_SESSION_BUS_ADDRESS="$BUS" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-send --bus="$BUS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId \
    >/dev/null || fail "a private session bus: the bus no longer answers"
stop_buses
echo "e2e session bus: ok"
