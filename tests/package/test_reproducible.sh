#!/usr/bin/env bash
# Two package builds of the same source give byte-identical packages: one
# without its tests (nocheck), one that builds and runs them, in a folder of
# another name and depth, with another time zone, locale and umask.
source "$(dirname "$0")/lib.sh"
need dpkg-buildpackage dpkg-dev
need dh debhelper

build() {
    local tmp="$1" out="$2" options="$3"
    shift 3
    mkdir -p "$tmp"
    env TMPDIR="$tmp" VANTREL_JOBS="$JOBS" DEB_BUILD_OPTIONS="$options parallel=$JOBS" "$@" \
        bash "$ROOT/scripts/package" "$out" >"$out.log" 2>&1 || fail "scripts/package: $(tail -20 "$out.log")"
}
build "$WORK/a" "$WORK/out-a" nocheck
(umask 0002 && build "$WORK/second/build-folder/b" "$WORK/out-b" "" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8)
grep -q "tests passed" "$WORK/out-b/vantrel_${VERSION}_$ARCH.build" || fail "the second build ran no unit tests"

for name in "vantrel_${VERSION}_$ARCH.deb" "vantrel-dbgsym_${VERSION}_$ARCH.deb"; do
    a="$WORK/out-a/$name" b="$WORK/out-b/$name"
    [ -f "$a" ] && [ -f "$b" ] || fail "no $name: $(ls "$WORK/out-a" "$WORK/out-b")"
    cmp -s "$a" "$b" && continue
    # Say where they differ: the members, then the files inside.
    for d in a b; do
        mkdir -p "$WORK/x-$d"
        dpkg-deb -R "$WORK/out-$d/$name" "$WORK/x-$d/$name"
    done
    fail "$name differs between the two builds:
$(diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") || true)
$(diff -rq "$WORK/x-a/$name" "$WORK/x-b/$name" || true)"
done
echo "reproducible: ok"
