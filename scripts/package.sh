#!/usr/bin/env bash
# Builds the Octave package archive: scripts/package.sh [OUTDIR]
# (default build/package). Prints the path of OUTDIR/starmrf-<version>.tar.gz.
# Install it in Octave with: pkg install starmrf-<version>.tar.gz
# (pkg builds the modules from the sources in the archive with mkoctfile).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/package}
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
name=starmrf-$version

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/$name
mkdir -p "$top/inst/mexhelp" "$top/src/core" "$top/src/support" "$top/src/modules"
cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/COPYING" "$root/package/post_install.m" "$top/"
cp "$root/package/Makefile" "$top/src/"
cp "$root/NEWS" "$top/"                  # news starmrf
cp "$root/CITATION.cff" "$top/inst/"
cp "$root"/core/*.h "$root"/core/*.cpp "$top/src/core/"
cp "$root"/support/*.h "$root"/support/*.cpp "$top/src/support/"
for dir in "$root"/modules/*/; do
  module=$(basename "$dir")
  compgen -G "$dir*.cpp" >/dev/null || continue
  mkdir -p "$top/src/modules/$module"
  find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -exec cp {} "$top/src/modules/$module/" \;
  cp "$root/toolbox/$module.m" "$top/inst/mexhelp/"
done
# The overview (help starmrf), the helpers and the examples; a module's help
# text (a module named starmrf_*) went to mexhelp above, beside its MEX file,
# not here where it would shadow it.
cp "$root"/toolbox/starmrf.m "$top/inst/"
for file in "$root"/toolbox/starmrf_*.m "$root"/examples/starmrf_*.m; do
  [ -d "$root/modules/$(basename "$file" .m)" ] || cp "$file" "$top/inst/"
done

mkdir -p "$out"
tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
