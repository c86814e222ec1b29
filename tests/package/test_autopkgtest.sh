#!/usr/bin/env bash
# The autopkgtests: each command of debian/tests/control run from a copy of
# the source against the programs of the .deb that package_test_deb built,
# unpacked into a scratch root, so that they run wherever the suite runs
# (test_autopkgtest_chroot runs the tool itself, as root). The viewer's session gets its screen from
# the e2e helpers, which pick a display no other test uses.
source "$(dirname "$0")/lib.sh"
deb="$BUILD/package/vantrel_${VERSION}_$ARCH.deb"
[ -f "$deb" ] || fail "no $deb: package_test_deb builds it"
dpkg-deb -x "$deb" "$WORK/root"
export_tree "$WORK/src/vantrel"

control="$ROOT/debian/tests/control"
tests="$(sed -n 's/^Tests: *//p' "$control" | tr ',' ' ')"
[ -n "$tests" ] || fail "debian/tests/control names no test"
for dep in $(sed -n 's/^Depends: *//p' "$control" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u); do
    [ "$dep" = vantrel ] || dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" ||
        fail "the autopkgtests need $dep (apt-get install $dep)"
done
for t in $tests; do
    mkdir -p "$WORK/at-$t"
    if [ "$t" = viewer ]; then
        run=(bash -c 'source "$1/tests/e2e/lib.sh" "$2"; start_x 24; sh debian/tests/viewer-session "$3"' _
            "$ROOT" "$BUILD" "$WORK/at-$t")
    else
        run=("$WORK/src/vantrel/debian/tests/$t")
    fi
    (cd "$WORK/src/vantrel" && PATH="$WORK/root/usr/bin:$PATH" AUTOPKGTEST_TMP="$WORK/at-$t" "${run[@]}") \
        >"$WORK/at-$t.log" 2>&1 || fail "autopkgtest $t: $(cat "$WORK/at-$t.log")"
    echo "autopkgtest $t: ok"
done
