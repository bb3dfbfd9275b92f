# Where the cached hosts of the delivered builds live; sourced by
# setup-deliver.sh, which makes them, and deliver.sh, which uses them.
# STARMRF_CACHE moves the cache (default /var/cache/starmrf, outside the work tree).
. /etc/os-release
cache=${STARMRF_CACHE:-/var/cache/starmrf}
suite=${STARMRF_CHROOT_SUITE:-$VERSION_CODENAME}
chroot_dir=$cache/octave-i386-$suite
wine_prefix=$cache/wine32
# Raised whenever what the cached hosts hold changes: an older one is made anew.
stamp=.starmrf-ready-1
