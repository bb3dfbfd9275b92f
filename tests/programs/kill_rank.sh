#!/usr/bin/env bash
# A run on 3 MPI ranks one of whose ranks is killed mid-run exits nonzero and
# leaves no output file, nor a temporary one: on a UAI model (read and written
# by rank 0) and, given MAT73_COPY and Octave, on a -v7.3 model (read and
# written share by share).
#   kill_rank.sh STARMRF_RUN [MAT73_COPY]
set -u
run=$1
copy=${2:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
root=()
[ "$(id -u)" = 0 ] && root=(--allow-run-as-root)

# A 150 x 150 grid, 8 states, frustrated couplings: many sweeps of some
# milliseconds each, never converged at --opt-tol 0 within the limit.
awk 'BEGIN { W = 150; S = 8; srand(3); n = W * W
  print "MARKOV"; print n; for (i = 0; i < n; i++) printf "%d ", S; print ""
  m = 2 * W * (W - 1); print n + m
  for (i = 0; i < n; i++) print 1, i
  for (r = 0; r < W; r++) for (c = 0; c < W; c++) { i = r * W + c
    if (c + 1 < W) print 2, i, i + 1; if (r + 1 < W) print 2, i, i + W }
  for (i = 0; i < n; i++) { printf "%d", S; for (s = 0; s < S; s++) printf " %.3f", 0.1 + rand(); print "" }
  for (e = 0; e < m; e++) { printf "%d", S * S; for (s = 0; s < S * S; s++) printf " %.3f", exp(3 * (rand() - 0.5)); print "" } }' \
  > "$dir/grid.uai"

models=("$dir/grid.uai")
if [ -n "$copy" ] && command -v octave-cli >/dev/null; then
  octave-cli --no-window-system --quiet --no-init-file --eval "
    rand('seed', 3); W = 150; S = 8; id = reshape(1:W * W, W, W);
    edges = int32([reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1);
                   reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)]);
    NodePot = 0.1 + rand(W * W, S); psi = exp(3 * (rand(S, S, size(edges, 1)) - 0.5));
    save('-v7', '$dir/grid7.mat', 'NodePot', 'psi', 'edges');" &&
    "$copy" "$dir/grid7.mat" "$dir/grid.mat" && rm -f "$dir/grid7.mat" && models+=("$dir/grid.mat")
fi

for model in "${models[@]}"; do
  rm -f "$dir/log"
  mpirun --oversubscribe "${root[@]}" -np 3 "$run" "$model" "$dir/out.mat" --max-iter 100000 --opt-tol 0 \
    --threads 1 --verbose 1 > "$dir/log" 2>&1 &
  launcher=$!
  for _ in $(seq 300); do grep -q "sweep 3," "$dir/log" && break; sleep 0.1; done
  if ! grep -q "sweep 3," "$dir/log"; then
    echo "kill_rank: the run did not start sweeping"; cat "$dir/log"; kill "$launcher"; exit 1
  fi
  ranks=$(pgrep -P "$launcher" -f starmrf-run | sort -n)
  victim=$(echo "$ranks" | sed -n 3p)
  [ -n "$victim" ] || { echo "kill_rank: no third rank among: $ranks"; kill "$launcher"; exit 1; }
  kill -9 "$victim"
  wait "$launcher"
  status=$?
  left=$(ls "$dir" | grep -v -e '^grid.uai$' -e '^grid.mat$' -e '^log$')
  if [ "$status" = 0 ] || [ -n "$left" ]; then
    echo "kill_rank: exit $status, left behind: $left"; tail -5 "$dir/log"; exit 1
  fi
  echo "kill_rank: $(basename "$model"): passed (mpirun exit $status, no output)"
done
