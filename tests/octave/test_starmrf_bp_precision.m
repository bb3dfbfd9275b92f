function test_starmrf_bp_precision()
  % starmrf_bp with 'Precision', 'single': exact on a tree to single's
  % rounding, beside the double road on public models, single and double
  % inputs, rows over the whole range of double, the same bits for every
  % thread count, the convergence test and the refusals.
  skip_unless_built('starmrf_bp_mex');
  rand('state', 4);

  % A tree: the exact marginals, pairwise tables and log Z to single's
  % rounding; beliefs, pairwise and messages single, the rest double.
  NodePot = [1 2; 1 1; 3 1; 2 2];
  psi = cat(3, [2 1; 0.5 1], [1 3; 1 1], [1 0.2; 2 1]);
  edges = [2 1; 2 3; 4 3];
  [node, pair, Z] = starmrf_exact(NodePot, psi, edges);
  R = starmrf_bp(NodePot, psi, edges, 'Precision', 'single');
  assert(isa(R.beliefs, 'single') && isa(R.pairwise, 'single') && isa(R.messages, 'single'));
  assert(isa(R.logZ, 'double') && isa(R.delta, 'double') && strcmp(R.precision, 'single'));
  assert(R.converged && R.finite);
  assert(double(R.beliefs), node, 1e-6);
  assert(double(R.pairwise), pair, 1e-6);
  assert(R.logZ, log(Z), 1e-5);
  D = starmrf_bp(NodePot, psi, edges);
  assert(strcmp(D.precision, 'double') && isa(D.beliefs, 'double'));
  % max-product: the labels of the double road (a MAP assignment on a tree)
  M = starmrf_bp(NodePot, psi, edges, 'Maximize', true, 'Precision', 'single');
  Md = starmrf_bp(NodePot, psi, edges, 'Maximize', true);
  assert(isequal(M.labels, Md.labels) && abs(M.energy - Md.energy) < 1e-12);
  % single inputs: the same bits as double inputs that single holds exactly
  N = single(0.2 + rand(4, 2));
  P = single(0.3 + rand(2, 2, 3));
  A = starmrf_bp(N, P, edges, 'Precision', 'single');
  B = starmrf_bp(double(N), double(P), edges, 'Precision', 'single');
  assert(isequal(A.beliefs, B.beliefs) && isequal(A.messages, B.messages) && isequal(A.pairwise, B.pairwise));
  % messages fed back: converged in one sweep
  C = starmrf_bp(NodePot, psi, edges, 'Precision', 'single', 'Messages', R.messages);
  assert(C.converged && C.sweeps == 1);

  % Public models on which the double run converges: the single road's
  % beliefs within 1e-5 of it, its Bethe log Z close.
  here = fileparts(mfilename('fullpath'));
  shared = fullfile(here, '..', '..', '..', 'shared', 'peer-models');
  if ~exist(shared, 'dir')
    shared = fullfile(here, '..', '..', '..', '..', 'shared', 'peer-models');
  end
  for name = {'DBN_11', 'CSP_11', 'pdb1akg', 'pdb1etm', 'Segmentation_11'}
    file = fullfile(shared, 'uai', [name{1} '.uai']);
    if ~exist(file, 'file')
      printf('test_starmrf_bp_precision: %s not found, left out\n', name{1});
      continue;
    end
    [N, Q, F] = starmrf_read_uai(file);
    D = starmrf_bp(N, Q, F, 'MaxIter', 300, 'OptTol', 1e-9, 'Damping', 0.3);
    S = starmrf_bp(N, Q, F, 'MaxIter', 300, 'OptTol', 1e-6, 'Damping', 0.3, 'Precision', 'single');
    gap = max(abs(double(S.beliefs(:)) - D.beliefs(:)));
    assert(D.converged && S.converged, '%s: not converged', name{1});
    assert(gap < 1e-5, '%s: beliefs %g from the double road', name{1}, gap);
    assert(abs(S.logZ - D.logZ) < 1e-4 * max(1, abs(D.logZ)), '%s: logZ %.10g against %.10g', name{1}, S.logZ, D.logZ);
  end

  % A loopy grid with rows of NodePot and psi slices scaled over the whole
  % range of double: by powers of two, the bits of the unscaled model (a
  % power of two changes no normalised message or belief); by powers of ten,
  % within single's rounding of the double road on the same scaled model.
  [NodePot, E] = grid_model(6, 3);
  psi = 0.5 + rand(3, 3, size(E, 1));
  k = randi([-1000 960], size(NodePot, 1), 1);
  q = reshape(randi([-1000 960], size(E, 1), 1), 1, 1, []);
  base = starmrf_bp(NodePot, psi, E, 'MaxIter', 40, 'Precision', 'single');
  wide = starmrf_bp(NodePot .* pow2(k), psi .* pow2(q), E, 'MaxIter', 40, 'Precision', 'single');
  assert(isequal(base.beliefs, wide.beliefs) && isequal(base.messages, wide.messages) && isequal(base.pairwise, wide.pairwise));
  assert(abs(wide.logZ - base.logZ - log(2) * (sum(k) + sum(q))) < 1e-4 * abs(wide.logZ));
  tens = NodePot .* 10 .^ round(k / 4);
  D = starmrf_bp(tens, psi, E, 'MaxIter', 40);
  S = starmrf_bp(tens, psi, E, 'MaxIter', 40, 'Precision', 'single');
  assert(max(abs(double(S.beliefs(:)) - D.beliefs(:))) < 1e-5 && S.finite);
  % a row wider than single's range keeps its largest entries: the state of
  % 1e-80 against 1, which single cannot hold, comes back 0, the others right
  wider = NodePot;
  wider(1, :) = [1 1e-80 0.5];
  S = starmrf_bp(wider, psi, E, 'MaxIter', 40, 'Precision', 'single');
  D = starmrf_bp(wider, psi, E, 'MaxIter', 40);
  assert(S.beliefs(1, 2) == 0 && max(abs(double(S.beliefs(:)) - D.beliefs(:))) < 1e-5 && S.finite);

  % Threads: the same bits for 1, 2 and 3 (a hub whose node is split).
  leaves = 3000;
  H = [ones(leaves, 1), (2:leaves + 1)'];
  Nh = 0.2 + rand(leaves + 1, 4);
  Ph = 0.5 + rand(4, 4);
  one = starmrf_bp(Nh, Ph, H, 'MaxIter', 8, 'Threads', 1, 'Precision', 'single', 'Damping', 0.2);
  for threads = [2 3]
    T = starmrf_bp(Nh, Ph, H, 'MaxIter', 8, 'Threads', threads, 'Precision', 'single', 'Damping', 0.2);
    assert(isequal(T.beliefs, one.beliefs) && isequal(T.messages, one.messages) && isequal(T.pairwise, one.pairwise));
  end

  % The test: a tolerance below single's resolution is never taken as met;
  % a non-finite result is flagged.
  T = starmrf_bp([1 2; 1 1; 3 1; 2 2], cat(3, [2 1; 0.5 1], [1 3; 1 1], [1 0.2; 2 1]), [2 1; 2 3; 4 3], ...
                 'Precision', 'single', 'OptTol', 1e-9, 'MaxIter', 25);
  assert(~T.converged && T.sweeps == 25 && T.delta == 0);
  bad = NodePot;
  bad(2, 1) = NaN;   % the front door refuses it; the module flags it
  [~, ~, ~, info] = starmrf_bp_mex(bad, psi, E, [], [], 5, 1e-6, 0, 0, [], 1, 0, 0, 1, 0, 1);
  assert(~info.finite && ~info.converged);

  % Refusals naming the option.
  refuses(@() starmrf_bp([1 1; 1 1], [1 2i; 2 1], [1 2], 'Precision', 'single'), 'Precision ''single'' needs real');
  refuses(@() starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'Precision', 'single', 'Schedule', 'residual'), ...
          'Schedule ''parallel''');
  refuses(@() starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'Precision', 'single', 'PsiForm', 'auto'), 'PsiForm ''table''');
  refuses(@() starmrf_bp([1 1; 1 1], [1 2; 2 1], [1 2], 'Precision', 'half'), 'Precision must be ''double'' or ''single''');
  [sv, se] = starmrf_star([1 2], 2);
  args = {[1 1; 1 1], [1 2; 2 1], sv, se, int32([1 0; 1 1]), 10, 1e-6, 0, 0, [], 1, 0, 0, 1, 0};
  refuses(@() starmrf_bp_mex(args{:}, 2), 'Precision must be 0 (double) or 1 (single)');
  args{1} = single(args{1});
  refuses(@() starmrf_bp_mex(args{:}), 'NodePot must be a full double array');
  refuses(@() starmrf_bp_mex(args{:}, 0), 'NodePot must be a full double array');
  args{1} = single([1 1; 1 1]) * (1 + 1i);
  refuses(@() starmrf_bp_mex(args{:}, 1), 'NodePot must be real with Precision ''single''');
end

function [NodePot, E] = grid_model(W, S)
  id = reshape(1:W * W, W, W);
  E = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
       reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
  NodePot = 0.2 + rand(W * W, S);
end

function refuses(f, text)
  try
    f();
  catch err
    assert(~isempty(strfind(err.message, text)), 'refused with "%s", not "%s"', err.message, text);
    return;
  end
  error('not refused: %s', text);
end
