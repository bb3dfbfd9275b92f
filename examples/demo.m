% A first run: the two-node model, then a small loopy grid, with Kestrane.
ep = repmat([2 1; 0 1], [1 1 2]);
[bel, sweeps, msg, pair] = Kestrane(ep, ones(2, 2), 0, 10, 1e-4, int32([1 2 3]), int32([2 1]));
printf('two nodes: %d sweeps\n', sweeps);
disp(bel);
