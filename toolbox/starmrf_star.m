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
%  1..nNodes.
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
    error('starmrf_star: the adjacency matrix must be square');
  end
  n = size(A, 1);
  if ~(isnumeric(A) || islogical(A))
    error('starmrf_star: the adjacency matrix must be numeric or logical');
  end
  if any(diag(A) ~= 0)
    error('starmrf_star: self-loop at node %d (non-zero diagonal entry)', find(diag(A) ~= 0, 1));
  end
  if ~isequal(A, A.')
    error('starmrf_star: the adjacency matrix must be symmetric');
  end
  [u, v] = find(triu(A ~= 0));
  edges = sortrows([u(:), v(:)]);
  edges = double(edges);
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
