function M = starmrf_map_model(caller, NodePot, psi, edges, opts)
%STARMRF_MAP_MODEL  The model of starmrf_map and starmrf_energy, as costs.
%
%  M = starmrf_map_model(caller, NodePot, psi, edges, opts)
%
%  Checks the model given to the front door caller and returns it as costs:
%  M.U (nNodes x nStates, -log NodePot unless opts.Energies), M.C (psi the
%  same way, or [] for a declared form), M.edges (int32 m x 2), M.form (0:
%  recognise a shared table, 1: general, 2: Potts, 3: truncated linear,
%  4: truncated quadratic), M.weight, M.trunc. Refused with a message naming
%  the input. Used by starmrf_map and starmrf_energy; not needed otherwise.
%
%  See also starmrf_map, starmrf_energy.

  if ~isnumeric(NodePot) || ~isreal(NodePot) || ndims(NodePot) ~= 2 || size(NodePot, 2) == 0
    error('%s: NodePot must be an nNodes x nStates real matrix (nStates >= 1)', caller);
  end
  [V, S] = size(NodePot);
  if isempty(edges)
    edges = zeros(0, 2);
  end
  if ~isnumeric(edges) || ~isreal(edges) || ndims(edges) ~= 2 || size(edges, 2) ~= 2
    error('%s: edges must be an m x 2 numeric array of node numbers', caller);
  end
  edges = double(full(edges));
  if any(edges(:) ~= fix(edges(:))) || any(edges(:) < 1) || any(edges(:) > V)
    error('%s: node numbers in edges must be integers in 1..%d (the rows of NodePot)', caller, V);
  end
  loop = find(edges(:, 1) == edges(:, 2), 1);
  if ~isempty(loop)
    error('%s: self-loop at node %d (edges row %d)', caller, edges(loop, 1), loop);
  end
  m = size(edges, 1);
  [~, first] = unique(sort(edges, 2), 'rows', 'first');
  if numel(first) < m
    twice = setdiff(1:m, first);
    error('%s: an edge is listed twice (edges row %d)', caller, twice(1));
  end

  M = struct('U', [], 'C', [], 'edges', int32(edges), 'form', 0, 'weight', 0, 'trunc', 0, 'S', S, 'm', m);
  pairwise = opts.Pairwise;
  if iscell(pairwise)
    if ~isempty(psi)
      error('%s: psi must be [] when the option Pairwise declares the form', caller);
    end
    M.form = find(strcmpi(pairwise{1}, {'potts', 'trunclinear', 'truncquad'})) + 1;
    M.weight = double(pairwise{2}(:));
    if ~(any(numel(M.weight) == [1 m]) && all(isfinite(M.weight)) && all(M.weight >= 0))
      error('%s: the weight of option Pairwise must be finite and >= 0, one or one per edge (%d)', caller, m);
    end
    if M.form > 2
      M.trunc = double(pairwise{3});
      if ~(isscalar(M.trunc) && M.trunc > 0)
        error('%s: the truncation of option Pairwise must be a number > 0 (Inf: none)', caller);
      end
    end
  else
    if ~isnumeric(psi) || ~isreal(psi) || ndims(psi) > 3 || size(psi, 1) ~= S || size(psi, 2) ~= S || ...
       ~any(size(psi, 3) == [1 m])
      error('%s: psi must be real, %d x %d (shared) or %d x %d x %d (one per edge); nStates = columns of NodePot', ...
            caller, S, S, S, S, m);
    end
    M.form = double(strcmpi(pairwise, 'general'));
  end

  if opts.Energies
    M.U = double(full(NodePot));
    M.C = double(full(psi));
    if any(isnan(M.U(:)) | M.U(:) == -Inf)
      error('%s: NodePot holds NaN or -Inf: costs are numbers or +Inf (forbidden)', caller);
    end
    if any(isnan(M.C(:)) | M.C(:) == -Inf)
      error('%s: psi holds NaN or -Inf: costs are numbers or +Inf (forbidden)', caller);
    end
  else
    if any(~(NodePot(:) >= 0 & NodePot(:) < Inf))
      error('%s: NodePot must hold finite potentials >= 0 (or costs, with ''Energies'', true)', caller);
    end
    if any(~(psi(:) >= 0 & psi(:) < Inf))
      error('%s: psi must hold finite potentials >= 0 (or costs, with ''Energies'', true)', caller);
    end
    M.U = -log(double(full(NodePot)));
    M.C = -log(double(full(psi)));
  end
end
