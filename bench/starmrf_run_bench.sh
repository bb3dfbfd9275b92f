#!/usr/bin/env bash
# starmrf-run: time per sweep and bytes exchanged per sweep on P MPI ranks
# against the same model on P threads in one process, P = 1, 2, 4, 8, with
# the cut fraction of the split and the peak memory (getrusage: the one process;
# rank 0; the largest of the other ranks); medians of ROUNDS runs in which
# both contenders run in turn, and the median of the rounds' ratios (the
# machine is shared: only the ratios of one run compare).  The models are
# -v7.3 files (copied by the build's mat73_copy, a test helper), so the
# ranks read and write them share by share.
#
#   bench/starmrf_run_bench.sh [--quick | --full] [BUILD]
#     --quick  the 300 x 300 grids only
#     default  300^2 grids at S = 2 and 8, the 2000^2 grid at S = 2, a 1M-node
#              random graph of mean degree 10 at S = 2
#     --full   also the 2000^2 grid at S = 8 (about 6 GB on rank 0)
#     --split  the ranks' two splits against each other: --partition ranges
#              (the baseline) and scotch on the 2000^2 grid and the 1M-node
#              random graph at S = 2, P = 2, 4, 8: cut fraction, time per
#              sweep (medians, and the median of the rounds' scotch/ranges
#              ratios) and the peak memory of the largest rank
# Models as bench-models.md draws them (NodePot in [0.1, 1), one psi per
# undirected edge in [0.5, 1.5)); a psi array past the 2 GB of a -v7
# variable is shared by every edge instead.  20 sweeps at --opt-tol 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=default
[ "${1:-}" = --quick ] && mode=quick && shift
[ "${1:-}" = --full ] && mode=full && shift
[ "${1:-}" = --split ] && mode=split && shift
build=${1:-$root/build}
run=$build/bin/starmrf-run
copy=$build/bin/mat73_copy
[ -x "$run" ] && [ -x "$copy" ] || { echo "no $run or $copy: build first (scripts/build.sh, -DSTARMRF_TESTS=ON)"; exit 1; }
models=$build/starmrf-run-models
mkdir -p "$models"
ROUNDS=${ROUNDS:-3}
root_flag=()
[ "$(id -u)" = 0 ] && root_flag=(--allow-run-as-root)

make_model() {  # name kind W S
  local file=$models/$1.mat
  [ -f "$file" ] && return
  octave-cli --no-window-system --quiet --no-init-file --eval "
    rand('seed', 1); kind = '$2'; W = $3; S = $4;
    if strcmp(kind, 'grid')
      id = reshape(1:W * W, W, W);
      edges = [reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1);
               reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)];
      n = W * W;
    else
      n = W; e = randi(n, round(5.2 * n), 2); e = unique(sort(e(e(:, 1) != e(:, 2), :), 2), 'rows');
      edges = e(randperm(size(e, 1), min(5 * n, size(e, 1))), :);
    end
    m = size(edges, 1);
    NodePot = 0.1 + 0.9 * rand(n, S);
    if 8 * S * S * m < 2^31, psi = 0.5 + rand(S, S, m); else psi = 0.5 + rand(S, S); end
    edges = int32(edges);
    save('-v6', '$file.v6', 'NodePot', 'psi', 'edges');
    printf('%s: %d nodes, %d directed edges, psi %s\n', '$1', n, 2 * m, mat2str(size(psi)));"
  "$copy" "$file.v6" "$file" && rm -f "$file.v6"
}

field() { sed -n "s/.*, \([0-9.e+-]*\) $1.*/\1/p" | tail -1; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

bench_model() {  # name
  local model=$models/$1.mat out=$models/out.mat
  for P in 1 2 4 8; do
    local tt=() tr=() ratios=() bytes=0 cut=0 mem1=0 mem0=0 memr=0
    for _ in $(seq "$ROUNDS"); do
      one=$(STARMRF_THREADS= "$run" "$model" "$out" --max-iter 20 --opt-tol 0 --threads "$P" --verbose 1000 2>&1)
      tt+=("$(echo "$one" | sed -n 's/.*, \([0-9.e+-]*\) ms per sweep.*/\1/p')")
      mem1=$(echo "$one" | sed -n 's/.*peak memory \([0-9.]*\) MB.*/\1/p')
      log=$(mpirun --oversubscribe "${root_flag[@]}" --bind-to none -np "$P" "$run" "$model" "$out" --max-iter 20 \
            --opt-tol 0 --threads 1 --verbose 1000 2>&1)
      tr+=("$(echo "$log" | sed -n 's/.*, \([0-9.e+-]*\) ms per sweep.*/\1/p')")
      bytes=$(echo "$log" | sed -n 's/.*, \([0-9.e+-]*\) bytes exchanged.*/\1/p')
      cut=$(echo "$log" | sed -n 's/.*cut fraction \([0-9.]*\).*/\1/p')
      mem0=$(echo "$log" | sed -n 's/.*peak memory \([0-9.]*\) MB on rank 0.*/\1/p')
      memr=$(echo "$log" | sed -n 's/.*MB on rank 0, \([0-9.]*\) MB on the others.*/\1/p')
      ratios+=("$(awk -v a="${tr[-1]}" -v b="${tt[-1]}" 'BEGIN { print (b > 0 ? a / b : 0) }')")
    done
    mt=$(printf '%s\n' "${tt[@]}" | median)
    mr=$(printf '%s\n' "${tr[@]}" | median)
    printf '%-14s %2d  %10.3f  %10.3f  %6.2f  %6.2f  %14.0f  %.4f  %9.1f  %9.1f  %9.1f\n' "$1" "$P" "$mt" "$mr" \
      "$(awk -v a="$mr" -v b="$mt" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$(printf '%s\n' "${ratios[@]}" | median)" \
      "$bytes" "$cut" "$mem1" "$mem0" "$memr"
  done
  rm -f "$out"
}

split_model() {  # name
  local model=$models/$1.mat out=$models/out.mat
  for P in 2 4 8; do
    local -A ms=() cut=() mem=()
    local ratios=()
    for _ in $(seq "$ROUNDS"); do
      for how in ranges scotch; do
        log=$(mpirun --oversubscribe "${root_flag[@]}" --bind-to none -np "$P" "$run" "$model" "$out" --max-iter 20 \
              --opt-tol 0 --threads 1 --verbose 1000 --partition "$how" 2>&1)
        ms[$how]+="$(echo "$log" | sed -n 's/.*, \([0-9.e+-]*\) ms per sweep.*/\1/p') "
        cut[$how]=$(echo "$log" | sed -n 's/.*cut fraction \([0-9.]*\).*/\1/p')
        mem[$how]=$(echo "$log" | sed -n 's/.*peak memory by rank (MB):\([0-9. ]*\)(.*/\1/p' | tr ' ' '\n' | sort -g | tail -1)
      done
      local a=${ms[ranges]% } b=${ms[scotch]% }
      ratios+=("$(awk -v a="${b##* }" -v b="${a##* }" 'BEGIN { print (b > 0 ? a / b : 0) }')")
    done
    local mr ms_
    mr=$(printf '%s\n' ${ms[ranges]} | median)
    ms_=$(printf '%s\n' ${ms[scotch]} | median)
    printf '%-14s %2d  %.4f  %.4f  %10.3f  %10.3f  %6.2f  %9.1f  %9.1f\n' "$1" "$P" "${cut[ranges]}" "${cut[scotch]}" \
      "$mr" "$ms_" "$(printf '%s\n' "${ratios[@]}" | median)" "${mem[ranges]}" "${mem[scotch]}"
  done
  rm -f "$out"
}

if [ "$mode" = split ]; then
  list=("grid2000_S2 grid 2000 2" "random1M_S2 random 1000000 2")
  for spec in "${list[@]}"; do make_model $spec; done
  printf '%-14s %2s  %6s  %6s  %10s  %10s  %6s  %9s  %9s\n' model P "cut r" "cut s" "ranges ms" "scotch ms" paired \
    "ranges MB" "scotch MB"
  for spec in "${list[@]}"; do split_model ${spec%% *}; done
  exit 0
fi

list=("grid300_S2 grid 300 2" "grid300_S8 grid 300 8")
[ "$mode" != quick ] && list+=("grid2000_S2 grid 2000 2" "random1M_S2 random 1000000 2")
[ "$mode" = full ] && list+=("grid2000_S8 grid 2000 8")
for spec in "${list[@]}"; do make_model $spec; done
printf '%-14s %2s  %10s  %10s  %6s  %6s  %14s  %6s  %9s  %9s  %9s\n' model P "threads ms" "ranks ms" ratio paired "bytes/sweep" "cut" \
  "1proc MB" "rank0 MB" "others MB"
for spec in "${list[@]}"; do bench_model ${spec%% *}; done
