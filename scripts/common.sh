# Shared by scripts/run and scripts/test: install what a fresh Debian 12
# machine lacks, then configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VANTREL_BUILD:-$ROOT/build}"

RUN_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libjpeg62-turbo-dev fonts-dejavu-core)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xdotool x11-utils x11-xserver-utils x11-apps libgif-dev libstb-dev
               libjpeg-turbo-progs imagemagick python3-pil netpbm libbenchmark-dev clang-14
               libclang-rt-14-dev binutils fonts-dejavu-core openbox)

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
    cmake --build "$dir" -j "$(nproc)"
}
