function [nodeMarg, pairMarg, Z] = starmrf_exact(NodePot, psi, edges)
%STARMRF_EXACT  Exact node and pairwise marginals of a small pairwise MRF, by brute force.
%
%  [nodeMarg, pairMarg, Z] = starmrf_exact(NodePot, psi, edges)
%
%  Enumerates every joint state x of the model
%      w(x) = prod_n NodePot(n, x_n) * prod_e psi(x_a, x_b, e),  [a b] = edges(e, :)
%  and returns, with Z = sum_x w(x):
%    nodeMarg  nNodes x nStates, nodeMarg(n, s) = sum of w(x) with x_n = s, over Z;
%    pairMarg  nStates x nStates x m, pairMarg(i, j, e) = sum of w(x) with
%              x_a = i and x_b = j, over Z, indexed like psi;
%    Z         the partition function.
%  NodePot and psi are real or complex; psi is nStates x nStates x m (or one
%  nStates x nStates matrix for every edge), indexed (state of edges(e,1),
%  state of edges(e,2)) as for starmrf_edgepot. With complex potentials the
%  "marginals" are the complex sums over Z, the quantities Vossiter and
%  Pannock approximate; they sum to 1+0i.
%
%  The cost is nStates^nNodes joint states times (nNodes + m); models with more
%  than 2^22 joint states are refused. On a tree the sum-product beliefs of
%  Kestrane and Vossiter equal nodeMarg; on a graph with loops the difference
%  shows how far the loopy beliefs are from the truth.
%
%  Example (compare Kestrane with the truth on a 3-cycle):
%      [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3; 1 3], 3);
%      psi = [3 1; 1 3];  NodePot = [1 2; 1 1; 3 1];
%      EdgePot = starmrf_edgepot('Kestrane', psi, edges, edgeIdx);
%      bel = Kestrane(EdgePot, NodePot, 0, 100, 1e-10, starV, starE);
%      exact = starmrf_exact(NodePot, psi, edges);
%      max(abs(bel(:) - exact(:)))
%
%  See also starmrf_star, starmrf_edgepot, starmrf_pairwise.

  if nargin ~= 3
    error('%s: wrong number of inputs; see help %s', mfilename(), mfilename());
  end
  [nNodes, S] = size(NodePot);
  if ~isnumeric(NodePot) || ndims(NodePot) ~= 2
    error('starmrf_exact: NodePot must be an nNodes x nStates numeric matrix');
  end
  if isempty(edges)
    edges = zeros(0, 2);
  end
  m = size(edges, 1);
  if size(edges, 2) ~= 2 || any(edges(:) < 1) || any(edges(:) > nNodes) || any(edges(:) ~= fix(edges(:)))
    error('starmrf_exact: edges must be m x 2 node numbers in 1..%d', nNodes);
  end
  if size(psi, 3) == 1 && m ~= 1
    psi = repmat(psi, [1, 1, m]);
  end
  if ndims(psi) > 3 || size(psi, 1) ~= S || size(psi, 2) ~= S || size(psi, 3) ~= m
    error('starmrf_exact: psi must be %d x %d x %d (or one %d x %d matrix)', S, S, m, S, S);
  end
  nJoint = S ^ nNodes;
  if nJoint > 2 ^ 22
    error('starmrf_exact: %d^%d joint states are too many to enumerate', S, nNodes);
  end
  NodePot = double(full(NodePot));
  psi = double(full(psi));

  % Joint state r (0-based) gives node n the state mod(floor(r / S^(n-1)), S),
  % node 1 varying fastest; states() returns them 1-based for all r at once.
  r = (0:nJoint - 1)';
  states = @(n) mod(floor(r / S ^ (n - 1)), S) + 1;
  w = ones(nJoint, 1);
  for n = 1:nNodes
    w = w .* NodePot(n, states(n)).';
  end
  for e = 1:m
    P = psi(:, :, e);
    w = w .* P(states(edges(e, 1)) + S * (states(edges(e, 2)) - 1));
  end
  Z = sum(w);

  nodeMarg = zeros(nNodes, S);
  for n = 1:nNodes
    nodeMarg(n, :) = accum(states(n), w, S).' / Z;
  end
  pairMarg = zeros(S, S, m);
  for e = 1:m
    idx = states(edges(e, 1)) + S * (states(edges(e, 2)) - 1);
    pairMarg(:, :, e) = reshape(accum(idx, w, S * S), S, S) / Z;
  end
end

% Sums of w per index value 1..n, real and imaginary parts alike.
function s = accum(idx, w, n)
  s = accumarray(idx, real(w), [n, 1]);
  if ~isreal(w)
    s = complex(s, accumarray(idx, imag(w), [n, 1]));
  end
end
