# Sourced by scripts/package and the package tests: Debian 12 chroots made
# by mmdebstrap, kept in a cache folder between runs (VANTREL_CROSS_CACHE,
# default build-cross/, beside test-cross's sysroots).
CHROOT_CACHE="${VANTREL_CROSS_CACHE:-$ROOT/build-cross}"

# debian_chroot DIR MMDEBSTRAP-OPTION...: DIR holds a bookworm chroot made
# as root with those options; it is made again when it was made with others
# (a changed package list). The log of the last making is DIR.log.
debian_chroot() {
    local dir="$1"
    shift
    local key
    key="$(printf '%s\n' "$@")"
    [ -d "$dir" ] && [ "$(cat "$dir.options" 2>/dev/null)" = "$key" ] && return 0
    rm -rf --one-file-system "$dir" "$dir.options"
    mkdir -p "$(dirname "$dir")"
    mmdebstrap --quiet --mode=root "$@" bookworm "$dir" >"$dir.log" 2>&1 || {
        rm -rf --one-file-system "$dir"
        return 1
    }
    printf '%s\n' "$key" >"$dir.options"
}

# build_depends DIR: the Build-Depends of DIR/debian/control on one line, as
# apt-get satisfy takes them (versions and build profiles kept).
build_depends() {
    perl -MDpkg::Control::Info -e '
        my $src = Dpkg::Control::Info->new($ARGV[0])->get_source;
        print join(", ", grep { defined } map { $src->{$_} } qw(Build-Depends Build-Depends-Arch)), "\n";' \
        "$1/debian/control" | tr -s ' \n' '  ' | sed 's/ *$//'
}

# build_chroot DIR SOURCE: DIR holds what Debian's build machines start a
# build from: the Essential packages, apt and build-essential, and then the
# Build-Depends of SOURCE/debian/control with no profile (the tests on)
# and no Recommends.
build_chroot() {
    debian_chroot "$1" --variant=buildd \
        --chrooted-customize-hook="apt-get satisfy -y --no-install-recommends '$(build_depends "$2")'"
}
