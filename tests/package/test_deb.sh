#!/usr/bin/env bash
# scripts/package as a packager runs it, then the .deb as Debian checks it:
# name, version, computed dependencies, files, lintian and hardening-check.
# The package is kept in BUILD_DIR/package for package_test_autopkgtest.
source "$(dirname "$0")/lib.sh"
need dpkg-buildpackage dpkg-dev
need dh debhelper
need lintian lintian
need hardening-check devscripts

# One version number: the changelog carries the project's.
changelog="$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)"
[ "$changelog" = "$VERSION" ] || fail "debian/changelog is at $changelog, CMakeLists.txt at $VERSION"

# A relative OUT-DIR is the caller's, and the last line names the new .deb,
# not an older one.
OUT="$BUILD/package"
rm -rf "$OUT"
mkdir -p "$OUT"
touch -d @0 "$OUT/vantrel_0_$ARCH.deb"
(cd "$BUILD" && VANTREL_JOBS="$JOBS" bash "$ROOT/scripts/package" package >"$WORK/package.log" 2>&1) ||
    fail "scripts/package: $(tail -20 "$WORK/package.log")"
deb="$OUT/vantrel_${VERSION}_$ARCH.deb"
[ "$(tail -1 "$WORK/package.log")" = "$deb" ] || fail "scripts/package names $(tail -1 "$WORK/package.log"), want $deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$OUT")"
rm "$OUT/vantrel_0_$ARCH.deb"
grep -q "tests passed" "$OUT/vantrel_${VERSION}_$ARCH.build" || fail "the package build ran no unit tests"

[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$ARCH" ] || fail "package architecture $(dpkg-deb -f "$deb" Architecture)"
depends="$(dpkg-deb -f "$deb" Depends)"
# Computed from the binaries: each library they link, with a version bound.
for lib in libc6 libjpeg62-turbo libqt6core6 libqt6gui6 libqt6widgets6 libstdc++6; do
    re="$(printf '%s' "$lib" | sed 's/[+.]/\\&/g')"
    echo "$depends" | grep -qE "(^|, )$re \(>= [0-9]" || fail "Depends lacks $lib: $depends"
done
# Nothing the programs do not link (test and build tools stay out).
for lib in libgtest libbenchmark libgif libqt6test6; do
    ! echo "$depends" | grep -q "$lib" || fail "Depends has $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = qt6-wayland ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends), want qt6-wayland"

# Each dependency is one this Debian release has: the installed version of
# every package named satisfies its bound.
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    read -r name op bound <<<"$(echo "$clause" | tr -d '()')"
    have="$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null)" || fail "Depends names $name, which is not installed here"
    [ -z "$op" ] || dpkg --compare-versions "$have" "$op" "$bound" || fail "Depends $clause, but Debian has $name $have"
done

# The same files as cmake --install, manual pages compressed as Debian keeps
# them (gzip -9n: no name or time stamp), plus the licence and changelog.
want="$({
    expected_files | sed 's|^share/man/man1/.*|&.gz|'
    echo share/doc/vantrel/changelog.gz
    echo share/doc/vantrel/copyright
} | LC_ALL=C sort)"
got="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)"
[ "$got" = "$want" ] || fail "package files:
$(diff <(echo "$want") <(echo "$got") || true)"
dpkg-deb -x "$deb" "$WORK/root"
for page in vantrel vantrel-info; do
    gz="$WORK/root/usr/share/man/man1/$page.1.gz"
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ] || fail "$page.1.gz keeps a name or time stamp"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man warnings for the packaged $page: $warnings"
done
licence_text() { sed -n '/Permission is hereby granted/,$p' | sed 's/^ *//; s/^\.$//' | tr -s ' \n' '  '; }
# The stand-alone Expat paragraph comes last: the notice in the header is
# wayland-protocols'.
expat="$(tac "$WORK/root/usr/share/doc/vantrel/copyright" | sed '/^License: Expat$/q' | tac)"
[ "$(licence_text <"$ROOT/LICENSE")" = "$(licence_text <<<"$expat")" ] ||
    fail "debian/copyright's Expat text is not LICENSE's"
# One date for the release: the changelog's, in both manual pages and the
# AppStream record.
released="$(date -u -d "$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Date)" +%F)"
for page in vantrel vantrel-info; do
    th="$(zcat "$WORK/root/usr/share/man/man1/$page.1.gz" | sed -n '1s/^\.TH [^ ]* 1 "\([^"]*\)".*/\1/p')"
    [ "$th" = "$released" ] || fail "$page(1) is dated '$th', the changelog $released"
done
appstream="$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' "$WORK/root/usr/share/metainfo/$APP_ID.metainfo.xml")"
[ "$appstream" = "$released" ] || fail "the AppStream release is dated '$appstream', the changelog $released"
# The C code wayland-scanner generates gets the C++ code's hardening.
# A compile line not found gives no flags, and the check below says so.
hardening_flags() {
    { grep -E -- "$1" "$OUT/vantrel_${VERSION}_$ARCH.build" || true; } | head -1 | tr ' ' '\n' |
        { grep -E '^-(f|m|O|D_FORTIFY)' || true; } | LC_ALL=C sort
}
c="$(hardening_flags ' -c [^ ]*/xdg-shell-protocol\.c$')"
cxx="$(hardening_flags ' -c [^ ]*/framework/platform/wayland_area\.cpp$')"
[ -n "$c" ] && [ -n "$cxx" ] || fail "the build log has no compile line of xdg-shell-protocol.c or wayland_area.cpp"
[ "$c" = "$cxx" ] || fail "xdg-shell-protocol.c is built with other flags than the C++ code:
$(diff <(echo "$cxx") <(echo "$c") || true)"
# Stripping keeps the viewer's version record: the packaged section is the built one.
objcopy -O binary --only-section=.vantrel_version "$BUILD/vantrel" "$WORK/built.ver"
objcopy -O binary --only-section=.vantrel_version "$WORK/root/usr/bin/vantrel" "$WORK/packed.ver"
[ -s "$WORK/built.ver" ] && cmp -s "$WORK/built.ver" "$WORK/packed.ver" || fail "the packaged viewer lost its version record"
[ "$("$WORK/root/usr/bin/vantrel-info" --version)" = "vantrel-info $VERSION" ] || fail "packaged vantrel-info --version"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $2 != "root/root" {bad=1} END {exit bad}' || fail "files not owned by root"

# The distribution's hardening on both programs. Control-flow marking is
# not asked for: Debian 12's C start-up files (crt1.o, crti.o) carry none,
# so no program linked there has it.
hardening-check --nocfprotection "$WORK/root/usr/bin/vantrel" "$WORK/root/usr/bin/vantrel-info" >"$WORK/hardening.log" 2>&1 ||
    fail "hardening-check: $(cat "$WORK/hardening.log")"

# lintian on the binary upload and on the source package: no tag of any
# level, except those overridden in debian/ with their reason.
lint() {
    local rc=0
    lintian -EviIL +pedantic --fail-on none --tag-display-limit 0 "$1" >"$WORK/lintian.log" 2>&1 || rc=$?
    [ "$rc" = 0 ] || fail "lintian $(basename "$1") could not check (status $rc): $(cat "$WORK/lintian.log")"
    if grep -E '^[EWIPX]: ' "$WORK/lintian.log" >"$WORK/tags"; then
        fail "lintian $(basename "$1"):
$(cat "$WORK/tags")"
    fi
}
lint "$OUT/vantrel_${VERSION}_${ARCH}.changes"
export_tree "$WORK/src/vantrel"
(cd "$WORK/src" && dpkg-source -b vantrel >"$WORK/source.log" 2>&1) || fail "dpkg-source: $(cat "$WORK/source.log")"
lint "$WORK/src/vantrel_$VERSION.dsc"

# noopt: the build is configured without optimisation, the shrink included.
(cd "$WORK/src/vantrel" && DEB_BUILD_OPTIONS="noopt nocheck" debian/rules override_dh_auto_configure >"$WORK/noopt.log" 2>&1) ||
    fail "configure with noopt: $(cat "$WORK/noopt.log")"
ninja_file="$WORK/src/vantrel/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/build.ninja"
grep -q -- '-O0' "$ninja_file" || fail "noopt: no -O0 in the build"
! grep -qE -- '-O[23s]( |$)' "$ninja_file" || fail "noopt: optimised objects: $(grep -E -- '-O[23s]( |$)' "$ninja_file" | head -3)"

echo "package: ok"
