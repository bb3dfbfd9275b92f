#!/usr/bin/env bash
# A run on 3 MPI ranks one of whose ranks is killed mid-run exits nonzero and
# leaves no output file, nor a temporary one.
#   kill_rank.sh STARMRF_RUN
set -u
run=$1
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

mpirun --oversubscribe "${root[@]}" -np 3 "$run" "$dir/grid.uai" "$dir/out" --max-iter 100000 --opt-tol 0 \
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
left=$(ls "$dir" | grep -v -e '^grid.uai$' -e '^log$')
if [ "$status" = 0 ] || [ -n "$left" ]; then
  echo "kill_rank: exit $status, left behind: $left"; tail -5 "$dir/log"; exit 1
fi
echo "kill_rank: passed (mpirun exit $status, no output)"
