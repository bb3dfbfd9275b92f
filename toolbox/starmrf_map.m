function R = starmrf_map(NodePot, psi, edges, varargin)
%STARMRF_MAP  MAP labels of a pairwise MRF, with a lower bound that certifies them.
%
%  R = starmrf_map(NodePot, psi, edges)
%  R = starmrf_map(U, C, edges, 'Energies', true, 'GapTol', 1e-6, 'MaxIter', 500)
%  R = starmrf_map(U, [], edges, 'Energies', true, 'Pairwise', {'potts', 1})
%  R = starmrf_map(NodePot, psi, edges, 'Method', 'icm', 'Labels', R0.labels)
%
%  Minimises the energy
%      E(x) = sum_n -log NodePot(n, x_n) + sum_e -log psi(x_a, x_b, e),  [a b] = edges(e, :)
%  (with 'Energies', true: E(x) = sum_n U(n, x_n) + sum_e C(x_a, x_b, e), the
%  costs themselves, +Inf marking a forbidden state or pair; costs keep any
%  magnitude exact) by sequential tree-reweighted message passing: messages in
%  node order 1, 2, ... and back, each edge oriented from its lower node to its
%  higher one, every node's unary shared among the monotone chains through it.
%  Each iteration raises a lower bound on the minimum energy that never
%  decreases, and reads labels from the reparametrised unaries; R.gap =
%  R.energy - R.bound says how far from optimal R.labels can be (0: optimal).
%
%  Inputs
%    NodePot  nNodes x nStates potentials >= 0 (or costs, with Energies).
%    psi      nStates x nStates x m, psi(i, j, e) for state i of edges(e,1)
%             and state j of edges(e,2); or one nStates x nStates matrix shared
%             by every edge. Read in place; [] with a declared Pairwise form.
%    edges    m x 2 node numbers (no self-loop, no edge twice); [] for none.
%             starmrf_grid(h, w) makes those of an image.
%  Options (name/value pairs, names in any case; see starmrf_options)
%    MaxIter   the iteration limit (default 500); one iteration is a forward
%              and a backward pass
%    GapTol    converged when R.gap <= GapTol*|R.energy| (default 1e-6)
%    BoundTol  ... or when the bound rose by at most BoundTol*max(1, |bound|)
%              over the last 10 iterations and the labels stayed the same
%              (default 1e-9): the bound has stopped short of the energy
%    Method    'trws' (default); 'bp': damped max-product through starmrf_bp's
%              module, one sweep per iteration, the same outputs with bound and
%              gap NaN (it certifies nothing; Damping, default 0.5; converged
%              when no max-marginal moves by more than 1e-9 in a sweep; costs
%              of forbidden states become potentials of 0); 'icm': iterated
%              conditional modes from Labels (or from the best state of each
%              node alone), a refinement that stops when no label changes
%    Labels    start labels (nNodes state numbers); TRW-S keeps them unless it
%              finds labels of lower energy
%    Messages  R.messages of an earlier TRW-S run on the same model: go on
%              from there
%    Pairwise  'auto' (default): a shared psi that is Potts (one value on the
%              diagonal, one above it off it), truncated linear
%              c + w*min(|i - j|, t) or truncated quadratic c + w*min((i-j)^2, t)
%              in costs is recognised and its messages formed in O(nStates)
%              by distance transforms instead of O(nStates^2); 'general'
%              keeps the O(nStates^2) road; or declare the form in costs,
%              with psi = []: {'potts', w}, {'trunclinear', w, t},
%              {'truncquad', w, t}, w one number or one per edge (m x 1).
%    Energies  true: NodePot and psi are costs (default false: potentials)
%    Threads   threads for the passes (default 1; 0: STARMRF_THREADS, else
%              every core). Several threads cut the node order into blocks
%              about as long as the longest edge (|a - b|; a grid of h rows
%              in pixel order: its columns), each block into one band of
%              offsets per thread, and run the bands side by side as a
%              wavefront; results are the same for every count. A model
%              whose nodes hang on one another in single file (or whose
%              edges span nearly the whole order) runs on one thread
%              (R.threads says so). Where it pays: grids in pixel order of
%              300 x 300 nodes and more, on a machine with the cores free.
%              With 8 threads on 15 cores carrying 7 to 12 other jobs, an
%              iteration on 300 x 300 and 1000 x 1000 grids (nStates 4 and
%              16, Potts and truncated linear) took 1/2.1 to 1/4.5 of one
%              thread's time (median 1/3.7), and the 400 x 600 and 512 x
%              512 photo models reached their gaps 3.5 to 3.9 times sooner;
%              with 25 to 50 other jobs they gained nothing. The default
%              stays one thread: give Threads for large grids.
%              'icm' runs on one thread.
%    Verbose   k >= 1: a line every k iterations ("starmrf_map: iteration 10,
%              energy ..., bound ..., gap ..., 0.52 s"); 0 (default): quiet
%
%  R, a struct with the fields
%    labels      nNodes x 1 state numbers: the labels of least energy found
%    energy      E(labels), as starmrf_energy computes it
%    bound       a lower bound on min_x E(x) (NaN for 'bp' and 'icm'); it
%                holds however the run ends, and never exceeds energy
%    gap         energy - bound (0 when both are +Inf: no labelling is feasible)
%    iterations  iterations run
%    converged   true when the run ended by GapTol or BoundTol (bp, icm: as said)
%    history     the run's story, for starmrf_plot: history.energy and
%                history.bound (iterations x 1), after every iteration (the
%                best so far; bound NaN for 'bp' and 'icm')
%    seconds     time spent in the iterations
%    messages    2m x nStates (TRW-S): row e along edges(e,1) -> edges(e,2),
%                row m+e back, over the receiving node's states; the form
%                Messages takes
%    pairwise    the road the messages took: 'general', 'potts',
%                'trunclinear' or 'truncquad'
%    threads     threads the passes ran on
%
%  Example (an image segmentation):
%      img = rand(30, 40) > 0.5;  noisy = xor(img, rand(30, 40) < 0.2);
%      U = [noisy(:), ~noisy(:)] * 1.5;            % cost of label 1, label 2
%      R = starmrf_map(U, [], starmrf_grid(30, 40), 'Energies', true, 'Pairwise', {'potts', 1});
%      [R.energy, R.bound, R.gap]
%
%  See also starmrf_energy, starmrf_grid, starmrf_bp, starmrf_options, starmrf_read_uai.

  if nargin < 3
    error('starmrf_map: needs NodePot, psi and edges; see help starmrf_map');
  end
  opts = starmrf_options('starmrf_map', varargin{:});
  M = starmrf_map_model('starmrf_map', NodePot, psi, edges, opts);
  [V, S] = size(M.U);
  if ~isempty(opts.Labels) && numel(opts.Labels) ~= V || any(opts.Labels(:) > S)
    error('starmrf_map: option Labels must be %d state numbers in 1..%d, one per node', V, S);
  end
  if ~isempty(opts.Messages) && ~isequal(size(opts.Messages), [2 * M.m, S])
    error('starmrf_map: option Messages must be %d x %d (2m x nStates, as R.messages)', 2 * M.m, S);
  end
  method = lower(opts.Method);
  names = {'general', 'potts', 'trunclinear', 'truncquad'};
  if strcmp(method, 'bp')
    R = max_product(M, opts);
    return;
  end
  [labels, info, history, messages] = starmrf_map_mex(M.U, M.C, M.edges, M.form, M.weight, M.trunc, ...
      double(strcmp(method, 'icm')), opts.MaxIter, opts.GapTol, opts.BoundTol, double(opts.Labels(:)), ...
      double(opts.Messages), opts.Threads, opts.Verbose);
  R = struct('labels', labels, 'energy', info.energy, 'bound', info.bound, 'gap', info.gap, ...
             'iterations', info.iterations, 'converged', info.converged, ...
             'history', story(history), 'seconds', info.seconds, 'messages', messages, 'pairwise', names{info.road + 1}, ...
             'threads', info.threads);
end

% The iterations x 2 table [energy bound] as the history starmrf_plot draws.
function h = story(table)
  h = struct('energy', table(:, 1), 'bound', table(:, 2));
end

% Damped max-product, one sweep per call of starmrf_bp's module from the
% messages of the last, the energy of its labels after every sweep.
function R = max_product(M, opts)
  [V, S] = size(M.U);
  C = M.C;
  if M.form >= 2                     % the declared form as a table (per edge with per-edge weights)
    d = abs((1:S)' - (1:S));
    forms = {double(d ~= 0), min(d, M.trunc), min(d .^ 2, M.trunc)};
    f = forms{M.form - 1};
    C = f .* reshape(M.weight, 1, 1, []);
  end
  % Potentials scaled to a largest entry of 1 (per node, over all of psi).
  lo = min(M.U, [], 2);
  lo(~isfinite(lo)) = 0;
  NodePot = exp(-(M.U - lo));
  lo = min(C(isfinite(C)));
  psi = exp(-(C - sum(lo)));
  [starV, starE, edgeIdx] = starmrf_star(double(M.edges), V);
  m = M.m;
  edgeMap = zeros(2 * m, 2, 'int32');
  edgeMap(edgeIdx(:, 1), 1) = 1:m;
  edgeMap(edgeIdx(:, 2), 1) = 1:m;
  edgeMap(edgeIdx(:, 2), 2) = 1;
  energyOpts = {'Energies', true};
  if M.form >= 2
    energyOpts = [energyOpts, {'Pairwise', opts.Pairwise}];
  end
  msg = [];
  history = zeros(0, 2);
  best = Inf;  labels = ones(V, 1);  converged = false;
  t0 = tic;
  for it = 1:opts.MaxIter
    [~, ~, msg, info, x] = starmrf_bp_mex(NodePot, psi, starV, starE, edgeMap, 1, 1e-9, opts.Damping, 1, msg, ...
                                          opts.Threads, 0);
    e = starmrf_energy(M.U, M.C, double(M.edges), x, energyOpts{:});
    if e < best || it == 1
      [best, labels] = deal(e, x);
    end
    history(it, :) = [best, NaN];
    if opts.Verbose > 0 && mod(it, opts.Verbose) == 0
      fprintf('starmrf_map: iteration %d, energy %.10g, %.2f s\n', it, best, toc(t0));
    end
    if info.converged && it > 1
      converged = true;
      break;
    end
  end
  R = struct('labels', labels, 'energy', best, 'bound', NaN, 'gap', NaN, 'iterations', size(history, 1), ...
             'converged', converged, 'history', story(history), 'seconds', toc(t0), 'messages', msg, ...
             'pairwise', 'general', 'threads', opts.Threads);
end
