function R = starmrf_meanfield(NodePot, psi, edges, varargin)
%STARMRF_MEANFIELD  Naive mean field on a pairwise MRF, with its free energy, in one call.
%
%  R = starmrf_meanfield(NodePot, psi, edges)
%  R = starmrf_meanfield(NodePot, psi, edges, 'MaxIter', 100, 'OptTol', 1e-6)
%
%  Approximates
%      p(x) ~ prod_n NodePot(n, x_n) * prod_e psi(x_a, x_b, e),  [a b] = edges(e, :)
%  by a product of one distribution per node, through Pannock's mean-field
%  updates (nodes in ascending number, in place, complex arithmetic). The
%  star form and the orientation of the edge potentials are made here: psi
%  is given the way starmrf_exact takes it.
%
%  Inputs
%    NodePot  nNodes x nStates, real or complex (made complex for Pannock).
%    psi      nStates x nStates x m, psi(i, j, e) for state i of edges(e,1)
%             and state j of edges(e,2); or one nStates x nStates matrix
%             shared by every edge. Real or complex. Every entry enters
%             through its logarithm: a 0 gives infinities or NaN.
%    edges    m x 2 node numbers, one row per undirected edge (no self-loops,
%             no edge twice); [] for a graph without edges.
%  Options (name/value pairs, names in any case; see starmrf_options)
%    MaxIter  the sweep limit (default 100)
%    OptTol   converged when (sum |change of real parts|)^2 + (sum |change
%             of imaginary parts|)^2 < OptTol^2 over a sweep (default 1e-6)
%    History  true: R.history.delta holds the change of every sweep (default
%             false: only the last one, the others NaN). Pannock reports
%             only its last sweep, so this reruns it cut short at every
%             sweep before the last: sweeps^2/2 sweeps in all; the status
%             lines of those runs are not shown.
%
%  Pannock prints its status line ("Converged in N iterations" or "Stopped
%  after maxIter = N iterations").
%
%  R, a struct with the fields
%    beliefs     nNodes x nStates node beliefs, rows summing to 1
%    pairwise    nStates x nStates x m, pairwise(:,:,e) = beliefs(a,:).' *
%                beliefs(b,:) for [a b] = edges(e,:), indexed like psi
%    freeEnergy  the variational free energy F = -U2 - U1 + S1 of the
%                beliefs (help Pannock); -F approximates log Z from below
%                for real positive potentials
%    converged   true when the run ended by its convergence test and every
%                belief is finite
%    sweeps      the sweeps run, the converged one included
%    delta       sqrt((sum |d re|)^2 + (sum |d im|)^2) of the last sweep (NaN
%                after no sweep, or when a NaN arose)
%    finite      true when every entry of every result is finite
%    history     for starmrf_plot: history.delta (sweeps x 1) the change of
%                every sweep by the measure of delta (with History false only
%                the last entry, the others NaN), history.tolerance OptTol
%  With real NodePot and psi whose results have no imaginary part, beliefs,
%  pairwise and freeEnergy are returned real.
%
%  Example (a 3-cycle; -F is below the exact log Z):
%      psi = [3 1; 1 3];  NodePot = [1 2; 1 1; 3 1];  edges = [1 2; 2 3; 1 3];
%      R = starmrf_meanfield(NodePot, psi, edges, 'OptTol', 1e-10);
%      [~, ~, Z] = starmrf_exact(NodePot, psi, edges);
%      [-R.freeEnergy, log(Z)]
%
%  See also starmrf_bp, starmrf_exact, Pannock, starmrf_star.

  if nargin < 3
    error('starmrf_meanfield: needs NodePot, psi and edges; see help starmrf_meanfield');
  end
  opts = starmrf_options('starmrf_meanfield', varargin{:});
  if ~isnumeric(NodePot) || ndims(NodePot) ~= 2 || size(NodePot, 2) == 0
    error('starmrf_meanfield: NodePot must be an nNodes x nStates numeric matrix');
  end
  starmrf_check_potentials('starmrf_meanfield', NodePot, psi, edges);
  if ~isnumeric(psi) || size(psi, 1) ~= size(NodePot, 2)
    error('starmrf_meanfield: psi must be %d x %d (nStates = columns of NodePot)', size(NodePot, 2), ...
          size(NodePot, 2));
  end
  if isempty(edges)
    edges = zeros(0, 2);
  end
  [starV, starE, edgeIdx, edges] = starmrf_star(edges, size(NodePot, 1));

  realModel = ~iscomplex(NodePot) && ~iscomplex(psi);
  EdgePot = starmrf_edgepot('Pannock', psi, edges, edgeIdx);
  NodePot = double(full(NodePot));
  % Made complex as the last step, so that Octave keeps them complex.
  EdgePot = complex(real(EdgePot), imag(EdgePot));
  NodePot = complex(real(NodePot), imag(NodePot));
  [bel, ~, pairBel, F, info] = Pannock(EdgePot, NodePot, opts.MaxIter, opts.OptTol, starV, starE);
  pair = starmrf_pairwise('Pannock', pairBel, edges, edgeIdx);
  % Real only where every imaginary part is 0: a NaN in one keeps it complex.
  if realModel && all(imag(bel(:)) == 0) && all(imag(pair(:)) == 0) && imag(F) == 0
    bel = real(bel);
    pair = real(pair);
    F = real(F);
  end

  % The change of every sweep: the last from this run, the earlier ones from
  % runs cut short there (the sweeps are the same, in the same order).
  history = NaN(info.sweeps, 1);
  if info.sweeps > 0
    history(end) = info.delta;
  end
  if opts.History
    for k = 1:info.sweeps - 1
      [~, ~, ~, ~, ~, cut] = evalc('Pannock(EdgePot, NodePot, k, opts.OptTol, starV, starE)');
      history(k) = cut.delta;
    end
  end
  R = struct('beliefs', bel, 'pairwise', pair, 'freeEnergy', F, ...
             'converged', info.converged, 'sweeps', info.sweeps, 'delta', info.delta, 'finite', info.finite, ...
             'history', struct('delta', history, 'tolerance', opts.OptTol));
end

%!shared NodePot, psi, edges
%! NodePot = [1 2; 1 1; 3 1; 2 2];
%! psi = cat(3, [2 1; 0.5 1], [1 3; 1 1], [1 0.2; 2 1]);   % not symmetric
%! edges = [2 1; 2 3; 4 3];                                % written either way round

%!test
%! % The mean-field fixed point, written out: each node's beliefs are its
%! % potential times exp(sum over neighbours of beliefs * log psi), with psi
%! % read from that node's side; the pairwise tables are outer products.
%! R = starmrf_meanfield(NodePot, psi, edges, 'OptTol', 1e-14, 'MaxIter', 1000);
%! assert(R.converged && R.finite && isreal(R.beliefs));
%! B = R.beliefs;
%! for n = 1:4
%!   field = zeros(1, 2);
%!   for e = 1:3
%!     if edges(e, 1) == n
%!       field = field + B(edges(e, 2), :) * log(psi(:, :, e)).';
%!     elseif edges(e, 2) == n
%!       field = field + B(edges(e, 1), :) * log(psi(:, :, e));
%!     end
%!   end
%!   b = NodePot(n, :) .* exp(field);
%!   assert(B(n, :), b / sum(b), 1e-10);
%! end
%! for e = 1:3
%!   assert(R.pairwise(:, :, e), B(edges(e, 1), :).' * B(edges(e, 2), :), 1e-15);
%! end

%!test
%! % The free energy bounds log Z from below; with no edges it is exact and
%! % the beliefs are the normalised potentials.
%! R = starmrf_meanfield(NodePot, psi, edges, 'OptTol', 1e-14, 'MaxIter', 1000);
%! [~, ~, Z] = starmrf_exact(NodePot, psi, edges);
%! assert(-R.freeEnergy <= log(Z) + 1e-12 && -R.freeEnergy > log(Z) - 1);
%! R = starmrf_meanfield(NodePot, [2 1; 1 2], []);
%! assert(R.beliefs, NodePot ./ sum(NodePot, 2), 1e-15);
%! assert(-R.freeEnergy, sum(log(sum(NodePot, 2))), 1e-12);
%! assert(size(R.pairwise), [2 2 0]);

%!test
%! % Complex potentials stay complex; the run is cut short by MaxIter.
%! R = starmrf_meanfield(NodePot, psi .* exp(0.2i), edges, 'maxIter', 2, 'OptTol', 0);
%! assert(iscomplex(R.beliefs) && R.sweeps == 2 && ~R.converged && R.delta > 0);
%! assert(sum(R.beliefs, 2), ones(4, 1), 1e-12);

%!test
%! % The history: the change of every sweep with History, the last alone
%! % without; a run cut short at sweep k has the first k changes.
%! R = starmrf_meanfield(NodePot, psi, edges, 'OptTol', 1e-12, 'History', true);
%! assert(size(R.history.delta) == [R.sweeps 1] && R.history.delta(end) == R.delta && R.history.tolerance == 1e-12);
%! assert(all(R.history.delta(1:end-1) >= 1e-12) && all(isfinite(R.history.delta)));
%! cut = starmrf_meanfield(NodePot, psi, edges, 'OptTol', 1e-12, 'MaxIter', 3, 'History', 1);
%! assert(cut.history.delta, R.history.delta(1:3));
%! quick = starmrf_meanfield(NodePot, psi, edges, 'OptTol', 1e-12);
%! assert(quick.history.delta(end), R.delta);
%! assert(all(isnan(quick.history.delta(1:end-1))));

%!error <unknown option 'Damping'> starmrf_meanfield([1 1; 1 1], [1 2; 2 1], [1 2], 'Damping', 0.5)
%!error <OptTol must be a real number> starmrf_meanfield([1 1; 1 1], [1 2; 2 1], [1 2], 'OptTol', NaN)
%!error <listed twice> starmrf_meanfield([1 1; 1 1], [1 2; 2 1], [1 2; 2 1])

%!demo
%! % Mean field and belief propagation beside the exact marginals of a small
%! % loopy model (a 3 x 3 grid, attractive couplings).
%! [r, c] = ndgrid(1:3, 1:3);  id = sub2ind([3 3], r, c);
%! edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
%!          reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
%! NodePot = [1 2; 1 1; 2 1; 1 1; 1 1; 1 1; 1 3; 1 1; 2 1];
%! psi = [2 1; 1 2];
%! MF = starmrf_meanfield(NodePot, psi, edges, 'History', true);
%! BP = starmrf_bp(NodePot, psi, edges);
%! [exact, ~, Z] = starmrf_exact(NodePot, psi, edges);
%! printf('largest belief error: mean field %.3f, belief propagation %.3f\n', ...
%!        max(abs(MF.beliefs(:) - exact(:))), max(abs(BP.beliefs(:) - exact(:))));
%! printf('log Z = %.4f; mean field -F = %.4f; Bethe %.4f\n', log(Z), -MF.freeEnergy, BP.logZ);
%! printf('mean field: change per sweep %s\n', sprintf('%.2g ', MF.history.delta));
