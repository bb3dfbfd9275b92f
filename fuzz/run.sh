#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time; fails on any crash,
# sanitizer report, leak, timeout or broken host rule.
#
#   fuzz/run.sh [SECONDS]      default 60 per target (45 with CI=true)
#
# Build only:   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DSTARMRF_FUZZ=ON \
#                 -DSTARMRF_OCTAVE=OFF -DSTARMRF_TESTS=OFF -DSTARMRF_BENCH=OFF && \
#               cmake --build build-fuzz --target fuzz_targets
# Replay a finding:  build-fuzz/fuzz/fuzz_<Name> build-fuzz/findings/<Name>-crash-...
#
# Targets: fuzz_<Name> and fuzz_<Name>_windows_debug1 (one gateway call per
# input, the module linked in), and fuzz_diff_<Name>_linux / _windows (the
# call made to the module on 1, 2 and 3 threads and to its literal
# transcription, which must agree: fuzz/diff_fuzz.cpp).
#
# The targets run all at once, sharing the cores; each starts from the seeds
# that make_seeds writes (test fixtures' graphs), the findings kept in
# fuzz/seeds/<target> (inputs that once failed, replayed on every run), plus
# whatever corpus an earlier run kept in build-fuzz/corpus/<target>.
# Executions per target are printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-fuzz
seconds=${1:-$([ "${CI:-}" = true ] && echo 45 || echo 60)}

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARMRF_FUZZ=ON \
  -DSTARMRF_OCTAVE=OFF -DSTARMRF_TESTS=OFF -DSTARMRF_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets >/dev/null

for module in Kestrane Vossiter Pannock Quillet starmrf_bp_mex starmrf_map_mex; do
  grep -q "^$module|" "$dir/fuzz_targets.txt" || echo "fuzz: $module is not built yet, skipped"
done

mkdir -p "$dir/findings" "$dir/logs"
run_one() {  # name|inputs|potentials
  IFS='|' read -r name inputs potentials <<<"$1"
  local corpus=$dir/corpus/$name seeds=$dir/seeds/$name log=$dir/logs/$name.log kept=()
  mkdir -p "$corpus" "$seeds"
  [ -d "$root/fuzz/seeds/$name" ] && kept=("$root/fuzz/seeds/$name")
  "$dir/fuzz/make_seeds" "$seeds" "$inputs" "$potentials" >/dev/null
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$dir/findings/$name-" "$corpus" "$seeds" "${kept[@]}" >"$log" 2>&1; then
    echo "fuzz: $name passed, $(grep -o 'number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') executions in ${seconds}s"
  else
    echo "fuzz: $name FAILED (log $log, inputs in $dir/findings/):"
    grep -E -A2 'ERROR|SUMMARY|broke a host rule|differential|runtime error|Test unit written' "$log" | head -20
    return 1
  fi
}
export -f run_one
export root dir seconds
[ -s "$dir/fuzz_targets.txt" ] || exit 0
jobs=$(grep -c . "$dir/fuzz_targets.txt")
grep -v '^$' "$dir/fuzz_targets.txt" | xargs -d '\n' -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
