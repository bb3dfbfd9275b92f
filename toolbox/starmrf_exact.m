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
%  NodePot has one row per node; edges naming a node past its rows are
%  refused (with a hint when NodePot looks transposed, nStates x nNodes).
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
  if size(edges, 2) ~= 2 || any(edges(:) < 1) || any(edges(:) ~= fix(edges(:)))
    error('starmrf_exact: edges must be m x 2 node numbers in 1..%d', nNodes);
  end
  if any(edges(:) > nNodes)
    % Node numbers that fit the columns of NodePot but not its rows: most
    % likely NodePot is nStates x nNodes.
    hint = '';
    if max(edges(:)) <= S
      hint = '; is NodePot transposed?';
    end
    error('starmrf_exact: edges name node %d, but NodePot has %d rows: NodePot must be nNodes x nStates, one row per node%s', ...
          max(edges(:)), nNodes, hint);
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

%!test
%! % Two nodes, psi = [2 1; 0 1], node potentials 1: the four joint weights
%! % are 2 1 0 1, so Z = 4.
%! [node, pair, Z] = starmrf_exact(ones(2, 2), [2 1; 0 1], [1 2]);
%! assert(Z, 4);
%! assert(node, [0.75 0.25; 0.5 0.5]);
%! assert(pair, [0.5 0.25; 0 0.25]);

%!test
%! % A chain 1 - 2 - 3 - 4 with three states, against forward-backward
%! % recursions along the chain (edges given in mixed orientation).
%! rand('state', 4);
%! NodePot = rand(4, 3) + 0.1;
%! psi = rand(3, 3, 3) + 0.1;
%! [node, pair, Z] = starmrf_exact(NodePot, cat(3, psi(:, :, 1), psi(:, :, 2).', psi(:, :, 3)), [1 2; 3 2; 3 4]);
%! fwd = zeros(4, 3);  bwd = ones(4, 3);
%! fwd(1, :) = NodePot(1, :);
%! for n = 2:4
%!   fwd(n, :) = (fwd(n - 1, :) * psi(:, :, n - 1)) .* NodePot(n, :);
%! end
%! for n = 3:-1:1
%!   bwd(n, :) = (psi(:, :, n) * (bwd(n + 1, :) .* NodePot(n + 1, :)).').';
%! end
%! assert(Z, sum(fwd(4, :)), 1e-12 * Z);
%! assert(node, fwd .* bwd / Z, 1e-12);
%! assert(pair(:, :, 1), (fwd(1, :).' * (bwd(2, :) .* NodePot(2, :))) .* psi(:, :, 1) / Z, 1e-12);

%!test
%! % Complex potentials: psi = [1 1i; 0 1] gives Z = 2 + 1i.
%! [node, ~, Z] = starmrf_exact(complex(ones(2, 2), 0), [1 1i; 0 1], [1 2]);
%! assert(Z, 2 + 1i, 1e-15);
%! assert(node, [0.6+0.2i, 0.4-0.2i; 0.4-0.2i, 0.6+0.2i], 1e-15);

%!error <NodePot must be nNodes x nStates, one row per node; is NodePot transposed\?> starmrf_exact(ones(2, 3), ones(2), [1 2; 2 3])
%!error <psi must be 2 x 2 x 1> starmrf_exact(ones(3, 2), ones(3), [1 2])
%!error <too many to enumerate> starmrf_exact(ones(30, 2), ones(2), [1 2])

%!demo
%! % Loopy belief propagation beside the exact marginals on a 3-cycle.
%! [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3; 1 3], 3);
%! psi = [3 1; 1 3];  NodePot = [1 2; 1 1; 3 1];
%! exact = starmrf_exact(NodePot, psi, edges)
%! EdgePot = starmrf_edgepot('Kestrane', psi, edges, edgeIdx);
%! loopy = Kestrane(EdgePot, NodePot, 0, 100, 1e-10, starV, starE)
%! printf('largest difference: %.4f\n', max(abs(loopy(:) - exact(:))));
