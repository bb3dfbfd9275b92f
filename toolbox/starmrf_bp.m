function R = starmrf_bp(NodePot, psi, edges, varargin)
%STARMRF_BP  Loopy belief propagation on a pairwise MRF, in one call.
%
%  R = starmrf_bp(NodePot, psi, edges)
%  R = starmrf_bp(NodePot, psi, edges, 'MaxIter', 100, 'OptTol', 1e-6)
%  R = starmrf_bp(NodePot, psi, edges, 'Damping', 0.5, 'Maximize', true)
%  R = starmrf_bp(NodePot, psi, edges, 'Messages', R0.messages)
%  R = starmrf_bp(NodePot, psi, edges, 'Schedule', 'residual')
%  R = starmrf_bp(NodePot, psi, edges, 'Pairwise', false)
%  R = starmrf_bp(NodePot, [], edges, 'Maximize', true, 'PsiForm', {'potts', 1.2})
%  R = starmrf_bp(NodePot, psi, edges, 'Precision', 'single')
%
%  Approximate marginals of
%      p(x) ~ prod_n NodePot(n, x_n) * prod_e psi(x_a, x_b, e),  [a b] = edges(e, :)
%  by message passing (sum-product, or max-product with 'Maximize'),
%  synchronous unless 'Schedule' says otherwise. The graph, the star form and the orientation of the edge
%  potentials are made here: psi is given the way starmrf_exact takes it, and
%  every result comes back per undirected edge in the orientation of edges.
%
%  Inputs
%    NodePot  nNodes x nStates, real or complex.
%    psi      nStates x nStates x m, psi(i, j, e) for state i of edges(e,1)
%             and state j of edges(e,2); or one nStates x nStates matrix
%             shared by every edge (indexed the same way). Real or complex.
%             Read in place: a shared matrix is never copied per edge.
%             [] with a form declared by PsiForm.
%    edges    m x 2 node numbers, one row per undirected edge (no self-loops,
%             no edge twice); [] for a graph without edges.
%  Options (name/value pairs, names in any case; see starmrf_options)
%    MaxIter   the sweep limit (default 100)
%    OptTol    converged when no belief entry changed by more than OptTol in
%              a sweep (complex: in modulus; default 1e-6)
%    Damping   alpha in [0, 1) (default 0): every new message becomes the
%              normalised (1 - alpha)*new + alpha*old. The fixed points are
%              those of undamped propagation; damping lets runs converge that
%              oscillate without it (try 0.5). Real and complex potentials.
%              A damped sweep moves the messages only (1 - alpha) of the way,
%              so the test asks the change to stay within (1 - alpha)*OptTol:
%              converged means, as without damping, every belief within about
%              OptTol of where one undamped sweep would put it (R.delta is
%              the damped change itself). Damping near 1 needs about
%              1/(1 - alpha) times the sweeps.
%    Maximize  true: max-product, new(a) = max_b psi(b, a)*prod(b), then
%              normalised; R.beliefs are max-marginals and R.labels the MAP
%              labels decoded from the messages (see labels below; default
%              false). Real potentials only: the largest of complex numbers
%              has no meaning.
%    Messages  start from these messages, as an earlier run returned them in
%              R.messages (2m x nStates; default []: uniform messages). The
%              first convergence test then compares with the beliefs those
%              messages give, so a run started from converged messages
%              converges in one sweep; with MaxIter 0 the messages and those
%              beliefs come back as they are. Without Messages the first test
%              compares with the raw NodePot, as in Kestrane.
%    Threads   threads for the sweeps (default 0: the STARMRF_THREADS setting,
%              else every core); results are the same for every count.
%    Verbose   k >= 1: a progress line every k sweeps ("starmrf_bp: sweep 40,
%              change 3.2e-05") and a closing line; 0 (default): quiet, nothing
%              is printed (R.converged says how the run ended).
%    Schedule  the order in which messages are sent (names in any case):
%              'parallel' (default): every message of a sweep from the
%                  messages of the sweep before, on Threads threads;
%              'sequential': node 1, 2, ..., nNodes in turn sends all its
%                  messages, each formed from the newest messages into it
%                  (those sent earlier in the same sweep included); every
%                  second sweep goes the other way, nNodes, ..., 1 (a chain
%                  numbered along itself is exact after two sweeps);
%              'residual': the message whose new value differs most from its
%                  current one (largest entry of the difference, after
%                  damping) is sent first, then the new values of the
%                  receiver's other messages are formed again; a sweep is
%                  2m messages sent, as many as a parallel sweep sends, but
%                  each costs more (a message into a node of degree d forms
%                  d - 1 new ones: hubs make it slow).
%              The same equations, damping, convergence test after every
%              sweep, fixed points and results; on a tree all three give the
%              exact marginals. 'sequential' and 'residual' often converge
%              in fewer sweeps, and undamped where parallel sweeps oscillate
%              (a Potts grid whose two checkerboard halves lean apart). On a
%              loopy graph with several fixed points (max-product often has
%              them) schedules may end at different ones. Both run on one
%              thread (Threads is then not used).
%    Pairwise  true (default): R.pairwise is formed; false: R has no field
%              pairwise and none of its work is done (on large models most of
%              the memory of a result and a good part of a short run), and
%              R.logZ, which is formed from the pairwise beliefs, is NaN.
%    PsiForm   'table' (default): every message from psi as a table, O(nStates^2)
%              each; 'auto': a shared real psi of one of the forms
%                  Potts              psi(i, j) = a where i == j, b elsewhere,
%                  truncated linear   psi(i, j) = c*exp(-w*min(|i - j|, t)),
%                  truncated quadratic psi(i, j) = c*exp(-w*min((i - j)^2, t))
%              (w > 0, t >= 1; recognised to within a few units in the last
%              place, every entry > 0) and of enough states that it pays
%              (Potts from 8 states, the truncated forms from 32; below, the
%              table costs no more) has its messages formed
%              in O(nStates):
%              max-product for all three, sum-product for Potts. R.psiForm
%              names the road taken ('table' where psi is of no such form, per
%              edge, or sum-product with a truncated form). Or declare the form,
%              with psi = []: {'potts', w} (psi = exp(-w*(i ~= j))),
%              {'trunclinear', w, t}, {'truncquad', w, t} (as starmrf_map takes
%              them, costs w >= 0 and t > 0, Inf: untruncated; one w for every
%              edge); the front door makes that nStates x nStates psi and reads
%              it as 'auto' does. The same answers as 'table' to rounding
%              (beliefs within about 1e-12 relative; labels the same but at
%              near ties); real potentials only. The truncated quadratic form
%              goes by the table above 1024 states.
%    Precision 'double' (default) or 'single': the type in which messages,
%              products and beliefs are held and formed. 'single' moves half
%              the bytes per sweep and holds half the message memory;
%              R.beliefs, R.pairwise and R.messages come back single (logZ,
%              delta and the rest double), beliefs typically within 1e-6 or
%              so of the double run's. NodePot, psi and Messages may be double
%              or single; a double one is rounded to single once, a row at a
%              time (a row of NodePot, the matrix of one edge, a message):
%              where an entry would leave the range of single (about 1e-38 to
%              3e38) the row is first scaled by a power of two, which changes
%              no normalised message or belief, so entries anywhere in the
%              range of double serve as long as each row's largest and
%              smallest non-zero entries lie within a factor of about 1e71
%              (2^237) of each other; in a row spread wider the largest
%              entries are kept and those more than that below the row's
%              largest lose digits or become 0. R.logZ is formed from the
%              potentials as given. OptTol*(1 - Damping) below eps('single')
%              (1.2e-7) cannot be checked in single: such a run goes on to
%              MaxIter and reports converged false. Real potentials, the
%              'parallel' schedule and PsiForm 'table' only; every thread
%              count gives the same results.
%              Ctrl-C: in Octave a run stops at the end of the sweep under way
%              and the call ends in the error "starmrf_bp: interrupted after
%              sweep N", returning nothing. MATLAB offers a MEX file no
%              documented way to see Ctrl-C, and Kestrane, Vossiter and
%              Pannock do not look: there a run goes on to MaxIter or
%              convergence, so bound long runs with MaxIter.
%
%  With every option at its default the results are those of Kestrane (real)
%  or Vossiter (complex) on the same model, bit for bit; the work is done by
%  the module starmrf_bp_mex on the same sweep code.
%
%  R, a struct with the fields
%    beliefs    nNodes x nStates node beliefs (max-marginals when maximizing),
%               rows summing to 1
%    pairwise   nStates x nStates x m, pairwise(:,:,e) the joint belief over
%               (state of edges(e,1), state of edges(e,2)), like psi; absent
%               with 'Pairwise', false
%    messages   2m x nStates: row e the message along edges(e,1) -> edges(e,2),
%               row m+e the message along edges(e,2) -> edges(e,1), each over
%               the states of the node receiving it; the form Messages takes
%    converged  true when the run ended by its convergence test and every
%               belief is finite
%    sweeps     the sweeps run, the converged one included
%    delta      the largest change of a belief entry in the last sweep (NaN
%               after no sweep, or when a NaN arose)
%    finite     true when every entry of every result is finite
%    logZ       the Bethe estimate of log Z from the final beliefs (exact on a
%               tree at convergence); NaN for complex potentials and for
%               max-product, where it is not defined, and with 'Pairwise',
%               false
%    history    the run's story, for starmrf_plot: history.delta (sweeps x 1)
%               the change of every sweep, by the measure of delta (its last
%               entry is delta), and history.tolerance the OptTol it was
%               tested against
%    labels     only when maximizing: nNodes x 1 states, fixed one node at
%               a time in breadth-first order from the lowest-numbered node of
%               each connected part, each node taking the state s of largest
%               NodePot(n,s) * (messages from its unlabelled neighbours)(s) *
%               psi(s, label) for each labelled neighbour (ties to the lowest
%               state). On a tree or forest, at convergence, this follows the
%               max-product messages back from each root: the labels are a MAP
%               assignment, also where max-marginals tie (the state of largest
%               max-marginal per node alone may then have probability 0). On a
%               graph with loops no MAP is promised: each label is the best
%               state given the labels already fixed around it.
%    precision  'double' or 'single', as asked
%    psiForm    only when PsiForm is not 'table': the road the messages took,
%               'table', 'potts', 'trunclinear' or 'truncquad'
%    energy     only when maximizing: the energy of labels,
%                   E(x) = sum_n -log NodePot(n, x_n) + sum_e -log psi(x_a, x_b, e),
%               lower for likelier labels (Inf where a label or pair is
%               forbidden by a zero potential)
%
%  Example (a 3-cycle, compared with the exact marginals):
%      psi = [3 1; 1 3];  NodePot = [1 2; 1 1; 3 1];  edges = [1 2; 2 3; 1 3];
%      R = starmrf_bp(NodePot, psi, edges, 'OptTol', 1e-10);
%      [exact, ~, Z] = starmrf_exact(NodePot, psi, edges);
%      max(abs(R.beliefs(:) - exact(:)))   % small: loopy beliefs are close here
%      [R.logZ, log(Z)]                    % the Bethe estimate beside the truth
%      M = starmrf_bp(NodePot, psi, edges, 'Maximize', true);
%      M.labels'                           % MAP labels
%
%  See also starmrf_options, starmrf_meanfield, starmrf_exact, Kestrane, Vossiter, starmrf_star.

  if nargin < 3
    error('starmrf_bp: needs NodePot, psi and edges; see help starmrf_bp');
  end
  opts = starmrf_options('starmrf_bp', varargin{:});
  if iscell(opts.PsiForm)
    psi = declared_psi(opts.PsiForm, psi, size(NodePot, 2));
  end
  if ~isnumeric(NodePot) || ndims(NodePot) ~= 2 || isempty(NodePot) && size(NodePot, 2) == 0
    error('starmrf_bp: NodePot must be an nNodes x nStates numeric matrix');
  end
  starmrf_check_potentials('starmrf_bp', NodePot, psi, edges);
  if ~isnumeric(psi)
    error('starmrf_bp: psi must be numeric');
  end
  % The module lays out the star form from the edge list itself. A list it
  % cannot take is refused by starmrf_star, in its words, before any check
  % that follows here: starmrf_star is asked only where a refusal is due.
  nNodes = size(NodePot, 1);
  if isempty(edges)
    edges = zeros(0, 2);
  end
  if isnumeric(edges) && isreal(edges) && (issparse(edges) || ~isa(edges, 'double'))
    edges = double(full(edges));
  end
  if ~(isa(edges, 'double') && isreal(edges) && ndims(edges) == 2 && size(edges, 2) == 2)
    starmrf_star(edges, nNodes);
  end
  S = size(NodePot, 2);
  m = size(edges, 1);
  if ndims(psi) > 3 || size(psi, 1) ~= S || size(psi, 2) ~= S || ~any(size(psi, 3) == [1 m])
    starmrf_star(edges, nNodes);
    error('starmrf_bp: psi must be %d x %d (shared) or %d x %d x %d (one per edge); nStates = columns of NodePot', ...
          S, S, S, S, m);
  end
  if ~isempty(opts.Messages) && ~isequal(size(opts.Messages), [2 * m, S])
    starmrf_star(edges, nNodes);
    error('starmrf_bp: option Messages must be %d x %d (2m x nStates, as R.messages), not %s', 2 * m, S, ...
          strjoin(arrayfun(@num2str, size(opts.Messages), 'UniformOutput', false), ' x '));
  end

  complexModel = iscomplex(NodePot) || iscomplex(psi);
  if complexModel && opts.Maximize
    starmrf_star(edges, nNodes);
    error('starmrf_bp: option Maximize needs real potentials (the largest of complex numbers has no meaning)');
  end
  inSingle = strcmp(opts.Precision, 'single');
  if inSingle && (complexModel || ~strcmp(opts.Schedule, 'parallel') || ~isequal(opts.PsiForm, 'table'))
    starmrf_star(edges, nNodes);
    error(['starmrf_bp: option Precision ''single'' needs real potentials, Schedule ''parallel'' and ' ...
           'PsiForm ''table'' (leave Precision out for the others)']);
  end
  % The float road takes single arrays as they are; everything else in double.
  if ~(inSingle && isa(NodePot, 'single'))
    NodePot = double(full(NodePot));
  end
  if ~(inSingle && isa(psi, 'single'))
    psi = double(full(psi));
  end
  if complexModel
    % Made complex as the last step, so that Octave keeps them complex.
    NodePot = complex(real(NodePot), imag(NodePot));
    psi = complex(real(psi), imag(psi));
  end
  formed = ~isequal(opts.PsiForm, 'table');
  if formed && complexModel
    starmrf_star(edges, nNodes);
    error('starmrf_bp: option PsiForm needs real potentials (complex ones go by the table: leave PsiForm out)');
  end
  schedule = find(strcmp(opts.Schedule, {'parallel', 'sequential', 'residual'})) - 1;
  try
    [bel, pair, msg, info, labels, history, road] = starmrf_bp_mex(NodePot, psi, edges, [], [], opts.MaxIter, ...
        opts.OptTol, opts.Damping, double(opts.Maximize), opts.Messages, opts.Threads, opts.Verbose, schedule, ...
        double(opts.Pairwise), double(formed), double(inSingle));
  catch err
    interrupted(err, edges, nNodes);
  end
  R = struct('beliefs', bel, 'pairwise', pair, 'messages', msg, ...
             'converged', info.converged, 'sweeps', info.sweeps, 'delta', info.delta, ...
             'finite', info.finite, 'logZ', info.logZ, ...
             'history', struct('delta', history, 'tolerance', opts.OptTol), 'precision', opts.Precision);
  if ~opts.Pairwise
    R = rmfield(R, 'pairwise');
  end
  if formed
    roads = {'table', 'potts', 'trunclinear', 'truncquad'};
    R.psiForm = roads{road + 1};
  end
  if opts.Maximize
    R.labels = labels;
    R.energy = labelling_energy(double(NodePot), double(psi), edges, R.labels);
  end
end

% E(x) = sum_n -log NodePot(n, x_n) + sum_e -log psi(x_a, x_b, e), [a b] = edges(e, :).
function E = labelling_energy(NodePot, psi, edges, x)
  n = size(NodePot, 1);
  S = size(NodePot, 2);
  E = -sum(log(NodePot((x(:) - 1) * n + (1:n)')));
  if ~isempty(edges)
    m = size(edges, 1);
    a = x(edges(:, 1));
    b = x(edges(:, 2));
    slice = (0:m-1)' * (size(psi, 3) > 1);
    E = E - sum(log(psi(a(:) + S * (b(:) - 1) + S * S * slice)));
  end
end

% The shared psi = exp(-cost) of a declared form {'potts', w},
% {'trunclinear', w, t} or {'truncquad', w, t}, over |i - j|.
function psi = declared_psi(form, psi, S)
  if ~isempty(psi)
    error('starmrf_bp: psi must be [] when the option PsiForm declares the form');
  end
  w = form{2};
  if ~(isscalar(w) && isfinite(w) && w >= 0)
    error('starmrf_bp: the weight of option PsiForm must be one finite number >= 0 (per-edge weights: give psi)');
  end
  d = abs((0:S-1)' - (0:S-1));
  if strcmpi(form{1}, 'potts')
    cost = double(d ~= 0);
  else
    t = form{3};
    if ~(isscalar(t) && t > 0)
      error('starmrf_bp: the truncation of option PsiForm must be a number > 0 (Inf: none)');
    end
    if strcmpi(form{1}, 'truncquad')
      d = d .^ 2;
    end
    cost = min(d, t);
  end
  if w == 0
    cost(:) = 0;   % 0*Inf is no cost
  end
  psi = exp(-w * double(cost));
end

% Ctrl-C ends the module's run with its message, to which Octave puts the
% module's name in front: passed on as the front door's own. An edge list the
% module refuses is named by starmrf_star.
function interrupted(err, edges, nNodes)
  at = strfind(err.message, 'starmrf_bp: interrupted after sweep');
  if isempty(at)
    if ~isempty(strfind(err.message, 'edges row'))
      starmrf_star(edges, nNodes);
    end
    rethrow(err);
  end
  error('starmrf_bp:interrupted', '%s', err.message(at(1):end));
end

%!shared NodePot, psi, edges
%! NodePot = [1 2; 1 1; 3 1; 2 2];
%! psi = cat(3, [2 1; 0.5 1], [1 3; 1 1], [1 0.2; 2 1]);   % not symmetric
%! edges = [2 1; 2 3; 4 3];                                % written either way round

%!test
%! % On a tree: the exact marginals, pairwise tables and log Z.
%! R = starmrf_bp(NodePot, psi, edges, 'OptTol', 1e-13);
%! [node, pair, Z] = starmrf_exact(NodePot, psi, edges);
%! assert(R.beliefs, node, 1e-12);
%! assert(R.pairwise, pair, 1e-12);
%! assert(R.logZ, log(Z), 1e-10);
%! assert(R.converged && R.finite && R.delta <= 1e-13);
%! assert(size(R.messages), [6 2]);
%! assert(sum(R.messages, 2), ones(6, 1), 1e-12);

%!test
%! % Messages in the orientation of edges: node 1 is a leaf, reached only
%! % along edges(1,:) = [2 1], so its belief is NodePot(1,:) times row 1;
%! % row m+1 leaves it, formed from NodePot(1,:) alone.
%! R = starmrf_bp(NodePot, psi, edges, 'OptTol', 1e-13);
%! b = NodePot(1, :) .* R.messages(1, :);
%! assert(R.beliefs(1, :), b / sum(b), 1e-12);
%! out = NodePot(1, :) * psi(:, :, 1).';
%! assert(R.messages(3 + 1, :), out / sum(out), 1e-12);

%!test
%! % Complex potentials run the complex module; still exact on a tree.
%! cpsi = psi .* exp(0.3i * reshape(1:12, 2, 2, 3));
%! R = starmrf_bp(NodePot, cpsi, edges, 'OptTol', 1e-13);
%! [node, pair] = starmrf_exact(NodePot, cpsi, edges);
%! assert(R.beliefs, node, 1e-10);
%! assert(R.pairwise, pair, 1e-10);
%! assert(isnan(R.logZ) && R.converged);

%!test
%! % Options: any case, the last one wins; a run cut short is not converged.
%! R = starmrf_bp(NodePot, psi, edges, 'maxiter', 50, 'MAXITER', 1, 'optTol', 0);
%! assert(R.sweeps == 1 && ~R.converged && R.delta > 0);
%! assert(R.history.delta, R.delta);

%!test
%! % The history: every sweep's change, the same as the change of a run cut
%! % short at that sweep; its last entry is R.delta.
%! R = starmrf_bp(NodePot, psi, edges, 'OptTol', 1e-12);
%! assert(size(R.history.delta), [R.sweeps, 1]);
%! assert(R.history.delta(end), R.delta);
%! assert(R.history.tolerance, 1e-12);
%! for k = 1:R.sweeps
%!   cut = starmrf_bp(NodePot, psi, edges, 'MaxIter', k, 'OptTol', 1e-12);
%!   assert(cut.history.delta, R.history.delta(1:k));
%! end
%! assert(all(R.history.delta(1:end-1) > 1e-12) && R.history.delta(end) <= 1e-12);
%! % Longer than the first buffers: evidence at one end of a chain of 400
%! % nodes, strongly coupled, still moving after 300 sweeps.
%! N = ones(400, 2);  N(1, :) = [3 1];
%! R = starmrf_bp(N, [1 1e-3; 1e-3 1], [1:399; 2:400].', 'MaxIter', 300, 'OptTol', 0);
%! assert(size(R.history.delta) == [300 1] && R.sweeps == 300 && ~R.converged);
%! assert(all(R.history.delta > 0.1) && R.history.delta(end) == R.delta);
%! R = starmrf_bp(NodePot, psi, edges, 'MaxIter', 0);
%! assert(size(R.history.delta), [0 1]);

%!test
%! % PsiForm: the O(nStates) road recognised or declared, the table's answers
%! % to rounding (a loopy Potts model, sum- and max-product).
%! NodePot = 1 + mod((1:4)' * (1:8), 5);
%! edges = [1 2; 2 3; 3 4; 4 1; 1 3];
%! psi = exp(1.1 * eye(8));
%! for maximize = [false true]
%!   T = starmrf_bp(NodePot, psi, edges, 'Maximize', maximize, 'OptTol', 1e-12);
%!   A = starmrf_bp(NodePot, psi, edges, 'Maximize', maximize, 'OptTol', 1e-12, 'PsiForm', 'auto');
%!   D = starmrf_bp(NodePot, [], edges, 'Maximize', maximize, 'OptTol', 1e-12, 'PsiForm', {'potts', 1.1});
%!   assert(strcmp(A.psiForm, 'potts') && strcmp(D.psiForm, 'potts') && ~isfield(T, 'psiForm'));
%!   assert(A.beliefs, T.beliefs, 1e-12);
%!   assert(D.beliefs, T.beliefs, 1e-12);
%! end
%! assert(isequal(A.labels, T.labels) && isequal(D.labels, T.labels) && abs(D.energy - T.energy - 1.1 * size(edges, 1)) < 1e-12);
%! % Truncated linear, declared: max-product by the O(S) road; sum-product by the table.
%! NodePot = 1 + mod((1:4)' * (1:32), 7);
%! L = starmrf_bp(NodePot, [], edges, 'Maximize', true, 'PsiForm', {'trunclinear', 0.7, 1.5});
%! d = abs((0:31)' - (0:31));
%! T = starmrf_bp(NodePot, exp(-0.7 * min(d, 1.5)), edges, 'Maximize', true);
%! assert(strcmp(L.psiForm, 'trunclinear') && isequal(L.labels, T.labels));
%! assert(L.beliefs, T.beliefs, 1e-12);
%! S = starmrf_bp(NodePot, [], edges, 'PsiForm', {'trunclinear', 0.7, 1.5});
%! assert(S.psiForm, 'table');
%! % Fewer than 8 states: the table's road.
%! P = starmrf_bp(NodePot(:, 1:3), [], edges, 'PsiForm', {'potts', 1});
%! assert(P.psiForm, 'table');

%!error <psi must be \[\] when the option PsiForm declares> starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'PsiForm', {'potts', 1})
%!error <weight of option PsiForm must be one finite number> starmrf_bp([1 1; 1 1], [], [1 2], 'PsiForm', {'potts', [1 2]})
%!error <truncation of option PsiForm must be a number > 0> starmrf_bp([1 1; 1 1], [], [1 2], 'PsiForm', {'truncquad', 1, 0})
%!error <PsiForm needs real potentials> starmrf_bp([1 1; 1 1], [1 2i; 2 1], [1 2], 'PsiForm', 'auto')
%!error <unknown option 'Damp'> starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'Damp', 0.5)
%!error <MaxIter must be a whole number> starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'MaxIter', -1)
%!error <has no value> starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'MaxIter')
%!error <self-loop> starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 1])

%!demo
%! % Denoise a small binary image: 4-neighbour grid, attractive couplings,
%! % evidence from noisy pixels; compare the restored image with the clean one.
%! rand('seed', 1);
%! clean = false(24, 32);  clean(6:19, 9:24) = true;
%! noisy = xor(clean, rand(size(clean)) < 0.1);
%! [r, c] = ndgrid(1:24, 1:32);  id = sub2ind(size(clean), r, c);
%! edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
%!          reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
%! NodePot = [0.9 * ~noisy(:) + 0.1 * noisy(:), 0.1 * ~noisy(:) + 0.9 * noisy(:)];
%! R = starmrf_bp(NodePot, [3 1; 1 3], edges);
%! restored = reshape(R.beliefs(:, 2) > 0.5, size(clean));
%! printf('converged %d after %d sweeps; pixel errors: noisy %d, restored %d\n', ...
%!        R.converged, R.sweeps, nnz(noisy ~= clean), nnz(restored ~= clean));
%!
%! % 4-label Potts segmentation, damped max-product: the MAP labels against
%! % the true regions (examples/starmrf_segment_demo.m does a whole image).
%! randn('state', 2);
%! [c, r] = meshgrid(1:60, 1:40);
%! truth = 1 + (c > 30) + 2 * (r > 20);
%! mu = [0.15 0.4 0.65 0.9];  sigma = 0.3;
%! noisy = mu(truth) + sigma * randn(40, 60);
%! id = reshape(1:2400, 40, 60);
%! edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
%!          reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
%! NodePot = exp(-(noisy(:) - mu) .^ 2 / (2 * sigma ^ 2));
%! R = starmrf_bp(NodePot, exp(1.2 * eye(4)), edges, 'Maximize', true, 'Damping', 0.5);
%! [~, likeliest] = max(NodePot, [], 2);
%! printf('converged %d after %d sweeps; wrong labels %.1f %% (likeliest per pixel %.1f %%)\n', ...
%!        R.converged, R.sweeps, 100 * mean(R.labels ~= truth(:)), 100 * mean(likeliest ~= truth(:)));
%! starmrf_plot(R);   % the change of every sweep against the tolerance
