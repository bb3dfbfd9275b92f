function test_starmrf_bp_edge_list()
  % starmrf_bp hands the module its edge list, which lays out the star form
  % itself. Every field of R is the one of the road through starmrf_star and
  % the star lists, bit for bit; every refusal of a bad edge list is
  % starmrf_star's own, before any check of the potentials or options that
  % follows it.
  skip_unless_built('starmrf_bp_mex');

  rand('seed', 7);
  n = 30;
  [a, b] = find(triu(rand(n) < 0.15, 1));
  flip = rand(numel(a), 1) < 0.5;           % written either way round
  edges = [a, b];
  edges(flip, :) = edges(flip, [2 1]);
  edges = edges(randperm(numel(a)), :);     % in no particular order
  m = rows(edges);
  S = 3;
  NodePot = rand(n, S) + 0.2;
  perEdge = rand(S, S, m) + 0.1;
  shared = rand(S) + 0.1;
  messages = rand(2 * m, S);
  runs = {
    {shared, 'MaxIter', 0}
    {shared, 'MaxIter', 0, 'Messages', messages}
    {perEdge, 'MaxIter', 8}
    {perEdge, 'MaxIter', 8, 'Maximize', true, 'Damping', 0.3}
    {shared, 'MaxIter', 8, 'Schedule', 'sequential', 'Messages', messages}
    {perEdge .* exp(0.2i * rand(S, S, m)), 'MaxIter', 8}
    {shared, 'MaxIter', 8, 'Pairwise', false}
  };
  for k = 1:numel(runs)
    psi = runs{k}{1};
    options = runs{k}(2:end);
    for given = {edges, int32(edges), sparse(edges)}
      R = starmrf_bp(NodePot, psi, given{1}, options{:});
      P = star_road(NodePot, psi, edges, options{:});
      assert(isequal(fieldnames(R), fieldnames(P)), 'run %d: fields differ', k);
      for f = fieldnames(R).'
        x = R.(f{1});
        y = P.(f{1});
        if isstruct(x)
          same = same_bits(x.delta, y.delta) && same_bits(x.tolerance, y.tolerance);
        else
          same = same_bits(double(x), double(y)) && strcmp(class(x), class(y));
        end
        assert(same, 'run %d (%s edges): R.%s differs', k, class(given{1}), f{1});
      end
    end
  end

  % Bad edge lists: starmrf_star's message, also where psi, Messages or
  % Maximize would be refused too.
  ok = [1 2; 2 3; 3 4];
  N = ones(4, 2);
  lists = {[1 2; 2 1; 3 4], [1 2; 2 2; 3 4], [1 2; 2 5; 3 4], [1 2; 2.5 3; 3 4], [1 2; NaN 3; 3 4], ...
           [1 2 3; 2 3 4], {1, 2}, [1 2; 2 3] * 1i, logical(ok)};
  for i = 1:numel(lists)
    E = lists{i};
    try
      starmrf_star(E, 4);
      error('list %d: starmrf_star takes it', i);
    catch err
      expected = err.message;
    end
    calls = {@() starmrf_bp(N, ones(2), E), @() starmrf_bp(N, ones(3), E), ...
             @() starmrf_bp(N, ones(2), E, 'Messages', ones(5, 2)), ...
             @() starmrf_bp(N * 1i, ones(2), E, 'Maximize', true)};
    for c = 1:numel(calls)
      try
        calls{c}();
        error('list %d, call %d: not refused', i, c);
      catch err
        assert(strcmp(err.message, expected), 'list %d, call %d: "%s", not "%s"', i, c, err.message, expected);
      end
    end
  end
  % A good list with a bad psi: the psi is named.
  refuses(@() starmrf_bp(N, ones(3), ok), 'starmrf_bp: psi must be 2 x 2');
  printf('test_starmrf_bp_edge_list: passed\n');
end

% The road through the star lists: starmrf_star, the position map, the module.
function R = star_road(NodePot, psi, edges, varargin)
  opts = starmrf_options('starmrf_bp', varargin{:});
  [starV, starE, edgeIdx] = starmrf_star(edges, rows(NodePot));
  m = rows(edges);
  edgeMap = zeros(2 * m, 2, 'int32');
  edgeMap(edgeIdx(:, 1), 1) = 1:m;
  edgeMap(edgeIdx(:, 2), 1) = 1:m;
  edgeMap(edgeIdx(:, 2), 2) = 1;
  if iscomplex(psi)
    NodePot = complex(NodePot, 0);
  end
  schedule = find(strcmp(opts.Schedule, {'parallel', 'sequential', 'residual'})) - 1;
  [bel, pair, msg, info, labels, history] = starmrf_bp_mex(NodePot, psi, starV, starE, edgeMap, opts.MaxIter, ...
      opts.OptTol, opts.Damping, double(opts.Maximize), opts.Messages, opts.Threads, opts.Verbose, schedule, ...
      double(opts.Pairwise));
  R = struct('beliefs', bel, 'pairwise', pair, 'messages', msg, ...
             'converged', info.converged, 'sweeps', info.sweeps, 'delta', info.delta, ...
             'finite', info.finite, 'logZ', info.logZ, ...
             'history', struct('delta', history, 'tolerance', opts.OptTol), 'precision', opts.Precision);
  if ~opts.Pairwise
    R = rmfield(R, 'pairwise');
  end
  if opts.Maximize
    R.labels = labels;
    R.energy = starmrf_energy_of(NodePot, psi, edges, labels);
  end
end

function E = starmrf_energy_of(NodePot, psi, edges, x)
  n = rows(NodePot);
  S = columns(NodePot);
  E = -sum(log(NodePot((x(:) - 1) * n + (1:n)')));
  slice = (0:rows(edges)-1)' * (size(psi, 3) > 1);
  E = E - sum(log(psi(x(edges(:, 1)) + S * (x(edges(:, 2)) - 1) + S * S * slice)));
end
