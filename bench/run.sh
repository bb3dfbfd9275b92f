#!/usr/bin/env bash
# One command for every inference module's figures: builds the modules, their
# literal transcriptions and the benchmark (build-bench/, Octave off), builds
# the reference kernel when its sources are there, and prints one table.
#
#   bench/run.sh [--quick] [--rounds R] [--baseline DIR] [FILTER]
#
#   --quick         100 x 100 grids at S = 2, 4, 8 and the hub, 3 rounds (about a
#                   minute); else 300 x 300 at S = 2, 4, 8, 16, 1000 x 1000 and
#                   2000 x 2000 at S = 2 and hubs of 10,000, 1,000 and 100,000
#                   leaves, 5 rounds (over an hour on this shared machine)
#
# Per model and module: the whole call, a call of MaxIter 0 and the sweep, on
# one thread beside the literal form, the baseline and the reference kernel,
# and on 2, 4, 8 threads and every core; the peak bytes per directed edge.
#   --baseline DIR  another build's Kestrane.so, Vossiter.so, Pannock.so,
#                   measured in the same rounds (e.g. build/standin/linux of
#                   a work tree at an earlier commit)
#   FILTER          only rows whose module or model name contains it
#
# STARMRF_REFERENCE_KERNEL names the reference kernel's folder (default
# shared/reference-kernel beside the repository or beside the folder holding
# it); without one the reference rows are left out, with a notice.  Run the full table in the background,
# e.g. nohup bench/run.sh > bench.log 2>&1 &; see bench/starmrf_bench.cpp
# for what each column measures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-bench
# the reference kernel beside the repository, or beside the folder of work trees
ref_dir=${STARMRF_REFERENCE_KERNEL:-}
for d in "$root/../shared/reference-kernel" "$root/../../shared/reference-kernel"; do
  [ -z "$ref_dir" ] && [ -f "$d/refkernel.cpp" ] && ref_dir=$(cd "$d" && pwd)
done

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARMRF_OCTAVE=OFF -DSTARMRF_TESTS=OFF \
  -DSTARMRF_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target starmrf_bench >/dev/null

args=("$@")
if [ -n "$ref_dir" ] && [ -f "$ref_dir/refkernel.cpp" ]; then
  mkdir -p "$dir/reference-kernel"
  # its own build line (not part of the project: built here, never copied)
  g++ -O3 -std=c++20 "$ref_dir/refkernel.cpp" -o "$dir/reference-kernel/refkernel"
  args+=(--reference "$dir/reference-kernel/refkernel")
else
  echo "bench: no reference kernel found (set STARMRF_REFERENCE_KERNEL to its folder), its rows are left out"
fi
exec "$dir/bench/starmrf_bench" "${args[@]}"
