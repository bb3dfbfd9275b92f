function pair = starmrf_pairwise(module, PairBel, edges, edgeIdx)
%STARMRF_PAIRWISE  Pairwise beliefs of a module, one table per undirected edge.
%
%  pair = starmrf_pairwise(module, PairBel, edges, edgeIdx)
%
%  PairBel is the pairwise-belief output of Kestrane or Vossiter (4th output)
%  or of Pannock (3rd output), one slice per edge index. pair(:,:,e) is the
%  belief over (state of edges(e,1), state of edges(e,2)), indexed like the
%  psi of starmrf_edgepot and the pairMarg of starmrf_exact.
%
%  Kestrane and Vossiter read slice k in their pairwise step with the owner's
%  state first, while their message update (and starmrf_edgepot) lays every
%  slice out as (lower-numbered end, higher). The slice owned by the
%  lower-numbered end is the one computed with the potential as the messages
%  used it, so it is taken here, and transposed when edges(e,1) is the higher
%  end. Pannock's slices are products of the two beliefs; the slice of
%  edges(e,1) -> edges(e,2) is taken as it is.
%
%  See also starmrf_edgepot, starmrf_exact.

  if nargin ~= 4
    error('%s: wrong number of inputs; see help %s', mfilename(), mfilename());
  end
  if ~ischar(module) || ~any(strcmpi(module, {'Kestrane', 'Vossiter', 'Pannock'}))
    error('starmrf_pairwise: module must be ''Kestrane'', ''Vossiter'' or ''Pannock''');
  end
  m = size(edges, 1);
  if size(edges, 2) ~= 2 || ~isequal(size(edgeIdx), [m, 2]) || size(PairBel, 3) ~= 2 * m
    error('starmrf_pairwise: PairBel must have one slice per edge index of edges/edgeIdx');
  end
  if strcmpi(module, 'Pannock')
    pair = PairBel(:, :, edgeIdx(:, 1));
    return;
  end
  flip = edges(:, 1) > edges(:, 2);
  lowOwned = edgeIdx(:, 1);
  lowOwned(flip) = edgeIdx(flip, 2);
  pair = PairBel(:, :, lowOwned);
  pair(:, :, flip) = permute(pair(:, :, flip), [2 1 3]);
end

%!testif ; exist('Kestrane') == 3
%! % On a tree Kestrane's pairwise beliefs, read per undirected edge, are the
%! % exact pairwise marginals, for edges given either way round and a psi
%! % that is not symmetric.
%! [starV, starE, edgeIdx, edges] = starmrf_star([2 1; 2 3; 4 3], 4);
%! psi = cat(3, [2 1; 0 1], [1 3; 2 1], [1 0.5; 4 1]);
%! NodePot = [1 2; 3 1; 1 1; 2 2];
%! EdgePot = starmrf_edgepot('Kestrane', psi, edges, edgeIdx);
%! [~, ~, ~, ~, PairBel] = evalc('Kestrane(EdgePot, NodePot, 0, 50, 1e-14, starV, starE)');
%! [~, pairExact] = starmrf_exact(NodePot, psi, edges);
%! assert(starmrf_pairwise('Kestrane', PairBel, edges, edgeIdx), pairExact, 1e-12);

%!test
%! % Pannock's slice of edges(e,1) -> edges(e,2) is taken as it is.
%! [~, ~, edgeIdx, edges] = starmrf_star([2 1], 2);
%! PairBel = cat(3, [1 2; 3 4], [1 3; 2 4]);
%! assert(starmrf_pairwise('Pannock', PairBel, edges, edgeIdx), PairBel(:, :, edgeIdx(1, 1)));

%!error <one slice per edge index> starmrf_pairwise('Kestrane', ones(2, 2, 3), [1 2], [1 2])
