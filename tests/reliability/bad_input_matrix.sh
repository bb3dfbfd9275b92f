#!/usr/bin/env bash
# The bad-input matrix in Octave: every case of bad_input_cases for every
# built module, each in its own octave-cli so that a crash is counted, run in
# parallel.  A case passes when its process prints PASS and exits 0.
#
#   tests/reliability/bad_input_matrix.sh MEX_DIR      (e.g. build/octave)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mexdir=$(cd "$1" && pwd)
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

oct() { octave-cli --no-window-system --quiet --no-init-file --eval "addpath('$mexdir'); addpath('$here/octave'); $1"; }
export -f oct
export here mexdir log

oct "m = reliability_modules(); for k = 1:numel(m), if m(k).built, printf('case %s %d\n', m(k).name, numel(bad_input_cases(m(k)))); else printf('skip %s\n', m(k).name); end, end" \
  2>/dev/null >"$log/modules"
sed -n 's/^skip \(.*\)/bad-input matrix: \1 is not built yet, skipped/p' "$log/modules"

one() {  # module case-number
  local out rc=0
  out=$(oct "exit(run_bad_inputs('$1', $2) > 0)" 2>&1) || rc=$?
  if [ $rc -eq 0 ] && grep -q '^PASS' <<<"$out"; then
    grep '^PASS' <<<"$out" >>"$log/pass.$1.$2"
  else
    { grep '^FAIL' <<<"$out" || echo "FAIL $1 #$2: octave-cli exited with $rc"; } >"$log/fail.$1.$2"
  fi
}
export -f one
awk '$1 == "case" { for (i = 1; i <= $3; i++) print $2, i }' "$log/modules" | xargs -P "$(nproc)" -L 1 bash -c 'one "$@"' _

total=$(awk '$1 == "case" { n += $3 } END { print n + 0 }' "$log/modules")
failed=$(find "$log" -name 'fail.*' | wc -l)
find "$log" -name 'fail.*' -exec cat {} +
awk '$1 == "case" { printf "bad-input matrix: %s, %d cases\n", $2, $3 }' "$log/modules"
echo "bad-input matrix: $total cases in their own processes, $failed failed"
[ "$failed" -eq 0 ] && [ "$total" -gt 0 ]
