#!/usr/bin/env bash
# Valgrind memcheck over the Octave side: every tests/octave/test_*.m, and the
# whole bad-input matrix of every built module in one process per module.
# Any invalid read or write (or other memcheck error) fails the check; no
# suppressions are needed for Octave 7.3 itself.  Jobs run in parallel.
#
#   tests/reliability/memcheck.sh MEX_DIR      (e.g. build/octave)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mexdir=$(cd "$1" && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export here root mexdir logs

jobs=()
for t in "$root"/tests/octave/test_*.m; do
  [ -e "$t" ] && jobs+=("$(basename "$t" .m)()")
done
mods=$(octave-cli --no-window-system --quiet --no-init-file --eval \
  "addpath('$mexdir'); addpath('$here/octave'); m = reliability_modules(); printf('%s\n', m([m.built]).name)" 2>/dev/null)
for m in $mods; do
  jobs+=("exit(run_bad_inputs('$m') > 0)")
done

one() {  # an Octave statement
  local name log rc=0
  name=$(tr -c 'A-Za-z0-9_\n' '_' <<<"$1")
  log=$logs/$name
  valgrind --tool=memcheck --error-exitcode=97 --leak-check=no --log-file="$log.vg" \
    octave-cli --no-window-system --quiet --no-init-file \
      --eval "addpath('$mexdir'); addpath('$root/tests/octave'); addpath('$here/octave'); $1" >"$log.out" 2>&1 || rc=$?
  if [ $rc -eq 0 ]; then
    echo "memcheck: $1 clean ($(grep -o 'ERROR SUMMARY: [0-9]* errors' "$log.vg"))"
  else
    echo "memcheck: $1 FAILED (exit $rc)"
    grep -v '^==[0-9]*== *$' "$log.vg" | grep -A 12 -m 3 -E 'Invalid|uninitialised|Mismatched|overlap|free' || true
    grep -E '^FAIL' "$log.out" | head -5 || true
    return 1
  fi
}
export -f one
printf '%s\n' "${jobs[@]}" | xargs -d '\n' -P "$(nproc)" -I{} bash -c 'one "$@"' _ {}
