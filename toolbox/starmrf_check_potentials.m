function starmrf_check_potentials(caller, NodePot, psi, edges)
%STARMRF_CHECK_POTENTIALS  Refuse potentials that no pairwise model has, naming the entry.
%
%  starmrf_check_potentials(caller, NodePot, psi, edges)
%
%  The checks of the front doors starmrf_bp and starmrf_meanfield (caller
%  names the one in the message), made before any other check of the model:
%
%    - NodePot given as nStates x nNodes: where edges name a node beyond the
%      rows of NodePot but within its columns, "NodePot must be nNodes x
%      nStates (one row per node); is it transposed?";
%    - an entry that is NaN or infinite (complex: in either part), or, for
%      real potentials, negative, e.g. "NodePot(17, 2) is negative:
%      potentials are nonnegative weights" (the first such entry in memory
%      order);
%    - a NodePot row with no nonzero entry: "NodePot row 5 is all zero: no
%      state is possible at node 5";
%    - a psi slice (or the shared psi, when there are edges) with no nonzero
%      entry: no pair of states is possible on that edge.
%
%  Each check is one pass over the array, so that models of millions of
%  nodes pay little for them. Returns nothing; ends in an error otherwise.
%
%  Example:
%      starmrf_check_potentials('starmrf_bp', [1 2; 3 4], [2 1; 1 2], [1 2])   % passes
%
%  See also starmrf_bp, starmrf_meanfield.

  nodes = size(NodePot, 1);
  if isnumeric(edges) && ~isempty(edges)
    top = max(edges(:));
    if top > nodes && top <= size(NodePot, 2)
      error('%s: NodePot must be nNodes x nStates (one row per node); is it transposed?', caller);
    end
  end
  if ~isnumeric(psi)
    psi = [];   % the front door names it
  end
  real_model = isreal(NodePot) && isreal(psi);
  check_entries(caller, 'NodePot', NodePot, real_model);
  check_entries(caller, 'psi', psi, real_model);
  empty_row = find(~any(NodePot, 2), 1);
  if ~isempty(empty_row) && size(NodePot, 2) > 0
    error('%s: NodePot row %d is all zero: no state is possible at node %d', caller, empty_row, empty_row);
  end
  S = size(NodePot, 2);
  if S > 0 && ndims(psi) <= 3 && size(psi, 1) == S && size(psi, 2) == S && size(psi, 3) > 0 ...
     && ~isempty(edges)
    empty_slice = find(~any(reshape(psi, S * S, []), 1), 1);
    if ~isempty(empty_slice)
      if size(psi, 3) == 1
        error('%s: psi is all zero: no pair of states is possible on any edge', caller);
      end
      where = '';
      if isnumeric(edges) && size(edges, 2) == 2 && size(edges, 1) >= empty_slice
        where = sprintf(' (nodes %d and %d)', edges(empty_slice, 1), edges(empty_slice, 2));
      end
      error('%s: psi(:, :, %d) is all zero: no pair of states is possible on edge %d%s', caller, ...
            empty_slice, empty_slice, where);
    end
  end
end

% The first entry of x that is NaN, infinite or (real potentials) negative.
function check_entries(caller, name, x, real_model)
  if real_model
    bad = find(~(x(:) >= 0 & x(:) < Inf), 1);
  else
    bad = find(~isfinite(x(:)), 1);
  end
  if isempty(bad)
    return;
  end
  v = x(bad);
  if isnan(v)
    what = 'is NaN: potentials are finite nonnegative weights';
  elseif ~isfinite(v)
    what = 'is infinite: potentials are finite nonnegative weights';
  else
    what = 'is negative: potentials are nonnegative weights';
  end
  if ~real_model
    what = strrep(what, 'finite nonnegative weights', 'finite numbers');
  end
  sub = cell(1, ndims(x));
  [sub{:}] = ind2sub(size(x), bad);
  error('%s: %s(%s) %s', caller, name, strjoin(cellfun(@num2str, sub, 'UniformOutput', false), ', '), what);
end

%!test
%! starmrf_check_potentials('starmrf_bp', [1 0; 0 2], [2 1; 1 2], [1 2]);
%! starmrf_check_potentials('starmrf_bp', [1 -1], complex(-ones(2), zeros(2)), zeros(0, 2));   % complex: any sign
%! starmrf_check_potentials('starmrf_bp', [1 1; 1 1], zeros(2), zeros(0, 2));   % no edge reads psi

%!error <NodePot\(3, 2\) is negative: potentials are nonnegative weights> starmrf_check_potentials('f', [1 1; 1 1; 1 -2; 1 1], [1 1; 1 1], [1 2])
%!error <f: NodePot\(1, 2\) is NaN: potentials are finite nonnegative weights> starmrf_check_potentials('f', [1 NaN; 2 -1], [1 1; 1 1], [1 2])
%!error <psi\(2, 1, 2\) is infinite> starmrf_check_potentials('f', ones(3, 2), cat(3, ones(2), [1 1; Inf 1]), [1 2; 2 3])
%!error <psi\(1, 2\) is NaN: potentials are finite numbers> starmrf_check_potentials('f', ones(2), [1 NaN*1i; 1 1], [1 2])
%!error <NodePot row 2 is all zero: no state is possible at node 2> starmrf_check_potentials('f', [1 1; 0 0; 0 0], ones(2), [1 2])
%!error <psi\(:, :, 2\) is all zero: no pair of states is possible on edge 2 \(nodes 3 and 2\)> starmrf_check_potentials('f', ones(3, 2), cat(3, ones(2), zeros(2)), [1 2; 3 2])
%!error <psi is all zero> starmrf_check_potentials('f', ones(3, 2), zeros(2), [1 2; 3 2])
%!error <NodePot must be nNodes x nStates \(one row per node\); is it transposed\?> starmrf_check_potentials('f', ones(2, 5), -ones(2), [1 2; 4 5])
