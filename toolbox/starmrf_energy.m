function E = starmrf_energy(NodePot, psi, edges, labels, varargin)
%STARMRF_ENERGY  The energy of a labelling of a pairwise MRF.
%
%  E = starmrf_energy(NodePot, psi, edges, labels)
%  E = starmrf_energy(U, C, edges, labels, 'Energies', true)
%  E = starmrf_energy(U, [], edges, labels, 'Energies', true, 'Pairwise', {'potts', w})
%
%      E(x) = sum_n -log NodePot(n, x_n) + sum_e -log psi(x_a, x_b, e),  [a b] = edges(e, :)
%
%  the cost that starmrf_map minimises (R.energy is this value of R.labels).
%  With 'Energies', true, NodePot and psi are the costs themselves:
%      E(x) = sum_n U(n, x_n) + sum_e C(x_a, x_b, e),
%  +Inf marking a forbidden state or pair (E is then +Inf).
%
%  Inputs as for starmrf_map: NodePot nNodes x nStates; psi nStates x nStates
%  (shared) or nStates x nStates x m, psi(i, j, e) over (state of edges(e,1),
%  state of edges(e,2)); edges m x 2; labels nNodes state numbers (1 ... nStates).
%  Options Energies and Pairwise as for starmrf_map (a declared form is always
%  in costs: {'potts', w}: w*[x_a ~= x_b]; {'trunclinear', w, t}:
%  w*min(|x_a - x_b|, t); {'truncquad', w, t}: w*min((x_a - x_b)^2, t); w one
%  number or one per edge).
%
%  Example:
%      edges = starmrf_grid(2, 2);  NodePot = [1 2; 2 1; 1 1; 3 1];
%      E = starmrf_energy(NodePot, exp(eye(2)), edges, [2; 1; 1; 1])
%
%  See also starmrf_map, starmrf_grid.

  if nargin < 4
    error('starmrf_energy: needs NodePot, psi, edges and labels; see help starmrf_energy');
  end
  opts = starmrf_options('starmrf_energy', varargin{:});
  M = starmrf_map_model('starmrf_energy', NodePot, psi, edges, opts);
  [V, S] = size(M.U);
  x = labels(:);
  if ~isnumeric(x) || ~isreal(x) || numel(x) ~= V || any(x ~= fix(x) | x < 1 | x > S)
    error('starmrf_energy: labels must be %d state numbers in 1..%d, one per node', V, S);
  end
  x = double(x);
  E = sum(M.U(sub2ind([V S], (1:V)', x)));
  if M.m == 0
    return;
  end
  a = x(double(M.edges(:, 1)));
  b = x(double(M.edges(:, 2)));
  if M.form <= 1
    if size(M.C, 3) == 1
      E = E + sum(M.C(a + S * (b - 1)));
    else
      E = E + sum(M.C(a + S * (b - 1) + S * S * (0:M.m - 1)'));
    end
    return;
  end
  d = abs(a - b);
  if M.form == 2
    f = double(d ~= 0);
  elseif M.form == 3
    f = min(d, M.trunc);
  else
    f = min(d .^ 2, M.trunc);
  end
  E = E + sum(M.weight .* f);
end

%!test
%! % Against the sum over every node and edge, written out.
%! NodePot = [1 2; 2 1; 1 1];  psi = cat(3, [2 1; 1 3], [1 4; 2 1]);  edges = [1 2; 3 2];
%! x = [2; 1; 2];
%! E = -log(NodePot(1, 2) * NodePot(2, 1) * NodePot(3, 2) * psi(2, 1, 1) * psi(2, 1, 2));
%! assert(starmrf_energy(NodePot, psi, edges, x), E, 1e-12);
%! assert(starmrf_energy(-log(NodePot), -log(psi), edges, x, 'Energies', true), E, 1e-12);

%!test
%! % Declared forms, one weight per edge; forbidden pairs.
%! U = zeros(3, 4);  edges = [1 2; 2 3];  x = [1; 4; 2];
%! assert(starmrf_energy(U, [], edges, x, 'Energies', true, 'Pairwise', {'potts', [2; 3]}), 5);
%! assert(starmrf_energy(U, [], edges, x, 'Energies', true, 'Pairwise', {'trunclinear', 1, 2}), 4);
%! assert(starmrf_energy(U, [], edges, x, 'Energies', true, 'Pairwise', {'truncquad', [1; 0.5], 5}), 7);
%! assert(starmrf_energy(U, [0 Inf; 1 0], [1 2], [1; 2; 1], 'Energies', true), Inf);

%!error <labels must be 2 state numbers> starmrf_energy([1 1; 1 1], [1 2; 2 1], [1 2], [1 3])
%!error <psi must be real, 2 x 2> starmrf_energy([1 1; 1 1], ones(3), [1 2], [1 1])
