function test_starmrf_bp_options()
  % The options of starmrf_bp (its module starmrf_bp_mex): defaults bit for bit
  % the results of the old road through Kestrane / Vossiter and the helpers,
  % shared psi read in place as the expanded one, Damping at a fixed point
  % and on an oscillating model, Maximize against brute-force MAP on trees,
  % Messages fed back, Threads, Verbose, and refusals naming the option.
  skip_unless_built('Kestrane', 'Vossiter', 'starmrf_bp_mex');
  rand('state', 11);

  % Defaults: the old road, bit for bit, on loopy graphs, real and complex,
  % per-edge and shared psi, edges written either way round.
  for trial = 1:6
    n = 8;  S = 2 + mod(trial, 3);
    E = [random_tree(n); 1 n; 2 n - 1; 3 n - 2];
    E = unique(sort(E, 2), 'rows');
    E(1:2:end, :) = E(1:2:end, [2 1]);
    psi = 0.3 + rand(S, S, size(E, 1));
    if mod(trial, 2) == 0
      psi = psi(:, :, 1);                      % one matrix for every edge
    end
    NodePot = 0.2 + rand(n, S);
    if trial >= 5
      psi = psi .* exp(0.4i * rand(size(psi)));
    end
    R = starmrf_bp(NodePot, psi, E, 'MaxIter', 30, 'OptTol', 1e-12);
    old = old_road(NodePot, psi, E, 30, 1e-12);
    for f = fieldnames(old)'
      assert(isequaln(R.(f{1}), old.(f{1})), 'trial %d: %s differs from the fixed module', trial, f{1});
    end
    assert(~isfield(R, 'labels'));
  end

  % A shared matrix gives what the same matrix copied per edge gives.
  [NodePot, E] = deal(0.2 + rand(9, 3), grid_edges(3, 3));
  psi = 0.5 + rand(3);
  A = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-12);
  B = starmrf_bp(NodePot, repmat(psi, [1 1 size(E, 1)]), E, 'OptTol', 1e-12);
  assert(isequaln(A, B));

  % Pairwise false: no field pairwise, logZ NaN, everything else as before.
  for maximize = [false true]
    C = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-12, 'Maximize', maximize, 'pairwise', false);
    D = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-12, 'Maximize', maximize, 'Pairwise', true);
    assert(~isfield(C, 'pairwise') && isfield(D, 'pairwise') && isnan(C.logZ));
    assert(isequaln(rmfield(C, 'logZ'), rmfield(D, {'pairwise', 'logZ'})));
  end
  refuses(@() starmrf_bp(NodePot, psi, E, 'Pairwise', 2), 'option Pairwise must be true or false');

  % Damping: the fixed points of undamped propagation (loopy grid, both
  % arithmetics); a damped run started from undamped messages stays there.
  for cpx = [false true]
    psi = 0.5 + rand(2, 2, size(E, 1));
    if cpx
      psi = psi .* exp(0.2i * rand(size(psi)));
    end
    U = starmrf_bp(NodePot(:, 1:2), psi, E, 'OptTol', 1e-14, 'MaxIter', 2000);
    for alpha = [0.3 0.7]
      D = starmrf_bp(NodePot(:, 1:2), psi, E, 'OptTol', 1e-14, 'MaxIter', 5000, 'Damping', alpha);
      assert(U.converged && D.converged, 'damping %g', alpha);
      assert(max(abs(D.beliefs(:) - U.beliefs(:))) < 1e-9, 'damping %g: beliefs moved', alpha);
      assert(max(abs(D.pairwise(:) - U.pairwise(:))) < 1e-9, 'damping %g: pairwise moved', alpha);
    end
  end

  % An oscillating model: a 4-label Potts grid, beta = 1.2, whose two
  % checkerboard halves lean to different labels. Synchronous propagation
  % splits into its two parities (bipartite graph), each settling in another
  % phase: a cycle of period 2. Damping 0.5 couples them and converges.
  [h, w] = deal(12, 16);
  E = grid_edges(h, w);
  [c, r] = meshgrid(1:w, 1:h);
  checker = mod(r + c, 2) == 0;
  NodePot = ones(h * w, 4);
  NodePot(checker(:), 1) = 1.5;
  NodePot(~checker(:), 2) = 1.5;
  potts = exp(1.2 * eye(4));
  U = starmrf_bp(NodePot, potts, E, 'MaxIter', 200);
  V = starmrf_bp(NodePot, potts, E, 'MaxIter', 201);
  W = starmrf_bp(NodePot, potts, E, 'MaxIter', 202);
  assert(~U.converged && max(abs(U.beliefs(:) - V.beliefs(:))) > 0.5, 'undamped Potts should oscillate');
  assert(max(abs(U.beliefs(:) - W.beliefs(:))) < 1e-12, 'with period 2');
  D = starmrf_bp(NodePot, potts, E, 'MaxIter', 400, 'Damping', 0.5);
  assert(D.converged && D.finite, 'damped Potts: %d sweeps, change %g', D.sweeps, D.delta);
  % ... at a fixed point of the undamped scheme: one undamped sweep from it
  % stays (messages in, messages out).
  F = starmrf_bp(NodePot, potts, E, 'MaxIter', 1, 'OptTol', 1e-5, 'Messages', D.messages);
  assert(F.converged && max(abs(F.messages(:) - D.messages(:))) < 1e-5);

  % Maximize: on trees the labels are the brute-force MAP; the beliefs are
  % max-marginals, which peak at the MAP state.
  rand('state', 7);
  for trial = 1:8
    n = 5 + mod(trial, 3);  S = 2 + mod(trial, 2);
    E = random_tree(n);
    psi = 0.1 + rand(S, S, n - 1);
    NodePot = 0.1 + rand(n, S);
    R = starmrf_bp(NodePot, psi, E, 'Maximize', true, 'OptTol', 1e-13);
    x = brute_map(NodePot, psi, E);
    assert(isequal(R.labels, x), 'trial %d: labels %s, MAP %s', trial, mat2str(R.labels'), mat2str(x'));
    assert(R.converged && isnan(R.logZ) && isequal(size(R.labels), [n 1]));
    assert(max(abs(sum(R.beliefs, 2) - 1)) < 1e-12);
  end
  % Ties go to the lowest state.
  R = starmrf_bp(ones(3, 3), ones(3), [1 2; 2 3], 'Maximize', true);
  assert(isequal(R.labels, [1; 1; 1]));

  % Messages: a run from converged messages converges in one sweep and gives
  % the same beliefs; a run cut short and continued reaches the same point.
  NodePot = 0.2 + rand(12, 2);
  E = grid_edges(3, 4);
  psi = 0.5 + rand(2, 2, size(E, 1));
  R = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-12, 'MaxIter', 500);
  again = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-9, 'Messages', R.messages);
  assert(again.sweeps == 1 && again.converged && max(abs(again.beliefs(:) - R.beliefs(:))) < 1e-10);
  first = starmrf_bp(NodePot, psi, E, 'OptTol', 0, 'MaxIter', 7);
  rest = starmrf_bp(NodePot, psi, E, 'OptTol', 0, 'MaxIter', 5, 'Messages', first.messages);
  whole = starmrf_bp(NodePot, psi, E, 'OptTol', 0, 'MaxIter', 12);
  assert(isequal(rest.messages, whole.messages) && isequal(rest.beliefs, whole.beliefs));
  none = starmrf_bp(NodePot, psi, E, 'MaxIter', 0, 'Messages', R.messages);
  assert(isequal(none.messages, R.messages) && max(abs(none.beliefs(:) - R.beliefs(:))) < 1e-10);
  assert(none.sweeps == 0 && ~none.converged && isnan(none.delta));

  % Threads: the same bits for every count; Verbose: progress lines, quiet
  % by default.
  E = grid_edges(40, 40);
  NodePot = 0.2 + rand(1600, 3);
  psi = 0.5 + rand(3);
  one = starmrf_bp(NodePot, psi, E, 'Threads', 1, 'MaxIter', 15, 'Damping', 0.2);
  for t = [2 3 8]
    assert(isequal(one, starmrf_bp(NodePot, psi, E, 'Threads', t, 'MaxIter', 15, 'Damping', 0.2)), '%d threads', t);
  end
  out = evalc('starmrf_bp(NodePot, psi, E, ''MaxIter'', 15, ''OptTol'', 0);');
  assert(isempty(out), 'quiet by default, printed: %s', out);
  out = evalc('starmrf_bp(NodePot, psi, E, ''MaxIter'', 15, ''OptTol'', 0, ''Verbose'', 5);');
  lines = strsplit(strtrim(out), "\n");
  assert(numel(lines) == 4 && ~isempty(regexp(lines{2}, '^starmrf_bp: sweep 10, change \S+$', 'once')), out);
  assert(~isempty(strfind(lines{4}, 'stopped after 15 sweeps')), out);
  out = evalc('starmrf_bp(NodePot, psi, E, ''MaxIter'', 1, ''OptTol'', 0, ''Verbose'', 1);');
  assert(~isempty(strfind(out, 'stopped after 1 sweep, not converged')), out);

  % The help texts tell the options and the module's inputs.
  for k = {'Damping', 'Maximize', 'Messages', 'Threads', 'Verbose', 'labels', 'starmrf_bp_mex'}
    assert(~isempty(strfind(evalc('help starmrf_bp'), k{1})), 'help starmrf_bp lacks %s', k{1});
  end
  for k = {'edgeMap', 'Messages', 'labels', 'simple graph'}
    assert(~isempty(strfind(evalc('help starmrf_bp_mex'), k{1})), 'help starmrf_bp_mex lacks %s', k{1});
  end
  assert(exist('starmrf_bp_mex') == 3, 'the MEX file is not what is called');

  % Refusals name what is wrong.
  ok = {[1 1; 1 1], [1 2; 2 1], [1 2]};
  refuses(@() starmrf_bp(ok{:}, 'Damping', 1), 'Damping must be a real number in [0, 1)');
  refuses(@() starmrf_bp(ok{:}, 'Damp', 0.5), 'unknown option ''Damp''');
  refuses(@() starmrf_bp(ok{:}, 'Messages', ones(3, 2)), 'option Messages must be 2 x 2');
  refuses(@() starmrf_bp(ok{:}, 'Maximize', true, 'Messages', 'x'), 'Messages must be a full numeric');
  refuses(@() starmrf_bp([1 1; 1 1], [1 2; 2 1] * 1i, [1 2], 'Maximize', true), 'Maximize needs real potentials');
  refuses(@() starmrf_bp(ok{1}, ones(2, 2, 2), ok{3}), 'psi must be 2 x 2 (shared) or 2 x 2 x 1');
  refuses(@() starmrf_bp(ok{1}, ones(3, 3), ok{3}), 'psi must be 2 x 2');
  % The module itself, past the front door.
  [sv, se] = deal(int32([1; 2; 3]), int32([2; 1]));
  map = int32([1 0; 1 1]);
  args = {ok{1}, ok{2}, sv, se, map, 10, 1e-6, 0, 0, [], 0, 0};
  refuses(@() starmrf_bp_mex(args{1:11}), '12 inputs expected');
  refuses(@() starmrf_bp_mex(args{1:7}, 1.5, args{9:12}), 'Damping must be a number in [0, 1)');
  refuses(@() starmrf_bp_mex(args{1:4}, int32([1 0; 1 0]), args{6:12}), 'edgeMap names edge 1 in one direction twice');
  refuses(@() starmrf_bp_mex(args{1:4}, int32([1 0; 2 1]), args{6:12}), 'edgeMap row 2 must hold an edge number');
  refuses(@() starmrf_bp_mex(args{1:4}, [1 0; 1 1], args{6:12}), 'must be int32');
  refuses(@() starmrf_bp_mex(args{1:9}, ones(3, 2), args{11:12}), 'Messages must be 2m x nStates (2 x 2)');
  refuses(@() starmrf_bp_mex(args{1}, ones(2, 2, 3), args{3:12}), 'psi must be nStates x nStates');
  refuses(@() starmrf_bp_mex(args{1:3}, int32([2; 2]), args{5:12}), 'simple graph');
  % The segmentation demo: damped max-product converges where undamped
  % cycles, and its MAP labels recover the four regions.  Left out under
  % memcheck (STARMRF_MEMCHECK set), where its 300 sweeps of a whole image
  % would take many minutes and reach no code the calls above do not.
  if ~isempty(getenv('STARMRF_MEMCHECK'))
    printf('test_starmrf_bp_options: passed (segmentation demo left out under memcheck)\n');
    return;
  end
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'examples'));
  png = [tempname() '.png'];
  [out, labels, R] = evalc('starmrf_segment_demo(png)');
  img = imread(png);
  delete(png);
  history = strrep(png, '.png', '_history.png');    % starmrf_plot's chart of the damped run
  assert(exist(history, 'file') == 2 && numel(R.history.delta) == R.sweeps, out);
  delete(history);
  assert(isequal(size(img), [286, 2 * 489 + 4]) && isequal(size(labels), [286 489]));
  assert(R.converged && R.finite && isnan(R.logZ), 'demo: %d sweeps', R.sweeps);
  assert(~isempty(regexp(out, 'undamped: converged 0 after 200 sweeps', 'once')), out);
  rate = sscanf(out(strfind(out, 'MAP labels ') + 11:end), '%f');
  assert(rate(1) < 2, 'MAP labels wrong at %g %% of the pixels', rate(1));
  out = evalc('starmrf_segment_demo(png)');       % no result unless asked for
  assert(isempty(strfind(out, 'ans')) && exist(png, 'file') == 2, out);
  delete(png);
  delete(history);
  printf('test_starmrf_bp_options: passed\n');
end

% What starmrf_bp returned through the fixed modules and the helpers.
function R = old_road(NodePot, psi, E, maxIter, optTol)
  [starV, starE, edgeIdx, edges] = starmrf_star(E, size(NodePot, 1));
  cpx = iscomplex(psi) || iscomplex(NodePot);
  module = 'Kestrane';
  if cpx
    module = 'Vossiter';
  end
  EdgePot = starmrf_edgepot(module, psi, edges, edgeIdx);
  if cpx
    EdgePot = complex(real(EdgePot), imag(EdgePot));
    NodePot = complex(real(NodePot), imag(NodePot));
    [~, bel, ~, msg, pairBel, info] = evalc('Vossiter(EdgePot, NodePot, 0, maxIter, optTol, starV, starE)');
    info.logZ = NaN;
  else
    [~, bel, ~, msg, pairBel, info] = evalc('Kestrane(EdgePot, NodePot, 0, maxIter, optTol, starV, starE)');
  end
  R = struct('beliefs', bel, 'pairwise', starmrf_pairwise(module, pairBel, edges, edgeIdx), ...
             'messages', msg([edgeIdx(:, 1); edgeIdx(:, 2)], :), 'converged', info.converged, ...
             'sweeps', info.sweeps, 'delta', info.delta, 'finite', info.finite, 'logZ', info.logZ);
end

% The assignment of largest weight, by enumeration (ties: the first in
% enumeration order with node 1 fastest, which is not needed on random models).
function x = brute_map(NodePot, psi, E)
  [n, S] = size(NodePot);
  best = -Inf;
  for code = 0:S^n - 1
    y = 1 + mod(floor(code ./ S .^ (0:n - 1)), S)';
    w = prod(NodePot(sub2ind([n S], (1:n)', y)));
    for e = 1:size(E, 1)
      w = w * psi(y(E(e, 1)), y(E(e, 2)), e);
    end
    if w > best
      best = w;
      x = y;
    end
  end
end

function E = grid_edges(h, w)
  id = reshape(1:h * w, h, w);
  E = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
       reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
end
