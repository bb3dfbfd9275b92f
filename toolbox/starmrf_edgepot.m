function EdgePot = starmrf_edgepot(module, psi, edges, edgeIdx)
%STARMRF_EDGEPOT  Edge-potential array laid out as a module reads it.
%
%  EdgePot = starmrf_edgepot(module, psi, edges, edgeIdx)
%
%  module   'Kestrane', 'Vossiter' (sum-product) or 'Pannock' (mean field).
%  psi      the potentials of the undirected edges: nStates x nStates x m,
%           psi(i, j, e) = psi_e(x_a = i, x_b = j) with [a b] = edges(e, :);
%           or one nStates x nStates matrix shared by every edge (still
%           indexed (state of edges(e,1), state of edges(e,2))). Real or
%           complex.
%  edges, edgeIdx   as returned by starmrf_star (m x 2 each).
%
%  EdgePot  nStates x nStates x 2m, slice k for edge index k (position k in
%           starE). Complex whenever psi is, stored as complex (complex()),
%           so that Octave keeps it complex even where every imaginary part
%           is 0 and Vossiter and Pannock accept it. Real psi gives a real
%           array; wrap it in complex() yourself for the complex modules.
%
%  Orientation rules (why the layouts differ):
%    Kestrane, Vossiter  The message update reads every slice with its FIRST
%        index over the states of the LOWER-numbered end of the edge, whichever
%        end owns the edge index. Both slices of edge e therefore hold
%        psi_e indexed (lower end, higher end): psi(:,:,e) when
%        edges(e,1) < edges(e,2), else psi(:,:,e).'. The pairwise step of
%        these modules reads slice k with the OWNER's state first, so with a
%        non-symmetric psi their PairBel is right only in the slice owned by
%        the lower-numbered end; starmrf_pairwise reads it from there.
%    Pannock  Every slice is read with the OWNER's state as row: the slice
%        of edges(e,1) -> edges(e,2) holds psi(:,:,e) and the slice of the
%        reverse edge holds psi(:,:,e).' (transpose, never conjugate).
%  For a symmetric psi all three layouts coincide. A module given psi itself,
%  one slice per undirected edge, refuses it: "EdgePot has m slices where
%  starE has 2m entries: it needs one slice per directed edge ...".
%
%  Example:
%      [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3], 3);
%      EdgePot = starmrf_edgepot('Kestrane', [2 1; 1 2], edges, edgeIdx);
%
%  See also starmrf_star, starmrf_pairwise, Kestrane, Vossiter, Pannock.

  if nargin ~= 4
    error('%s: wrong number of inputs; see help %s', mfilename(), mfilename());
  end
  meanField = module_reads_owner_first(module);
  m = size(edges, 1);
  if size(edges, 2) ~= 2 || ~isequal(size(edgeIdx), [m, 2])
    error('starmrf_edgepot: edges and edgeIdx must both be m x 2 (from starmrf_star)');
  end
  S = size(psi, 1);
  if ndims(psi) > 3 || size(psi, 2) ~= S || ~(size(psi, 3) == m || size(psi, 3) == 1) || ~isnumeric(psi)
    error('starmrf_edgepot: psi must be nStates x nStates x m (m = %d edges) or one nStates x nStates matrix', m);
  end
  nEdges = 2 * m;
  if any(sort(edgeIdx(:)) ~= (1:nEdges)')
    error('starmrf_edgepot: edgeIdx must hold every edge index 1..%d once', nEdges);
  end
  % Laid out part by part, complexity decided here: repmat, full, double and
  % indexed assignment all leave a real array behind where every imaginary
  % part is 0.
  isComplex = iscomplex(psi);
  copies = 1;
  if size(psi, 3) ~= m
    copies = m;                    % one shared matrix
  end
  re = repmat(double(full(real(psi))), [1, 1, copies]);
  if isComplex
    im = repmat(double(full(imag(psi))), [1, 1, copies]);
    EdgePot = complex(layout(re, edges, edgeIdx, meanField), layout(im, edges, edgeIdx, meanField));
  else
    EdgePot = layout(re, edges, edgeIdx, meanField);
  end
end

function P = layout(psi, edges, edgeIdx, meanField)
  S = size(psi, 1);
  psiT = permute(psi, [2 1 3]);      % the transpose of every slice
  forward = edgeIdx(:, 1);           % edges(e,1) -> edges(e,2)
  reverse = edgeIdx(:, 2);           % edges(e,2) -> edges(e,1)
  P = zeros(S, S, 2 * size(edges, 1));
  if meanField
    P(:, :, forward) = psi;
    P(:, :, reverse) = psiT;
  else
    lowFirst = psi;
    flip = edges(:, 1) > edges(:, 2);
    lowFirst(:, :, flip) = psiT(:, :, flip);
    P(:, :, forward) = lowFirst;
    P(:, :, reverse) = lowFirst;
  end
end

function meanField = module_reads_owner_first(module)
  if ~ischar(module)
    error('starmrf_edgepot: module must be ''Kestrane'', ''Vossiter'' or ''Pannock''');
  end
  switch lower(module)
    case {'kestrane', 'vossiter'}
      meanField = false;
    case 'pannock'
      meanField = true;
    otherwise
      error('starmrf_edgepot: unknown module ''%s'' (Kestrane, Vossiter or Pannock)', module);
  end
end

%!shared edges, edgeIdx, P
%! [~, ~, edgeIdx, edges] = starmrf_star([1 2; 3 2], 3);   % edge 2 given higher end first
%! P = cat(3, [1 2; 3 4], [5 6; 7 8]);

%!test
%! % Sum-product: both slices of an edge hold psi indexed (lower end, higher).
%! K = starmrf_edgepot('Kestrane', P, edges, edgeIdx);
%! assert(size(K), [2 2 4]);
%! assert(K(:, :, edgeIdx(1, :)), cat(3, P(:, :, 1), P(:, :, 1)));
%! assert(K(:, :, edgeIdx(2, :)), cat(3, P(:, :, 2).', P(:, :, 2).'));

%!test
%! % Mean field: the owner's state is the row; a transpose, never a conjugate.
%! Pc = complex(P, cat(3, [1 0; 0 0], [0 1; 0 0]));
%! M = starmrf_edgepot('Pannock', Pc, edges, edgeIdx);
%! assert(M(:, :, edgeIdx(:, 1)), Pc);
%! assert(M(:, :, edgeIdx(:, 2)), permute(Pc, [2 1 3]));

%!test
%! % A complex psi whose imaginary parts are all 0 stays complex.
%! assert(iscomplex(starmrf_edgepot('Vossiter', complex([2 1; 0 1], zeros(2)), edges, edgeIdx)));

%!testif ; exist('Kestrane') == 3
%! % On a tree the beliefs from this layout are the exact marginals, also for
%! % a psi that is not symmetric.
%! NodePot = [1 2; 3 1; 1 1];
%! [starV, starE] = starmrf_star(edges, 3);
%! EdgePot = starmrf_edgepot('Kestrane', P, edges, edgeIdx);
%! [~, bel] = evalc('Kestrane(EdgePot, NodePot, 0, 50, 1e-14, starV, starE)');
%! assert(bel, starmrf_exact(NodePot, P, edges), 1e-12);

%!error <unknown module 'Tellimor'> starmrf_edgepot('Tellimor', P, edges, edgeIdx)
%!error <nStates x nStates x m \(m = 2 edges\)> starmrf_edgepot('Kestrane', ones(2, 3), edges, edgeIdx)
%!error <every edge index 1..4> starmrf_edgepot('Kestrane', P, edges, ones(2, 2))

%!demo
%! % One potential per undirected edge (psi is indexed by the states of
%! % edges(e,1) and edges(e,2)) becomes two slices per edge, one per entry of
%! % starE, in the orientation each module reads.
%! [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 3 2], 3);
%! psi = cat(3, [2 1; 0 1], [1 3; 0 1]);
%! forSumProduct = starmrf_edgepot('Kestrane', psi, edges, edgeIdx)
%! forMeanField = starmrf_edgepot('Pannock', psi, edges, edgeIdx)
