#!/usr/bin/env bash
# Installs what the delivered 32-bit builds and their host runs need, all by
# Debian package name, and prepares the two cached hosts:
#   - the cross tools: gcc/g++ multilib (-m32) and the i686 mingw-w64 toolchain;
#   - wine with its 32-bit half (wine32:i386) and a 32-bit wine prefix;
#   - a Debian i386 chroot with the 32-bit Octave, made once by debootstrap.
# The prefix and the chroot live outside the work tree, under $STARMRF_CACHE
# (default /var/cache/starmrf), and are reused while their stamp is present; a
# half-made one (no stamp) is removed and made again.  Any failure (a package
# that cannot be had, a chroot that does not come up) ends this script with a
# non-zero status, so the test command fails loudly.
set -euo pipefail

. "$(dirname "$0")/deliver-env.sh"
# The chroot comes from the same archive as the machine's own packages.
mirror=${STARMRF_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/\?$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 ~ /^http/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

say() { echo "setup-deliver: $*"; }
die() { echo "setup-deliver: FAILED: $*" >&2; exit 1; }

mkdir -p "$cache" 2>/dev/null || $sudo mkdir -p "$cache"
# One set-up at a time on a machine.
lock=$cache/.lock
( : >> "$lock" ) 2>/dev/null || lock=/tmp/starmrf-setup.lock
exec 9>>"$lock"
flock 9

# 1. Packages of this machine.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture"
  $sudo dpkg --add-architecture i386
fi
packages=(gcc-multilib g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686 binutils
          wine wine32:i386 debootstrap)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  $sudo apt-get update -qq || die "apt-get update"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "cannot install ${missing[*]}"
fi
for tool in i686-w64-mingw32-g++ i686-w64-mingw32-dlltool i686-w64-mingw32-objdump wine debootstrap readelf; do
  command -v "$tool" >/dev/null || die "$tool not found after installing"
done
echo 'int main(void){return 0;}' > "$cache/m32probe.c"
gcc -m32 "$cache/m32probe.c" -o "$cache/m32probe" && "$cache/m32probe" \
  || die "32-bit x86 programs cannot be built or run on this machine"
rm -f "$cache/m32probe" "$cache/m32probe.c"

# 2. The 32-bit wine prefix.
if [ ! -f "$wine_prefix/$stamp" ]; then
  say "making the wine prefix $wine_prefix"
  rm -rf "$wine_prefix"
  # No Mono or Gecko: the test host is a console program.
  WINEPREFIX=$wine_prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot --init >/dev/null 2>&1 || die "wineboot could not make the prefix"
  WINEPREFIX=$wine_prefix WINEDEBUG=-all wineserver -w || true
  [ -f "$wine_prefix/system.reg" ] || die "the wine prefix has no registry"
  touch "$wine_prefix/$stamp"
fi

# 3. The Debian i386 chroot with Octave.
chroot_mounts_off() {
  for m in proc dev/pts dev; do
    mountpoint -q "$chroot_dir/$m" 2>/dev/null && $sudo umount -l "$chroot_dir/$m" || true
  done
}
if [ ! -f "$chroot_dir/$stamp" ]; then
  say "making the i386 chroot $chroot_dir from $mirror ($suite)"
  chroot_mounts_off
  $sudo rm -rf "$chroot_dir"
  $sudo debootstrap --arch=i386 --variant=minbase "$suite" "$chroot_dir" "$mirror" \
    > "$cache/debootstrap.log" 2>&1 || { tail -20 "$cache/debootstrap.log" >&2; die "debootstrap"; }
  $sudo mount -t proc proc "$chroot_dir/proc"
  trap chroot_mounts_off EXIT
  $sudo chroot "$chroot_dir" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends octave' \
    > "$cache/chroot-octave.log" 2>&1 || { tail -20 "$cache/chroot-octave.log" >&2; die "octave in the chroot"; }
  $sudo chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root \
    octave-cli --no-window-system --quiet --no-init-file --eval '[~, maxsize] = computer(); assert(maxsize < 2^32)' \
    || die "the chroot's Octave does not run as a 32-bit host"
  $sudo chroot "$chroot_dir" apt-get clean
  chroot_mounts_off
  trap - EXIT
  $sudo touch "$chroot_dir/$stamp"
fi
say "ready (chroot $chroot_dir, wine prefix $wine_prefix)"
