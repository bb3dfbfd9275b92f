function test_kestrane_with_helpers()
  % Kestrane fed by the helpers: on trees, sum-product beliefs are the exact
  % marginals, which checks the star form, the slice orientation of
  % starmrf_edgepot and the read-back of starmrf_pairwise together, with
  % non-symmetric potentials and edges written either way round.
  [starV, starE, edgeIdx, edges] = starmrf_star([1 2], 2);
  EdgePot = starmrf_edgepot('Kestrane', [2 1; 0 1], edges, edgeIdx);
  [bel, sweeps, msg, pairBel] = Kestrane(EdgePot, ones(2, 2), 0, 10, 1e-4, starV, starE);
  assert(isequal(bel, [0.75 0.25; 0.5 0.5]) && sweeps == 2);
  assert(isequal(pairBel(:, :, 1), [0.5 0.25; 0 0.25]));
  [node, pair] = starmrf_exact(ones(2, 2), [2 1; 0 1], edges);
  assert(isequal(starmrf_pairwise('Kestrane', pairBel, edges, edgeIdx), pair));

  rand('state', 21);
  for trial = 1:5
    n = 9;  S = 2 + mod(trial, 2);
    E = random_tree(n);
    psi = 0.2 + rand(S, S, n - 1);                 % not symmetric
    NodePot = 0.2 + rand(n, S);

    [starV, starE, edgeIdx, edges] = starmrf_star(E, n);
    EdgePot = starmrf_edgepot('Kestrane', psi, edges, edgeIdx);
    [bel, ~, ~, pairBel] = Kestrane(EdgePot, NodePot, 0, 100, 1e-12, starV, starE);
    [node, pair] = starmrf_exact(NodePot, psi, edges);
    assert(max(abs(bel(:) - node(:))) < 1e-9, 'trial %d: beliefs', trial);
    got = starmrf_pairwise('Kestrane', pairBel, edges, edgeIdx);
    assert(max(abs(got(:) - pair(:))) < 1e-9, 'trial %d: pairwise beliefs', trial);

    % The orientation matters: the transposed potentials give other beliefs.
    wrong = starmrf_edgepot('Pannock', psi, edges, edgeIdx);
    bad = Kestrane(wrong, NodePot, 0, 100, 1e-12, starV, starE);
    assert(max(abs(bad(:) - node(:))) > 1e-6, 'trial %d: layout made no difference', trial);
  end
  printf('test_kestrane_with_helpers: passed\n');
end
