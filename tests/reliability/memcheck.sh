#!/usr/bin/env bash
# Valgrind memcheck over the Octave side: every tests/octave/test_*.m, and the
# whole bad-input matrix of every built module in one process per module,
# in parallel.
#
#   tests/reliability/memcheck.sh MEX_DIR      (e.g. build/octave)
#
# A run fails when Octave fails, or when memcheck reports an invalid read,
# write or free anywhere, or any error whose stacks reach code of this tree
# (source paths are printed in full).  Octave's own reports of uninitialised
# values (its load command, for one) are counted and shown, not failed.  A
# test that exits 77 (its module not built) is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mexdir=$(cd "$1" && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export here root mexdir logs
# Tests leave out what only repeats, at a size valgrind makes slow, calls made before.
export STARMRF_MEMCHECK=1

jobs=()
for t in "$root"/tests/octave/test_*.m; do
  [ -e "$t" ] && jobs+=("$(basename "$t" .m)()")
done
mods=$(octave-cli --no-window-system --quiet --no-init-file --eval \
  "addpath('$mexdir'); addpath('$here/octave'); m = reliability_modules(); printf('%s\n', m([m.built]).name)" 2>/dev/null)
for m in $mods; do
  jobs+=("exit(run_bad_inputs('$m') > 0)")
done

# Error blocks of a memcheck log: "ours" (fails the run) or "octave" (noted).
classify() {
  awk -v root="$root" '
    /^==[0-9]+== [A-Z]/ && !inblock { inblock = 1; text = ""; }
    inblock { text = text $0 "\n"; }
    /^==[0-9]+== *$/ && inblock {
      inblock = 0;
      if (text !~ /== +at 0x/) next;  # the banner and the summaries: no stack
      if (text ~ /(Invalid (read|write|free)|Mismatched free|overlap|unaddressable)/ || index(text, root "/"))
        { ours++; if (ours <= 3) printf "%s", text > "/dev/stderr"; }
      else if (text ~ /(uninitialised|Syscall param)/) octave++;
    }
    END { printf "%d %d\n", ours, octave; }' "$1"
}
export -f classify

one() {  # an Octave statement
  local name log rc=0 counts ours octave
  name=$(tr -c 'A-Za-z0-9_\n' '_' <<<"$1")
  log=$logs/$name
  valgrind --tool=memcheck --leak-check=no --fullpath-after= --log-file="$log.vg" \
    octave-cli --no-window-system --quiet --no-init-file \
      --eval "addpath('$mexdir'); addpath('$root/tests/octave'); addpath('$here/octave'); $1" >"$log.out" 2>&1 || rc=$?
  if [ $rc -eq 77 ]; then
    echo "memcheck: $1 skipped (module not built)"
    return 0
  fi
  counts=$(classify "$log.vg" 2>"$log.ours")
  read -r ours octave <<<"$counts"
  if [ $rc -eq 0 ] && [ "$ours" -eq 0 ]; then
    echo "memcheck: $1 clean${octave:+ ($octave reports inside Octave alone)}" | sed 's/ (0 reports inside Octave alone)//'
  else
    echo "memcheck: $1 FAILED (exit $rc, $ours reports in or about our code)"
    grep -v '^==[0-9]*== *$' "$log.ours" | head -40 || true
    grep -E '^FAIL|error' "$log.out" | head -5 || true
    return 1
  fi
}
export -f one
printf '%s\n' "${jobs[@]}" | xargs -d '\n' -P "$(nproc)" -I{} bash -c 'one "$@"' _ {}
