function test_starmrf_bp_schedule()
  % The Schedule option of starmrf_bp: on trees every schedule gives the
  % exact marginals (enumeration) and, maximizing, the brute-force MAP and
  % its energy; on loopy models 'sequential' and 'residual' settle at the
  % fixed point that parallel sweeps reach; 'parallel' is the default bit for
  % bit; the range of products at a hub; R.energy against a direct sum;
  % refusals naming the option.
  skip_unless_built('starmrf_bp_mex');
  rand('state', 5);
  schedules = {'parallel', 'sequential', 'residual'};

  % Trees: exact marginals, pairwise tables and log Z for every schedule,
  % real and complex, psi per edge and shared, with and without damping.
  cases = {
  %  n   S  shared complex damping
     7   2  false  false   0
     9   3  true   false   0.5
     6   4  false  false   0.3
     8   3  false  true    0
     7   2  true   true    0.4
  };
  for c = 1:size(cases, 1)
    [n, S, shared, cpx, alpha] = cases{c, :};
    E = random_tree(n);
    psi = 0.2 + rand(S, S, n - 1);
    if shared
      psi = psi(:, :, 1);
    end
    NodePot = 0.1 + rand(n, S);
    if cpx
      psi = psi .* exp(0.5i * rand(size(psi)));
    end
    [node, pair, Z] = starmrf_exact(NodePot, psi, E);
    for s = schedules
      R = starmrf_bp(NodePot, psi, E, 'Schedule', s{1}, 'OptTol', 1e-14, 'MaxIter', 500, 'Damping', alpha);
      what = sprintf('case %d, %s', c, s{1});
      assert(R.converged && R.finite, '%s: not converged after %d sweeps', what, R.sweeps);
      assert(max(abs(R.beliefs(:) - node(:))) < 1e-11, '%s: beliefs', what);
      assert(max(abs(R.pairwise(:) - pair(:))) < 1e-11, '%s: pairwise', what);
      assert(max(abs(sum(R.messages, 2) - 1)) < 1e-12, '%s: messages normalised', what);
      if ~cpx
        assert(abs(R.logZ - log(Z)) < 1e-9, '%s: log Z', what);
      end
    end
  end

  % One node at the front of the order: on a chain numbered along it, one
  % sequential sweep carries node 1's evidence to the end, the second the
  % last node's back; the parallel sweeps need one per edge.
  n = 12;
  E = [(1:n-1)', (2:n)'];
  NodePot = 0.1 + rand(n, 2);
  psi = 0.2 + rand(2, 2, n - 1);
  node = starmrf_exact(NodePot, psi, E);
  two = starmrf_bp(NodePot, psi, E, 'Schedule', 'sequential', 'MaxIter', 2);
  assert(max(abs(two.beliefs(:) - node(:))) < 1e-13);
  P = starmrf_bp(NodePot, psi, E, 'MaxIter', 500, 'OptTol', 1e-14);
  Q = starmrf_bp(NodePot, psi, E, 'Schedule', 'sequential', 'MaxIter', 500, 'OptTol', 1e-14);
  assert(Q.sweeps == 3 && P.sweeps > n - 1, 'sweeps: sequential %d, parallel %d', Q.sweeps, P.sweeps);

  % Maximizing on trees: labels the brute-force MAP, R.energy its energy.
  for trial = 1:6
    n = 5 + mod(trial, 3);  S = 2 + mod(trial, 2);
    E = random_tree(n);
    psi = 0.1 + rand(S, S, n - 1);
    NodePot = 0.1 + rand(n, S);
    [x, best] = brute_map(NodePot, psi, E);
    for s = schedules
      for alpha = [0 0.5]
        R = starmrf_bp(NodePot, psi, E, 'Maximize', true, 'Schedule', s{1}, 'Damping', alpha, ...
                       'OptTol', 1e-13, 'MaxIter', 1000);
        what = sprintf('trial %d, %s, damping %g', trial, s{1}, alpha);
        assert(R.converged && isequal(R.labels, x), '%s: labels %s, MAP %s', what, mat2str(R.labels'), mat2str(x'));
        assert(abs(R.energy - best) < 1e-12 * max(1, abs(best)), '%s: energy %g, MAP %g', what, R.energy, best);
      end
    end
  end

  % Loopy models: a 4 x 5 grid with chords, couplings weak enough for one
  % fixed point. Every schedule settles there, damped or not; a parallel
  % sweep from the messages of any of them moves nothing.
  E = [grid_edges(4, 5); 1 20; 3 18];
  for cpx = [false true]
    for S = [2 3]
      NodePot = 0.2 + rand(20, S);
      psi = 0.6 + 0.8 * rand(S, S, size(E, 1));
      if cpx
        psi = psi .* exp(0.2i * rand(size(psi)));
      end
      P = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-13, 'MaxIter', 2000, 'Damping', 0.3);
      assert(P.converged);
      for s = schedules(2:3)
        for alpha = [0 0.3]
          R = starmrf_bp(NodePot, psi, E, 'Schedule', s{1}, 'Damping', alpha, 'OptTol', 1e-13, 'MaxIter', 2000);
          what = sprintf('%s, S = %d, complex %d, damping %g', s{1}, S, cpx, alpha);
          assert(R.converged && R.finite, '%s: not converged', what);
          assert(max(abs(R.beliefs(:) - P.beliefs(:))) < 1e-10, '%s: beliefs', what);
          assert(max(abs(R.pairwise(:) - P.pairwise(:))) < 1e-10, '%s: pairwise', what);
          F = starmrf_bp(NodePot, psi, E, 'MaxIter', 1, 'OptTol', 1e-10, 'Messages', R.messages);
          assert(F.converged && max(abs(F.messages(:) - R.messages(:))) < 1e-10, '%s: not a fixed point', what);
        end
      end
    end
  end

  % A Potts grid on which undamped parallel sweeps cycle with period 2 (its
  % two checkerboard halves lean to different labels, and it has several
  % fixed points): the other schedules converge undamped, sum- and
  % max-product, each at a fixed point: an undamped parallel sweep from its
  % messages moves nothing.
  [h, w] = deal(8, 10);
  E = grid_edges(h, w);
  [cc, rr] = meshgrid(1:w, 1:h);
  checker = mod(rr + cc, 2) == 0;
  NodePot = ones(h * w, 3);
  NodePot(checker(:), 1) = 1.5;
  NodePot(~checker(:), 2) = 1.5;
  NodePot = NodePot .* (0.9 + 0.2 * rand(size(NodePot)));
  potts = exp(1.2 * eye(3));
  for mx = [false true]
    U = starmrf_bp(NodePot, potts, E, 'Maximize', mx, 'MaxIter', 300, 'OptTol', 1e-12);
    assert(~U.converged);
    for s = schedules(2:3)
      for alpha = [0 0.5]
        M = starmrf_bp(NodePot, potts, E, 'Maximize', mx, 'Damping', alpha, 'Schedule', s{1}, 'MaxIter', 300, ...
                       'OptTol', 1e-12);
        F = starmrf_bp(NodePot, potts, E, 'Maximize', mx, 'MaxIter', 1, 'OptTol', 1e-10, 'Messages', M.messages);
        what = sprintf('%s, maximize %d, damping %g', s{1}, mx, alpha);
        assert(M.converged, '%s: not converged', what);
        assert(F.converged && max(abs(F.messages(:) - M.messages(:))) < 1e-10, '%s: not at a fixed point', what);
      end
    end
  end

  % 'parallel' is the default, bit for bit, and so is the module called
  % without its thirteenth input.
  E = [grid_edges(4, 5); 1 20; 3 18];
  NodePot = 0.2 + rand(20, 3);
  psi = 0.5 + rand(3);
  for opts = {{}, {'Damping', 0.4}, {'Maximize', true}}
    A = starmrf_bp(NodePot, psi, E, 'MaxIter', 40, opts{1}{:});
    B = starmrf_bp(NodePot, psi, E, 'MaxIter', 40, 'Schedule', 'PARALLEL', opts{1}{:});
    assert(isequaln(A, B));
  end
  [starV, starE, edgeIdx, edges] = starmrf_star(E, 20);
  m = size(edges, 1);
  map = zeros(2 * m, 2, 'int32');
  map(edgeIdx(:, 1), 1) = 1:m;
  map(edgeIdx(:, 2), 1) = 1:m;
  map(edgeIdx(:, 2), 2) = 1;
  args = {NodePot, psi, starV, starE, map, 25, 0, 0.2, 0, [], 1, 0};
  [b12, p12, m12, i12] = starmrf_bp_mex(args{:});
  [b13, p13, m13, i13] = starmrf_bp_mex(args{:}, 0);
  assert(isequaln({b12, p12, m12, i12}, {b13, p13, m13, i13}));

  % Given messages, no sweep, a graph without edges, a NaN: the outcomes of
  % the parallel schedule.
  E = grid_edges(3, 3);
  NodePot = 0.2 + rand(9, 2);
  psi = 0.5 + rand(2);
  R = starmrf_bp(NodePot, psi, E, 'OptTol', 1e-13);
  bad = NodePot;
  bad(5, 2) = NaN;
  for s = schedules(2:3)
    again = starmrf_bp(NodePot, psi, E, 'Schedule', s{1}, 'OptTol', 1e-9, 'Messages', R.messages);
    assert(again.sweeps == 1 && again.converged && max(abs(again.beliefs(:) - R.beliefs(:))) < 1e-10, s{1});
    for given = {[], R.messages}
      P = starmrf_bp(NodePot, psi, E, 'MaxIter', 0, 'Messages', given{1});
      Q = starmrf_bp(NodePot, psi, E, 'MaxIter', 0, 'Messages', given{1}, 'Schedule', s{1});
      assert(isequaln(P, Q), '%s: no sweep', s{1});
    end
    P = starmrf_bp(NodePot, psi, [], 'MaxIter', 3);
    Q = starmrf_bp(NodePot, psi, [], 'MaxIter', 3, 'Schedule', s{1});
    assert(isequaln(P, Q), '%s: no edges', s{1});
    % A NaN potential is refused before any schedule runs.
    try
      starmrf_bp(bad, psi, E, 'MaxIter', 5, 'Schedule', s{1});
      error('%s: a NaN potential was taken', s{1});
    catch err
      assert(!isempty(strfind(err.message, 'NodePot(5, 2) is NaN')), err.message);
    end
  end

  % A hub of 600 leaves whose messages multiply to 0.1^600: the products
  % are kept in range and the beliefs are the exact ones, formed here in
  % the log domain (leaf l sends sum_y psi(x, y) NodePot(l, y) to the hub).
  leaves = 600;
  E = [ones(leaves, 1), (2:leaves + 1)'];
  NodePot = [1 1; repmat([0.1 0.9], leaves, 1) .* (0.95 + 0.1 * rand(leaves, 1))];
  psi = [1 0.05; 0.05 1];
  logHub = sum(log(NodePot(2:end, :) * psi.'), 1);
  hub = exp(logHub - max(logHub));
  hub = hub / sum(hub);
  for s = schedules
    R = starmrf_bp(NodePot, psi, E, 'Schedule', s{1}, 'OptTol', 1e-14);
    assert(R.converged && R.finite && max(abs(R.beliefs(1, :) - hub)) < 1e-12, '%s: hub', s{1});
  end

  % R.energy is the energy of R.labels, against a direct sum; a zero
  % potential under the labels gives Inf.
  E = [1 2; 2 3; 3 1; 3 4];
  NodePot = 0.1 + rand(4, 3);
  psi = 0.1 + rand(3, 3, 4);
  for shared = [false true]
    p = psi(:, :, 1:(4 - 3 * shared));
    R = starmrf_bp(NodePot, p, E, 'Maximize', true, 'Schedule', 'residual');
    x = R.labels;
    direct = 0;
    for v = 1:4
      direct = direct - log(NodePot(v, x(v)));
    end
    for e = 1:4
      direct = direct - log(p(x(E(e, 1)), x(E(e, 2)), min(e, size(p, 3))));
    end
    assert(abs(R.energy - direct) < 1e-12 * abs(direct));
  end
  R = starmrf_bp(ones(3, 2), [0 1; 1 0], [1 2; 2 3; 1 3], 'Maximize', true, 'Schedule', 'sequential');
  assert(R.energy == Inf, 'an odd cycle of hard disagreement has no allowed labels');
  assert(~isfield(starmrf_bp(ones(3, 2), [2 1; 1 2], [1 2]), 'energy'));

  % Progress lines on every schedule; refusals naming the option.
  out = evalc('starmrf_bp(NodePot, psi, E, ''MaxIter'', 4, ''OptTol'', 0, ''Verbose'', 2, ''Schedule'', ''residual'');');
  assert(~isempty(regexp(out, 'starmrf_bp: sweep 4, change \S+', 'once')), out);
  ok = {[1 1; 1 1], [1 2; 2 1], [1 2]};
  refuses(@() starmrf_bp(ok{:}, 'Schedule', 'serial'), ...
          'option Schedule must be ''parallel'', ''sequential'' or ''residual''');
  refuses(@() starmrf_bp(ok{:}, 'Schedule', 2), 'option Schedule must be');
  refuses(@() starmrf_bp(ok{:}, 'Schedule', {'residual'}), 'option Schedule must be');
  refuses(@() starmrf_bp_mex(args{:}, 3), 'Schedule must be 0 (parallel), 1 (sequential) or 2 (residual)');
  refuses(@() starmrf_bp_mex(args{:}, -1), 'Schedule must be 0');
  refuses(@() starmrf_bp_mex(args{:}, 'x'), 'Schedule');
  refuses(@() starmrf_bp_mex(args{:}, 1, 1, 0, 0, 1), '12 inputs expected');
  assert(~isempty(strfind(evalc('help starmrf_bp'), 'Schedule')));
  printf('test_starmrf_bp_schedule: passed\n');
end

% The MAP labels and their energy by enumeration.
function [x, best] = brute_map(NodePot, psi, E)
  [n, S] = size(NodePot);
  best = Inf;
  x = [];
  for code = 0:S^n - 1
    y = mod(floor(code ./ S .^ (0:n-1)), S)' + 1;
    energy = -sum(log(NodePot(sub2ind([n S], (1:n)', y))));
    for e = 1:size(E, 1)
      energy = energy - log(psi(y(E(e, 1)), y(E(e, 2)), min(e, size(psi, 3))));
    end
    if energy < best
      [best, x] = deal(energy, y);
    end
  end
end

function E = grid_edges(h, w)
  id = reshape(1:h * w, h, w);
  E = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
       reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
end
