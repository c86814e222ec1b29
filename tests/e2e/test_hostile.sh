#!/usr/bin/env bash
# Small files that claim huge pictures, a pipe and a device: the viewer shows
# a window or an error box for each, and Esc still ends it, with and without
# a window manager.
source "$(dirname "$0")/lib.sh"
HOSTILE="$(cd "$(dirname "$0")/../hostile" && pwd)"
INFO="$BUILD/vantrel-info"

now_ms() { date +%s%3N; }

# Ids of the viewer's visible top-level windows.
viewer_windows() { xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null || true; }

# wait_for_windows N: until the viewer shows at least N visible windows.
wait_for_windows() {
    for _ in $(seq 1 400); do
        [ "$(viewer_windows | wc -l)" -ge "$1" ] && return 0
        kill -0 "$VIEWER_PID" 2>/dev/null || fail "viewer exited before showing $1 window(s): $(cat "$WORK/viewer.log")"
        sleep 0.05
    done
    fail "the viewer showed $(viewer_windows | wc -l) window(s), want $1"
}

# escape_until_exit SECONDS: Esc to the window in front (a box first) until
# the program ends; SECONDS is a ceiling that only catches a hang.
escape_until_exit() {
    local limit_ms=$(($1 * 1000)) start id
    start="$(now_ms)"
    while kill -0 "$VIEWER_PID" 2>/dev/null; do
        [ $(($(now_ms) - start)) -le "$limit_ms" ] || fail "still running $1 s after the first Esc"
        id="$(viewer_windows | tail -1)"
        if [ -n "$id" ]; then
            if [ -n "$WM_PID" ]; then
                xdotool windowactivate --sync "$id" key Escape 2>/dev/null || true
            else
                xdotool windowfocus --sync "$id" key Escape 2>/dev/null || true
            fi
        fi
        sleep 0.1
    done
    wait_exit
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$WORK/viewer.log")"
}

# A header alone claiming a Targa picture of exactly the pixel limit: it is
# admitted, and its window, far larger than the screen, must answer too.
printf '\0\0\2\0\0\0\0\0\0\0\0\0\0\100\0\100\30\40' >"$WORK/at-limit-16384x16384.tga"

# Every file: a picture window for those within the limits (the 0x1 GIF's
# window is at least one pixel wide), else an error box over the main
# window; none of them zero-sized.
every_file() {
    local f name id size
    for f in "$HOSTILE"/* "$WORK/at-limit-16384x16384.tga"; do
        name="$(basename "$f")"
        start_viewer "$f"
        case "$name" in
        jpeg-258B-* | gif-0x1.gif | at-limit-*) id="$(wait_window "$name - Vantrel Image Viewer - Version 2.0.4.11")" ;;
        *) wait_for_windows 2; id="$(viewer_windows | tail -1)" ;;
        esac
        size="$(window_size "$id")"
        [ "${size%x*}" -gt 0 ] && [ "${size#*x}" -gt 0 ] || fail "$name ($1): window of $size"
        escape_until_exit 10 || fail "$name ($1)"
    done
}

# A 16-bit screen: the colour adaptation runs on every picture admitted.
start_x 16
every_file "no window manager"
start_wm
every_file "openbox"

# A pipe and a device are refused before any read, at once.
mkfifo "$WORK/x.gif"
ln -s /dev/zero "$WORK/x.jpg"
printf 'GIF89a' >"$WORK/real.gif"
ln -s "$WORK/real.gif" "$WORK/link.gif"
for f in x.gif x.jpg; do
    rc=0
    out="$(timeout 5 "$INFO" "$WORK/$f" 2>&1 >/dev/null)" || rc=$?
    [ "$rc" = 1 ] || fail "vantrel-info $f: exit $rc: $out"
    case "$f" in
    x.gif) want="pipe (FIFO), not a regular file" ;;
    *) want="character device, not a regular file" ;;
    esac
    printf '%s' "$out" | grep -q "EFOpenError: Cannot open file \"$WORK/$f\". It is a $want" ||
        fail "vantrel-info $f: $out"
    start_viewer "$WORK/$f"
    wait_for_windows 2
    escape_until_exit 10
done
# Too few files to run the toolkit: one line and status 1 instead of black
# windows that never end; a low soft limit under a higher hard one is raised.
rc=0
out="$(timeout 10 prlimit --nofile=8 "$VIEWER" "$HOSTILE/gif-0x1.gif" 2>&1)" || rc=$?
[ "$rc" = 1 ] || fail "8 files: exit $rc: $out"
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "8 files: more than one line: $out"
printf '%s' "$out" | grep -q '^vantrel: only 8 files may be open at once (ulimit -n); at least 64 are needed$' ||
    fail "8 files: $out"
prlimit --nofile=8:4096 "$VIEWER" "$HOSTILE/gif-65535x65535.gif" >"$WORK/viewer.log" 2>&1 &
VIEWER_PID=$!
wait_for_windows 2
escape_until_exit 10

# Esc while a long file of each format is being read: the read serves the
# queue, and the program ends without waiting for the rest, saying nothing.
printf '\0\0\2\0\0\0\0\0\0\0\0\0\0\100\0\100\30\40' >"$WORK/long.tga"
truncate -s 805306386 "$WORK/long.tga"
printf 'BM\066\0\0\060\0\0\0\0\066\0\0\0\050\0\0\0\0\100\0\0\0\100\0\0\1\0\030\0\0\0\0\0\0\0\0\060\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$WORK/long.bmp"
truncate -s 805306422 "$WORK/long.bmp"
printf '\377\330' >"$WORK/long.jpg"
truncate -s 536870912 "$WORK/long.jpg"
{
    printf 'GIF89a\4\0\2\0\200\0\0\0\0\0\377\377\377'
    head -c 268435456 /dev/zero | tr '\0' '\1'
    printf '\054\0\0\0\0\4\0\2\0\0\2\2\204\121\0\073'
} >"$WORK/long.gif"
for f in long.tga long.bmp long.jpg long.gif; do
    start_viewer "$WORK/$f"
    wait_for_windows 1
    escape_until_exit 10
    grep -v "^QStandardPaths: " "$WORK/viewer.log" | grep -q . && fail "$f: $(cat "$WORK/viewer.log")"
    rm -f "$WORK/$f"
done

# A symbolic link to a regular file still opens.
out="$("$INFO" "$WORK/link.gif")" || fail "link to a regular file: $out"

echo "e2e hostile: ok"
