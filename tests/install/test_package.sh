#!/usr/bin/env bash
# cpack -G DEB and scripts/package: the package's name, version, computed
# dependencies and files.
source "$(dirname "$0")/lib.sh"

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 || fail "cpack: $(cat "$WORK/cpack.log")"
deb="$WORK/vantrel_${VERSION}_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$WORK")"

[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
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

# The same files as cmake --install, but manual pages compressed as Debian
# keeps them: gzip -9n, with no name or time stamp in the header.
want="$(expected_files | sed 's|^share/man/man1/.*|&.gz|' | LC_ALL=C sort)"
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
# Stripping keeps the viewer's version record: the packaged section is the built one.
objcopy -O binary --only-section=.vantrel_version "$BUILD/vantrel" "$WORK/built.ver"
objcopy -O binary --only-section=.vantrel_version "$WORK/root/usr/bin/vantrel" "$WORK/packed.ver"
[ -s "$WORK/built.ver" ] && cmp -s "$WORK/built.ver" "$WORK/packed.ver" || fail "the packaged viewer lost its version record"
[ "$("$WORK/root/usr/bin/vantrel-info" --version)" = "vantrel-info $VERSION" ] || fail "packaged vantrel-info --version"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $2 != "root/root" {bad=1} END {exit bad}' || fail "files not owned by root"

# scripts/package, as the README gives it: builds what it installs in the
# tree given, packs it, and names the package on its last line.
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
VANTREL_BUILD="$BUILD" VANTREL_JOBS=2 bash "$ROOT/scripts/package" "$WORK/out" >"$WORK/package.log" 2>&1 ||
    fail "scripts/package: $(tail -5 "$WORK/package.log")"
made="$WORK/out/vantrel_${VERSION}_amd64.deb"
[ "$(tail -1 "$WORK/package.log")" = "$made" ] || fail "scripts/package names $(tail -1 "$WORK/package.log"), want $made"
[ "$(dpkg-deb -c "$made" | awk '{print $6}' | LC_ALL=C sort)" = "$(dpkg-deb -c "$deb" | awk '{print $6}' | LC_ALL=C sort)" ] ||
    fail "scripts/package packed other files than cpack"
echo "scripts/package: ok"
