function test_vossiter_with_helpers()
  % Vossiter fed by the helpers: its worked example, and on trees with
  % complex, non-symmetric potentials the beliefs and pairwise beliefs equal
  % the exact complex marginals.
  skip_unless_built('Vossiter');
  [starV, starE, edgeIdx, edges] = starmrf_star([1 2], 2);
  EdgePot = starmrf_edgepot('Vossiter', [1 1i; 0 1], edges, edgeIdx);
  [bel, sweeps, ~, pairBel] = Vossiter(EdgePot, complex(ones(2, 2), 0), 0, 10, 1e-4, starV, starE);
  assert(sweeps == 2);
  assert(max(abs(bel(:) - [0.6 + 0.2i; 0.4 - 0.2i; 0.4 - 0.2i; 0.6 + 0.2i])) < 1e-12);
  assert(max(abs(reshape(pairBel(:, :, 1), [], 1) - [0.4 - 0.2i; 0; 0.2 + 0.4i; 0.4 - 0.2i])) < 1e-12);

  rand('state', 22);
  for trial = 1:5
    n = 8;  S = 2 + mod(trial, 2);
    E = zeros(n - 1, 2);
    for v = 2:n
      E(v - 1, :) = [randi(v - 1), v];
    end
    swap = rand(n - 1, 1) < 0.5;
    E(swap, :) = E(swap, [2 1]);
    psi = complex(0.5 + rand(S, S, n - 1), 0.3 * (2 * rand(S, S, n - 1) - 1));
    NodePot = complex(0.5 + rand(n, S), 0.3 * (2 * rand(n, S) - 1));

    [starV, starE, edgeIdx, edges] = starmrf_star(E, n);
    EdgePot = starmrf_edgepot('Vossiter', psi, edges, edgeIdx);
    [bel, ~, ~, pairBel] = Vossiter(EdgePot, NodePot, 0, 100, 1e-13, starV, starE);
    [node, pair] = starmrf_exact(NodePot, psi, edges);
    assert(max(abs(bel(:) - node(:))) < 1e-9, 'trial %d: beliefs', trial);
    got = starmrf_pairwise('Vossiter', pairBel, edges, edgeIdx);
    assert(max(abs(got(:) - pair(:))) < 1e-9, 'trial %d: pairwise beliefs', trial);
  end
  printf('test_vossiter_with_helpers: passed\n');
end
