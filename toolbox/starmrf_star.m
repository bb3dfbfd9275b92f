function [starV, starE, edgeIdx, edges] = starmrf_star(A, nNodes)
%STARMRF_STAR  Star form of an undirected graph, with the edge indices of every edge.
%
%  [starV, starE, edgeIdx, edges] = starmrf_star(A)
%  [starV, starE, edgeIdx, edges] = starmrf_star(E, nNodes)
%
%  From a symmetric adjacency matrix A (nNodes x nNodes, full or sparse; any
%  non-zero entry A(u,v) = A(v,u) is an edge) or from an undirected edge list
%  E (m x 2, one row [u v] per edge, node numbers 1..nNodes), build the star
%  form that Kestrane, Vossiter and Pannock take:
%
%    starV    int32 column, nNodes+1 entries: node v's run of neighbours is
%             starE(starV(v) : starV(v+1)-1); starV(nNodes+1) = numel(starE)+1.
%    starE    int32 column, 2*m entries: the neighbours, each run in ascending
%             node number. Position k of starE is edge index k: the directed
%             edge from the run's node to starE(k). It owns slice k of EdgePot.
%    edgeIdx  m x 2 double: for undirected edge e, edgeIdx(e,1) is the edge
%             index of edges(e,1) -> edges(e,2) and edgeIdx(e,2) that of
%             edges(e,2) -> edges(e,1).
%    edges    m x 2 double: the undirected edges. For an edge list, E as given
%             (row order and the order within a row kept, so that a potential
%             psi(:,:,e) indexed (state of E(e,1), state of E(e,2)) stays
%             attached to its row); for an adjacency matrix, the pairs u < v in
%             ascending (u, v) order.
%
%  Refused with a message: an adjacency matrix that is not square or not
%  symmetric, a self-loop (a non-zero diagonal entry or a row [v v]), an edge
%  listed twice (in either order), node numbers that are not integers in
%  1..nNodes. A single argument is always read as an adjacency matrix: an
%  m x 2 edge list given without nNodes fails as one, and the message then
%  points to starmrf_star(E, nNodes).
%
%  Example (the chain 1 - 2 - 3):
%      [starV, starE, edgeIdx] = starmrf_star([1 2; 2 3], 3)
%      % starV = [1;2;4;5], starE = [2;1;3;2], edgeIdx = [1 2; 3 4]
%
%  See also starmrf_edgepot, starmrf_exact, starmrf_pairwise, Kestrane.

  if nargin == 1
    [edges, nNodes] = edges_of_adjacency(A);
  elseif nargin == 2
    edges = checked_edge_list(A, nNodes);
  else
    error('%s: wrong number of inputs; see help %s', mfilename(), mfilename());
  end
  m = size(edges, 1);

  % Every undirected edge gives two directed entries; sorting them by
  % (owner, neighbour) lays out the runs in node order, each in ascending
  % neighbour order. Column 3 remembers the edge, column 4 the direction.
  directed = [edges(:, 1), edges(:, 2), (1:m)', ones(m, 1);
              edges(:, 2), edges(:, 1), (1:m)', 2 * ones(m, 1)];
  directed = sortrows(directed, [1 2]);
  if any(all(diff(directed(:, 1:2), 1, 1) == 0, 2))
    error('starmrf_star: an edge is listed twice');
  end

  degree = accumarray(directed(:, 1), 1, [nNodes, 1]);
  starV = int32([1; 1 + cumsum(degree)]);
  starE = int32(directed(:, 2));
  edgeIdx = zeros(m, 2);
  edgeIdx(sub2ind([m, 2], directed(:, 3), directed(:, 4))) = 1:2 * m;
end

function [edges, n] = edges_of_adjacency(A)
  if ndims(A) ~= 2 || size(A, 1) ~= size(A, 2)
    error('starmrf_star: the adjacency matrix must be square%s', edge_list_hint(A));
  end
  n = size(A, 1);
  if ~(isnumeric(A) || islogical(A))
    error('starmrf_star: the adjacency matrix must be numeric or logical');
  end
  if any(diag(A) ~= 0)
    error('starmrf_star: self-loop at node %d (non-zero diagonal entry)%s', find(diag(A) ~= 0, 1), edge_list_hint(A));
  end
  if ~isequal(A, A.')
    error('starmrf_star: the adjacency matrix must be symmetric%s', edge_list_hint(A));
  end
  [u, v] = find(triu(A ~= 0));
  edges = sortrows([u(:), v(:)]);
  edges = double(edges);
end

% A single argument is an adjacency matrix; one with two columns that fails
% as such is most likely an edge list given without nNodes.
function hint = edge_list_hint(A)
  hint = '';
  if ndims(A) == 2 && size(A, 2) == 2
    hint = sprintf(['; a single argument is read as an adjacency matrix: for an edge list of %d rows ' ...
                    'give the number of nodes too, starmrf_star(E, nNodes)'], size(A, 1));
  end
end

function edges = checked_edge_list(E, n)
  if ~(isnumeric(n) && isscalar(n) && isreal(n) && n >= 0 && n == fix(n))
    error('starmrf_star: nNodes must be a non-negative integer');
  end
  if isempty(E)
    E = zeros(0, 2);
  end
  if ~isnumeric(E) || ~isreal(E) || ndims(E) ~= 2 || size(E, 2) ~= 2
    error('starmrf_star: the edge list must be an m x 2 numeric array of node numbers');
  end
  edges = double(full(E));
  if any(edges(:) ~= fix(edges(:))) || any(edges(:) < 1) || any(edges(:) > n)
    error('starmrf_star: node numbers must be integers in 1..%d', n);
  end
  loop = find(edges(:, 1) == edges(:, 2), 1);
  if ~isempty(loop)
    error('starmrf_star: self-loop at node %d (edge list row %d)', edges(loop, 1), loop);
  end
end

%!test
%! % The chain 1 - 2 - 3: runs in node order, edge indices of both directions.
%! [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3], 3);
%! assert(starV, int32([1; 2; 4; 5]));
%! assert(starE, int32([2; 1; 3; 2]));
%! assert(edgeIdx, [1 2; 3 4]);
%! assert(edges, [1 2; 2 3]);

%!test
%! % The same graph from an adjacency matrix (full or sparse) and from an
%! % edge list in another order: the same runs; every entry has its reverse.
%! A = [0 1 1 0; 1 0 1 0; 1 1 0 1; 0 0 1 0];
%! [V1, E1, I1, D1] = starmrf_star(A);
%! [V2, E2] = starmrf_star(sparse(A));
%! [V3, E3, I3, D3] = starmrf_star([4 3; 1 3; 2 1; 3 2], 4);
%! assert(isequal(V1, V2, V3) && isequal(E1, E2, E3));
%! assert(D1, [1 2; 1 3; 2 3; 3 4]);
%! assert(D3, [4 3; 1 3; 2 1; 3 2]);
%! owner = repelem((1:4)', diff(double(V3)));
%! assert([owner(I3(:, 1)), double(E3(I3(:, 1)))], D3);
%! assert([owner(I3(:, 2)), double(E3(I3(:, 2)))], D3(:, [2 1]));

%!test
%! % Nodes without edges have empty runs.
%! [starV, starE] = starmrf_star(zeros(0, 2), 3);
%! assert(starV, int32([1; 1; 1; 1]));
%! assert(isempty(starE));

%!error <self-loop at node 2> starmrf_star([1 2; 2 2], 3)
%!error <listed twice> starmrf_star([1 2; 2 1], 2)
%!error <node numbers must be integers in 1..3> starmrf_star([1 4], 3)
%!error <must be symmetric> starmrf_star([0 1 0; 0 0 1; 0 1 0])
%!error <for an edge list of 3 rows give the number of nodes too, starmrf_star\(E, nNodes\)> starmrf_star([1 2; 2 3; 3 4])
%!error <self-loop at node 1 .*starmrf_star\(E, nNodes\)> starmrf_star([1 2; 2 3])

%!demo
%! % A 2 x 3 grid of pixels, numbered column by column, as an edge list.
%! id = reshape(1:6, 2, 3);
%! right = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)];
%! down = [id(1, :).', id(2, :).'];
%! [starV, starE, edgeIdx, edges] = starmrf_star([right; down], 6);
%! for v = 1:6
%!   printf('node %d: neighbours %s\n', v, mat2str(starE(starV(v):starV(v + 1) - 1).'));
%! end
%! printf('%d undirected edges, %d directed entries in starE\n', rows(edges), numel(starE));
