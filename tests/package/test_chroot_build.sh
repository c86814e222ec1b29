#!/usr/bin/env bash
# scripts/package --chroot: the package builds and passes its unit tests
# where only build-essential and the Build-Depends are installed, as an
# unprivileged user without network, as on Debian's build machines; so the
# Build-Depends are complete. Needs root; status 77 where that or a tool is
# missing, or where the chroot cannot be made (no Debian mirror).
source "$(dirname "$0")/lib.sh"
source "$ROOT/scripts/chroot.sh"
need mmdebstrap mmdebstrap
need unshare util-linux
[ "$(id -u)" = 0 ] || { echo "SKIP: a build chroot needs root" >&2; exit 77; }
unshare --mount --net --pid --fork --propagation private true 2>/dev/null ||
    { echo "SKIP: no mount, network and process namespaces here (a container without CAP_SYS_ADMIN?)" >&2; exit 77; }
build_chroot "$CHROOT_CACHE/build-$ARCH" "$ROOT" ||
    { echo "SKIP: the build chroot could not be made: $(tail -3 "$CHROOT_CACHE/build-$ARCH.log")" >&2; exit 77; }

(VANTREL_JOBS="$JOBS" bash "$ROOT/scripts/package" --chroot "$WORK/out" >"$WORK/package.log" 2>&1) ||
    fail "scripts/package --chroot: $(tail -30 "$WORK/package.log")"
[ "$(tail -1 "$WORK/package.log")" = "$WORK/out/vantrel_${VERSION}_$ARCH.deb" ] && [ -f "$WORK/out/vantrel_${VERSION}_$ARCH.deb" ] ||
    fail "no package: $(tail -3 "$WORK/package.log")"
log="$WORK/out/vantrel_${VERSION}_$ARCH.build"
grep -q "^100% tests passed" "$log" || fail "the chroot build ran no unit tests: $(tail -20 "$log")"
echo "chroot build: ok"
