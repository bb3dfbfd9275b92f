function test_starmrf_exact()
  % Brute-force marginals: hand-computed models (real and complex),
  % consistency of node and pairwise marginals, and the refusals.

  % Two nodes, psi = [2 1; 0 1], NodePot all ones: Z = 4.
  [node, pair, Z] = starmrf_exact(ones(2, 2), [2 1; 0 1], [1 2]);
  assert(Z == 4);
  assert(isequal(node, [0.75 0.25; 0.5 0.5]));
  assert(isequal(pair, [0.5 0.25; 0 0.25]));
  % The same edge written the other way round: psi transposed, same model.
  [node2, pair2] = starmrf_exact(ones(2, 2), [2 1; 0 1].', [2 1]);
  assert(isequal(node2, node) && isequal(pair2, pair.'));

  % Complex: psi = [1 1i; 0 1], Z = 2 + 1i; node 1 = [(1+1i) 1] / Z.
  [node, pair, Z] = starmrf_exact(complex(ones(2, 2), 0), [1 1i; 0 1], [1 2]);
  assert(abs(Z - (2 + 1i)) < 1e-15);
  assert(max(abs(node(1, :) - [0.6 + 0.2i, 0.4 - 0.2i])) < 1e-15);
  assert(max(abs(node(2, :) - [0.4 - 0.2i, 0.6 + 0.2i])) < 1e-15);
  assert(max(abs(pair(:) - [1; 0; 1i; 1] / (2 + 1i))) < 1e-15);

  % A loopy model with three states: marginals sum to 1, pairwise tables
  % sum to their node marginals, and Z matches a direct triple loop.
  rand('state', 2);
  E = [1 2; 2 3; 3 1; 3 4];
  NodePot = rand(4, 3) + 1i * rand(4, 3);
  psi = rand(3, 3, 4) + 0.2i * rand(3, 3, 4);
  [node, pair, Z] = starmrf_exact(NodePot, psi, E);
  assert(max(abs(sum(node, 2) - 1)) < 1e-12);
  for e = 1:4
    assert(max(abs(sum(pair(:, :, e), 2).' - node(E(e, 1), :))) < 1e-12);
    assert(max(abs(sum(pair(:, :, e), 1) - node(E(e, 2), :))) < 1e-12);
  end
  direct = 0;
  for a = 1:3, for b = 1:3, for c = 1:3, for d = 1:3
    x = [a b c d];
    w = prod(NodePot(sub2ind([4 3], 1:4, x)));
    for e = 1:4
      w = w * psi(x(E(e, 1)), x(E(e, 2)), e);
    end
    direct = direct + w;
  end, end, end, end
  assert(abs(Z - direct) < 1e-12 * abs(direct));

  % A node without edges has its normalised potential as marginal.
  node = starmrf_exact([1 3; 2 2], zeros(2, 2, 0), zeros(0, 2));
  assert(isequal(node, [0.25 0.75; 0.5 0.5]));

  refuses(@() starmrf_exact(ones(30, 2), [1 1; 1 1], [1 2]), 'too many');
  refuses(@() starmrf_exact(ones(3, 2), ones(3), [1 2]), 'psi must be');
  refuses(@() starmrf_exact(ones(3, 2), ones(2), [1 0]), 'node numbers in 1..3');
  refuses(@() starmrf_exact(ones(3, 2), ones(2), [1 4]), 'edges name node 4, but NodePot has 3 rows');
  % NodePot given as nStates x nNodes: the message says so, not that the
  % edges are wrong.
  refuses(@() starmrf_exact(ones(2, 3), ones(2), [1 2; 2 3]), ...
          'edges name node 3, but NodePot has 2 rows: NodePot must be nNodes x nStates, one row per node; is NodePot transposed?');
  printf('test_starmrf_exact: passed\n');
end
