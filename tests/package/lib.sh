# Shared by the package tests: the scripts' helpers (export_tree), the
# install tests' helpers, the host's architecture, and the skip status for a
# tool that is missing.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../install/lib.sh"
ARCH="$(dpkg --print-architecture)"
JOBS="${VANTREL_JOBS:-2}"

# need TOOL PACKAGE...: status 77 (ctest's skip) with a message naming the
# package when a tool is not installed.
need() {
    local tool="$1"
    shift
    command -v "$tool" >/dev/null && return 0
    echo "SKIP: $tool is not installed (apt-get install $*)" >&2
    exit 77
}
