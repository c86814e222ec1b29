#!/usr/bin/env bash
# The autopkgtest tool itself on the package that package_test_deb built,
# with a Debian 12 chroot as the testbed: it installs the .deb and the
# tests' Depends there and runs debian/tests/control as Debian's CI would.
# The chroot (made by mmdebstrap, kept in build-cross/) gets /proc and /dev
# in a mount namespace of its own, so no mount outlives the test. Needs
# root; status 77 where that or a tool is missing.
source "$(dirname "$0")/lib.sh"
need autopkgtest autopkgtest
need mmdebstrap mmdebstrap
need unshare util-linux
[ "$(id -u)" = 0 ] || { echo "SKIP: a chroot testbed needs root" >&2; exit 77; }
unshare --mount --propagation private true 2>/dev/null ||
    { echo "SKIP: no mount namespace here (a container without CAP_SYS_ADMIN?)" >&2; exit 77; }
deb="$BUILD/package/vantrel_${VERSION}_$ARCH.deb"
[ -f "$deb" ] || fail "no $deb: package_test_deb builds it"

# The testbed: apt and dpkg-dev for autopkgtest, the tests' Depends and the
# package's own, so a run fetches little; apt's lists stay for what it adds.
source "$ROOT/scripts/chroot.sh"
CHROOT="$CHROOT_CACHE/autopkgtest-$ARCH"
deps="$(sed -n 's/^Depends: *//p' "$ROOT/debian/tests/control" | tr ',' '\n' | sed 's/^ *//; s/ .*//' |
    grep -vx vantrel | sort -u | paste -sd, -)"
deps="dpkg-dev,$deps,$(dpkg-deb -f "$deb" Depends | sed 's/ *([^)]*)//g; s/ //g')"
debian_chroot "$CHROOT" --variant=apt --skip=cleanup/apt/lists --include="$deps" ||
    { echo "SKIP: the testbed could not be made: $(tail -3 "$CHROOT.log")" >&2; exit 77; }
cp /etc/resolv.conf "$CHROOT/etc/resolv.conf"

export_tree "$WORK/src/vantrel"
rc=0
unshare --mount --propagation private sh -c '
    set -e
    for d in proc dev dev/pts; do mount --bind "/$d" "$1/$d"; done
    exec autopkgtest "$2" "$3" -- chroot "$1"' _ "$CHROOT" "$deb" "$WORK/src/vantrel" >"$WORK/autopkgtest.log" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "autopkgtest (status $rc): $(grep -E '^(autopkgtest|[a-z-]+ +(PASS|FAIL|SKIP|FLAKY))' "$WORK/autopkgtest.log")
$(tail -30 "$WORK/autopkgtest.log")"
for t in $(sed -n 's/^Tests: *//p' "$ROOT/debian/tests/control" | tr ',' ' '); do
    grep -qE "^$t +PASS" "$WORK/autopkgtest.log" || fail "autopkgtest did not pass $t: $(tail -20 "$WORK/autopkgtest.log")"
done
echo "autopkgtest in a chroot: ok"
