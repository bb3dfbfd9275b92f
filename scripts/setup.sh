#!/usr/bin/env bash
# Installs, by Debian package name and only what is missing:
#   scripts/setup.sh --demo   what the main job (scripts/demo.sh) needs: Octave
#                             and its development files, whose mkoctfile
#                             builds the modules with the compiler they bring;
#   scripts/setup.sh          that, and everything the tests need (the test
#                             command calls it this way), and the 32-bit
#                             builds' hosts unless STARMRF_SKIP_DELIVER=1.
set -euo pipefail

demo=0
case "${1:-}" in
  --demo) demo=1 ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--demo]" >&2; exit 2 ;;
esac

# The main job: octave-cli, and mkoctfile (liboctave-dev brings g++ with it).
packages=(octave liboctave-dev)
if [ "$demo" = 0 ]; then
  # The tests: the CMake build with the stand-in host and its gtest suites,
  # the benchmarks, make for pkg install of the package.
  packages+=(cmake make g++ libgtest-dev libbenchmark-dev)
  # Reliability checks: the fuzz targets (clang with libFuzzer) and memcheck.
  packages+=(clang-14 libclang-rt-14-dev valgrind)
  # The command-line program: .mat files (matio), UAI files, MPI ranks (Open
  # MPI) and the graph partitioners that split the nodes between them (METIS
  # in one process, PT-Scotch over the ranks).
  packages+=(libmatio-dev libmetis-dev openmpi-bin libopenmpi-dev libptscotch-dev)
  # Real photographs for the MAP tests and the photo demo.
  packages+=(python3-skimage)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The delivered 32-bit builds and their hosts (cross tools, wine, the i386
# chroot with Octave); STARMRF_SKIP_DELIVER=1 leaves them out.
if [ "$demo" = 0 ] && [ "${STARMRF_SKIP_DELIVER:-0}" != 1 ]; then
  "$(dirname "$0")/setup-deliver.sh"
fi
