# Shared by scripts/run and scripts/test: install what a fresh Debian 12
# machine lacks, then configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VANTREL_BUILD:-$ROOT/build}"
JOBS="${VANTREL_JOBS:-$(nproc)}"

RUN_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-wayland libwayland-dev wayland-protocols libjpeg62-turbo-dev
              libfontconfig-dev fonts-dejavu-core)
# scripts/package: the rest of what it needs is debian/control's Build-Depends.
PACKAGE_PACKAGES=(dpkg-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xdotool x11-utils x11-xserver-utils x11-apps libgif-dev libstb-dev
               libjpeg-turbo-progs imagemagick python3-pil netpbm libbenchmark-dev clang-14
               libclang-rt-14-dev binutils fonts-dejavu-core openbox
               dpkg-dev file desktop-file-utils appstream man-db libglib2.0-bin xdg-utils shared-mime-info
               weston clang-format-14
               icewm fluxbox libx11-dev
               debhelper lintian devscripts xauth mmdebstrap qemu-user-static g++-s390x-linux-gnu g++-i686-linux-gnu)
FORMAT_PACKAGES=(clang-format-14)
# scripts/bench-app: the peers it runs beside the viewer.
BENCH_PACKAGES=(feh nsxiv gpicview)

ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
}

build_tree() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# build_targets DIR TARGET...: only those targets. A tree configured before
# keeps its options and generator (the build reconfigures it when a
# CMakeLists changed); a new one is configured without the test suite.
build_targets() {
    local dir="$1"; shift
    [ -f "$dir/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$dir" -G Ninja -DVANTREL_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$JOBS" --target "$@"
}

# The tree's C++ files, tracked or new, NUL-separated; build trees and other
# ignored files are left out.
cpp_sources() {
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
            while IFS= read -r -d '' f; do
                if [ -f "$ROOT/$f" ]; then printf '%s\0' "$ROOT/$f"; fi
            done
    else
        find "$ROOT" -path "$ROOT/build*" -prune -o -path "$ROOT/.git" -prune -o \
            -type f \( -name '*.cpp' -o -name '*.h' \) -print0
    fi
}

# export_tree DIR: the source as a package build sees it (tracked and new
# files, no build trees or other ignored files) copied into DIR.
export_tree() {
    local dest="$1"
    mkdir -p "$dest"
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files -z --cached --others --exclude-standard |
            (cd "$ROOT" && while IFS= read -r -d '' f; do
                if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
            done) | tar -C "$ROOT" --null --no-recursion -T - -cf - | tar -C "$dest" -xf -
    else
        (cd "$ROOT" && find . -path './build*' -prune -o -path ./.git -prune -o -path './obj-*' -prune -o \
            \( -type f -o -type l \) -print0) | tar -C "$ROOT" --null --no-recursion -T - -cf - | tar -C "$dest" -xf -
    fi
}

# ensure_build_deps DIR: installs what debian/control in DIR asks to build.
ensure_build_deps() {
    (cd "$1" && dpkg-checkbuilddeps >/dev/null 2>&1) && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing build dependencies. Install them with:" >&2
        echo "  sudo apt-get build-dep $ROOT" >&2
        exit 1
    fi
    echo "Installing the build dependencies"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get build-dep -y -qq "$1" >/dev/null
}

# Fails, naming each file, when a C++ file differs from what clang-format-14
# makes of it with the tree's .clang-format.
check_format() {
    local bad=()
    while IFS= read -r -d '' f; do
        clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("${f#"$ROOT"/}")
    done < <(cpp_sources)
    [ ${#bad[@]} -eq 0 ] && return 0
    echo "Not formatted (scripts/format fixes them; clang-format-14 --dry-run FILE shows how):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    return 1
}
