#!/usr/bin/env bash
# cpack -G DEB: the package's name, version, computed dependencies and files.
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

got="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)"
[ "$got" = "$(expected_files)" ] || fail "package files:
$(diff <(expected_files) <(echo "$got") || true)"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $2 != "root/root" {bad=1} END {exit bad}' || fail "files not owned by root"
echo "package: ok"
