# Shared by the install and package tests: what an installed tree holds,
# relative to its prefix, and the project's one version number.
set -euo pipefail

BUILD="${1:?usage: test_x.sh BUILD_DIR}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

APP_ID=example.vantrel.ImageViewer
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
[ -n "$VERSION" ] || fail "no project version in $BUILD/CMakeCache.txt"
ICON_SIZES="16 32 48 64 128 256"

expected_files() {
    {
        echo bin/vantrel
        echo bin/vantrel-info
        echo "share/applications/$APP_ID.desktop"
        for s in $ICON_SIZES; do echo "share/icons/hicolor/${s}x$s/apps/$APP_ID.png"; done
        echo "share/icons/hicolor/scalable/apps/$APP_ID.svg"
        echo share/man/man1/vantrel.1
        echo share/man/man1/vantrel-info.1
        echo "share/metainfo/$APP_ID.metainfo.xml"
    } | LC_ALL=C sort
}
