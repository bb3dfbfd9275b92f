#!/usr/bin/env bash
# Installs what the build, the demo and the tests need, by Debian package name.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libbenchmark-dev octave liboctave-dev)
# Reliability checks: the fuzz targets (clang with libFuzzer) and memcheck.
packages+=(clang-14 libclang-rt-14-dev valgrind)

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
if [ "${STARMRF_SKIP_DELIVER:-0}" != 1 ]; then
  "$(dirname "$0")/setup-deliver.sh"
fi
