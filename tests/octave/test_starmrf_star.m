function test_starmrf_star()
  % The star form of starmrf_star: the chain example, agreement of the three
  % input forms, the structure every module relies on, and the refusals.

  % Chain 1 - 2 - 3, as the star-form example gives it.
  [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3], 3);
  assert(isa(starV, 'int32') && isa(starE, 'int32'));
  assert(isequal(starV, int32([1; 2; 4; 5])));
  assert(isequal(starE, int32([2; 1; 3; 2])));
  assert(isequal(edgeIdx, [1 2; 3 4]));
  assert(isequal(edges, [1 2; 2 3]));

  % A random graph with loops and an isolated node, from a full adjacency, a
  % sparse adjacency and a shuffled edge list with mixed orientations.
  rand('state', 11);
  n = 12;
  A = triu(rand(n) < 0.3, 1);
  A(:, n) = false;  A(n, :) = false;                   % node n has no neighbour
  A = A | A.';
  [V1, E1, I1, D1] = starmrf_star(double(A));
  [V2, E2, I2, D2] = starmrf_star(sparse(A));
  assert(isequal(V1, V2) && isequal(E1, E2) && isequal(I1, I2) && isequal(D1, D2));
  assert(all(D1(:, 1) < D1(:, 2)) && issorted(D1(:, 1)));
  check_structure(V1, E1, I1, D1, n);
  assert(V1(n) == V1(n + 1));                           % empty run

  list = D1(randperm(size(D1, 1)), :);
  swap = rand(size(list, 1), 1) < 0.5;
  list(swap, :) = list(swap, [2 1]);
  [V3, E3, I3, D3] = starmrf_star(list, n);
  assert(isequal(V3, V1) && isequal(E3, E1));            % same runs whatever the order
  assert(isequal(D3, list));                             % edges kept as given
  check_structure(V3, E3, I3, D3, n);

  % The empty graph, and nodes without edges.
  [V, E, I, D] = starmrf_star(zeros(0, 2), 0);
  assert(isequal(V, int32(1)) && isempty(E) && isempty(I) && isempty(D));
  [V, E] = starmrf_star([], 3);
  assert(isequal(V, int32([1; 1; 1; 1])) && isempty(E));

  % Refusals.
  refuses(@() starmrf_star([0 1; 0 0]), 'symmetric');
  refuses(@() starmrf_star([0 2; 1 0]), 'symmetric');
  refuses(@() starmrf_star([1 1; 1 0]), 'self-loop');
  refuses(@() starmrf_star(ones(2, 3)), 'square');
  refuses(@() starmrf_star([1 2; 2 2], 3), 'self-loop');
  refuses(@() starmrf_star([1 2; 2 1], 2), 'listed twice');
  refuses(@() starmrf_star([1 2; 1 2], 2), 'listed twice');
  refuses(@() starmrf_star([1 4], 3), '1..3');
  refuses(@() starmrf_star([0 1], 3), '1..3');
  refuses(@() starmrf_star([1 1.5], 3), '1..3');
  refuses(@() starmrf_star([1 2 3], 3), 'm x 2');
  refuses(@() starmrf_star([1 2], -1), 'non-negative integer');
  % An edge list without nNodes is read as an adjacency matrix: the message
  % points to the two-argument form.
  refuses(@() starmrf_star([1 2; 2 3; 3 4]), 'for an edge list of 3 rows give the number of nodes too, starmrf_star(E, nNodes)');
  refuses(@() starmrf_star([1 2; 2 3]), 'self-loop at node 1 (non-zero diagonal entry); a single argument is read as an adjacency matrix');
  refuses(@() starmrf_star([0 2; 3 0]), 'symmetric; a single argument is read as an adjacency matrix');
  printf('test_starmrf_star: passed\n');
end

% What the modules rely on: runs that tile starE in node order, neighbours in
% range and ascending, every entry with its reverse, and edgeIdx naming the
% two directed entries of each undirected edge.
function check_structure(starV, starE, edgeIdx, edges, n)
  nE = numel(starE);
  assert(numel(starV) == n + 1 && starV(1) == 1 && starV(end) == nE + 1);
  assert(all(diff(starV) >= 0));
  assert(nE == 2 * size(edges, 1));
  assert(isequal(sort(edgeIdx(:)), (1:nE)'));
  owner = zeros(nE, 1);
  for v = 1:n
    run = starV(v):starV(v + 1) - 1;
    owner(run) = v;
    assert(issorted(starE(run)) && all(starE(run) >= 1 & starE(run) <= n));
  end
  for e = 1:size(edges, 1)
    a = edges(e, 1);  b = edges(e, 2);
    assert(owner(edgeIdx(e, 1)) == a && starE(edgeIdx(e, 1)) == b);
    assert(owner(edgeIdx(e, 2)) == b && starE(edgeIdx(e, 2)) == a);
  end
end
