#!/usr/bin/env bash
# The delivered builds and their proof in real hosts:
#   1. build the 32-bit Linux tree (build-linux32: mexglx/<Name>.mexglx) and the
#      32-bit Windows tree (build-win32: dll/<Name>.dll);
#   2. check every delivered file and the 32-bit host libraries with readelf/objdump;
#   3. run every module's worked examples in the 32-bit stand-in host, in the
#      32-bit Octave of the cached i386 chroot, and (Windows) in our Windows test
#      host under wine.
# Modules come from deliver/deliverables.cmake; one not yet in the tree is
# skipped with a notice.  Closes with "deliverables: N passed, N failed, N skipped"
# and exits non-zero when anything failed.  Needs scripts/setup-deliver.sh first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deliver-env.sh"
linux=$root/build-linux32
win=$root/build-win32
jobs=$(nproc)
limit=300  # seconds for one host run: a hung host fails its step, not the whole job
# Leaf counts of the stars whose hub beliefs every host run compares with their
# closed forms (comma-separated).
star_leaves=${STARMRF_STAR_LEAVES:-30,2000,20000}
[[ $star_leaves =~ ^[0-9]+(,[0-9]+)*$ ]] || { echo "deliver: STARMRF_STAR_LEAVES must be counts like 30,2000" >&2; exit 2; }

[ -f "$chroot_dir/$stamp" ] || { echo "deliver: no i386 chroot at $chroot_dir (run scripts/setup-deliver.sh)" >&2; exit 1; }
[ -f "$wine_prefix/$stamp" ] || { echo "deliver: no wine prefix at $wine_prefix (run scripts/setup-deliver.sh)" >&2; exit 1; }

echo "== deliver: building the 32-bit Linux and Windows trees"
cmake --fresh -S "$root/deliver" -B "$linux" -DCMAKE_TOOLCHAIN_FILE="$root/deliver/toolchain-linux32.cmake" >/dev/null
cmake --build "$linux" -j "$jobs"
cmake --fresh -S "$root/deliver" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/deliver/toolchain-mingw32.cmake" >/dev/null
cmake --build "$win" -j "$jobs"

passed=0 failed=0 skipped=0
failures=()
# step <label> <command...>: runs one step, output indented, and counts it.
step() {
  local label=$1; shift
  echo "-- $label"
  if "$@" 2>&1 | sed 's/\r$//; s/^/   /'; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$label")
  fi
}
skip() { echo "-- $1: SKIPPED ($2)"; skipped=$((skipped + 1)); }

echo "== deliver: the host libraries"
for lib in mx mex mat; do
  step "stand-in host lib$lib.so" bash "$root/scripts/check-deliverable.sh" hostlib "lib$lib.so" "$linux/host/lib$lib.so" full
  step "empty lib$lib.so for Octave" bash "$root/scripts/check-deliverable.sh" hostlib "lib$lib.so" "$linux/empty-host/lib$lib.so" empty
done

# The Octave run: the delivered files, unmodified, in a fresh folder of the
# chroot, each beside a link <Name>.mex (the only name Octave loads), with the
# empty libmx.so, libmex.so, libmat.so on the library path.
# The folder is this run's own (runs on one machine may overlap) and goes at the end.
run_dir=/opt/starmrf-deliver.$$
trap 'rm -rf "${chroot_dir:?}$run_dir"' EXIT
mkdir -p "$chroot_dir$run_dir/mexglx" "$chroot_dir$run_dir/empty-host" "$chroot_dir$run_dir/octave"
cp "$linux"/empty-host/lib*.so "$chroot_dir$run_dir/empty-host/"
cp "$root"/deliver/octave/*.m "$chroot_dir$run_dir/octave/"
octave_run() {
  timeout "$limit" chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LD_LIBRARY_PATH=$run_dir/empty-host \
    octave-cli --no-window-system --quiet --no-init-file \
    --eval "addpath('$run_dir/mexglx'); addpath('$run_dir/octave'); exit(deliver_run('$1', [$star_leaves]))" 2>&1 \
    | grep -v '^error: ignoring const execution_exception& while preparing to exit$'
  return "${PIPESTATUS[0]}"
}

# Where the dynamic linker binds the module's host imports when Octave loads
# it: every one to Octave's own liboctinterp, in the version v7.0 the module
# asks for (the empty libraries define nothing to bind to).
octave_binds() {
  local name=$1 mexglx=$2 want got
  want=$(readelf --dyn-syms -W "$mexglx" | awk '$7 == "UND" {print $8}' | sed -n 's/^\(mx[A-Za-z]*\|mex[A-Za-z]*\)@.*/\1/p' | sort -u)
  got=$(timeout "$limit" chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LD_LIBRARY_PATH=$run_dir/empty-host \
          LD_DEBUG=bindings octave-cli --no-window-system --quiet --no-init-file \
          --eval "addpath('$run_dir/mexglx'); try, $name(); end" 2>&1 \
        | grep -F "binding file $run_dir/mexglx/$name.mex [0] to" \
        | sed -n "s/.* to \([^ ]*\) .*symbol \`\(mx[a-zA-Z]*\|mex[a-zA-Z]*\)' \[\(.*\)\]$/\2 \3 \1/p" | sort -u)
  echo "$got" | sed 's/^/bound: /'
  [ -n "$want" ] && [ "$(awk '{print $1}' <<<"$got")" = "$want" ] \
    && ! grep -qv ' v7.0 /usr/lib/i386-linux-gnu/octave/[^/]*/liboctinterp.so[.0-9]*$' <<<"$got"
}

wine_run() {
  WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout "$limit" wine "$win/bin/starmrf_deliver_host.exe" "$1" "$(winepath -w "$2" 2>/dev/null)" "$star_leaves"
}
# The Windows-only behaviours as the test host's console shows them (CRLF
# line ends stripped): the stopped run's line carries the module's prefix, and
# the converged runs print nothing at all.
wine_console_run() {
  local out
  out=$(wine_run "$@" | tr -d '\r') || { echo "$out"; return 1; }
  echo "$out"
  grep -qxE '     console\| [A-Z]{3}: Stopped after maxIter = 0 iterations' <<<"$out" \
    && ! grep -q 'console|.*Converged' <<<"$out" \
    && grep -qx "ok   $1: status line of a converged run" <<<"$out"
}

# The symbol-version floor is enforced: a module that calls exp without
# deliver/glibc_floor.h asks for today's exp@GLIBC_2.29, and the check refuses it.
floor_refused() {
  local probe=$linux/floor-probe
  mkdir -p "$probe"
  printf '#include <math.h>\ndouble mexProbe(double x) { return exp(x); }\n' > "$probe/probe.c"
  gcc -m32 -shared -fPIC -O2 "$probe/probe.c" -o "$probe/Probe.mexglx" -lm || return 1
  local out
  out=$(bash "$root/scripts/check-deliverable.sh" mexglx Probe "$probe/Probe.mexglx" "$root/deliver") && return 1
  grep -qx 'FAIL Probe: asks for no symbol version above GLIBC_2.1.3.*' <<<"$out" \
    && grep -q 'GLIBC_2.29: exp$' <<<"$out" && echo "refused, as it must be: $(grep 'GLIBC_2.29: exp$' <<<"$out")"
}
step "check-deliverable.sh refuses exp@GLIBC_2.29" floor_refused

while read -r name kind state; do
  echo "== deliver: $name ($kind)"
  if [ "$state" != built ]; then
    skip "$name" "modules/$name is not in the tree yet"
    continue
  fi
  mexglx=$linux/mexglx/$name.mexglx
  step "$name.mexglx: symbols, versions, needed libraries" \
    bash "$root/scripts/check-deliverable.sh" mexglx "$name" "$mexglx" "$root/deliver"
  step "$name.mexglx in the 32-bit stand-in host" timeout "$limit" "$linux/bin/starmrf_deliver_host" "$name" "$mexglx" "$star_leaves"
  cp "$mexglx" "$chroot_dir$run_dir/mexglx/"
  ln -sf "$name.mexglx" "$chroot_dir$run_dir/mexglx/$name.mex"
  step "$name.mexglx in the 32-bit Octave (i386 chroot)" octave_run "$name"
  step "$name.mexglx host operations bound to Octave's own" octave_binds "$name" "$mexglx"
  if [ "$kind" = inference ]; then
    dll=$win/dll/$name.dll
    step "$name.dll: exports and imports" bash "$root/scripts/check-deliverable.sh" dll "$name" "$dll" "$root/deliver"
    step "$name.dll in the Windows test host under wine" wine_console_run "$name" "$dll"
  fi
done < "$linux/deliverables.txt"
# Windows builds exist for the inference modules only; the Linux manifest names them all.
cmp -s <(awk '$2 == "inference"' "$linux/deliverables.txt") "$win/deliverables.txt" \
  || { echo "deliver: the Linux and Windows trees disagree on the modules"; failed=$((failed + 1)); failures+=(manifest); }

for f in "${failures[@]}"; do echo "deliver: FAILED: $f"; done
echo "deliverables: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
