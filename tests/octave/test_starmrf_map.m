function test_starmrf_map()
  % starmrf_map against brute force on small loopy models and trees, its
  % energy against starmrf_energy, potentials against costs, the fast roads
  % against the general one, the methods, warm starts and threads, refusals
  % naming the input, and the published labellings of public models.
  skip_unless_built('starmrf_map_mex', 'starmrf_bp_mex');
  rand('state', 3);

  % Small models: the bound below the brute-force minimum, the energy that of
  % the labels; on trees the minimum itself with no gap.
  for trial = 1:12
    n = 7;  S = 2 + mod(trial, 2);
    E = random_tree(n);
    loopy = trial > 6;
    if loopy
      E = unique(sort([E; 1 n; 2 5; 3 6], 2), 'rows');
    end
    psi = 0.2 + rand(S, S, size(E, 1));
    psi(rand(size(psi)) < 0.1) = 0;                % forbidden pairs
    NodePot = 0.1 + rand(n, S);
    R = starmrf_map(NodePot, psi, E);
    truth = brute_minimum(NodePot, psi, E);
    assert(abs(R.energy - starmrf_energy(NodePot, psi, E, R.labels)) <= 1e-12 * max(1, abs(R.energy)));
    assert(R.bound <= truth + 1e-9 && R.energy >= truth - 1e-9 && R.bound <= R.energy);
    assert(all(diff(R.history.bound) >= 0));
    assert(isequal(size(R.history.energy), size(R.history.bound), [R.iterations 1]) && isequal(size(R.messages), [2 * size(E, 1), S]));
    if ~loopy && isfinite(truth)
      assert(R.converged && R.gap <= 1e-9 * max(1, abs(truth)) && abs(R.energy - truth) <= 1e-9 * abs(truth));
    end
    % Costs instead of potentials: the same run.
    C = starmrf_map(-log(NodePot), -log(psi), E, 'Energies', true);
    assert(isequal(C.labels, R.labels) && abs(C.energy - R.energy) <= 1e-12 * abs(R.energy));
  end

  % A shared Potts table on an image grid: recognised, and the general road,
  % the declared form and the table copied per edge agree with it.
  [h, w, S] = deal(12, 15, 4);
  E = starmrf_grid(h, w);
  U = 3 * rand(h * w, S);
  potts = 1.2 * (1 - eye(S));
  A = starmrf_map(U, potts, E, 'Energies', true, 'GapTol', 0, 'MaxIter', 40);
  assert(strcmp(A.pairwise, 'potts'));
  for other = {{potts, 'Pairwise', 'general'}, {[], 'Pairwise', {'potts', 1.2}}, ...
               {repmat(potts, [1 1 size(E, 1)])}}
    B = starmrf_map(U, other{1}{1}, E, 'Energies', true, 'GapTol', 0, 'MaxIter', 40, other{1}{2:end});
    assert(abs(B.bound - A.bound) <= 1e-9 * abs(A.bound) && abs(B.energy - A.energy) <= 1e-9 * abs(A.energy));
  end
  lin = 0.5 * min(abs((1:S)' - (1:S)), 2);
  L = starmrf_map(U, lin, E, 'Energies', true, 'GapTol', 0, 'MaxIter', 40);
  G = starmrf_map(U, lin, E, 'Energies', true, 'GapTol', 0, 'MaxIter', 40, 'Pairwise', 'general');
  assert(strcmp(L.pairwise, 'trunclinear') && abs(L.bound - G.bound) <= 1e-9 * abs(G.bound));

  % The run's story drawn by starmrf_plot (energy and bound), with no display.
  png = [tempname() '.png'];
  starmrf_plot(A, png);
  assert(exist(png, 'file') == 2);
  delete(png);

  % Threads: the same results for every count.
  T1 = starmrf_map(U, potts, E, 'Energies', true, 'Threads', 1, 'MaxIter', 20, 'GapTol', 0);
  T4 = starmrf_map(U, potts, E, 'Energies', true, 'Threads', 4, 'MaxIter', 20, 'GapTol', 0);
  assert(isequal(T1.labels, T4.labels) && isequal(T1.messages, T4.messages) && isequal(T1.history, T4.history));

  % Warm start: 10 iterations and 10 more end where 20 do.
  W = starmrf_map(U, potts, E, 'Energies', true, 'MaxIter', 10, 'GapTol', 0, 'BoundTol', 0);
  W = starmrf_map(U, potts, E, 'Energies', true, 'MaxIter', 10, 'GapTol', 0, 'BoundTol', 0, 'Messages', W.messages);
  assert(isequal(W.messages, T1.messages));

  % Start labels are kept unless better ones turn up; Verbose prints progress.
  Z = starmrf_map(U, potts, E, 'Energies', true, 'MaxIter', 1, 'Labels', A.labels);
  assert(Z.energy <= A.energy);
  text = evalc('starmrf_map(U, potts, E, ''Energies'', true, ''MaxIter'', 2, ''GapTol'', 0, ''Verbose'', 1);');
  assert(~isempty(strfind(text, 'starmrf_map: iteration 2, energy')));
  assert(isempty(evalc('starmrf_map(U, potts, E, ''Energies'', true, ''MaxIter'', 2);')));

  % ICM refines given labels; damped max-product has no bound.
  x0 = randi(S, h * w, 1);
  I = starmrf_map(U, potts, E, 'Energies', true, 'Method', 'icm', 'Labels', x0);
  assert(I.energy < starmrf_energy(U, potts, E, x0, 'Energies', true) && isnan(I.bound) && I.converged);
  P = starmrf_map(U, potts, E, 'Energies', true, 'Method', 'bp', 'MaxIter', 30);
  assert(isnan(P.bound) && isnan(P.gap) && P.energy == starmrf_energy(U, potts, E, P.labels, 'Energies', true));
  assert(P.energy >= A.bound);

  % Bad input, refused with a message naming it.
  ok = {[1 2; 2 1], [2 1; 1 2], [1 2]};
  bad = {
    {[1 -2; 2 1], ok{2:3}},                     'NodePot must hold finite potentials >= 0'
    {ok{1}, ones(3), ok{3}},                    'psi must be real, 2 x 2'
    {ok{1:2}, [1 1]},                           'self-loop at node 1'
    {ok{1:2}, [1 3]},                           'node numbers in edges must be integers in 1..2'
    {ok{1:2}, [1 2; 2 1]},                      'an edge is listed twice'
    {ok{:}, 'Damp', 1},                         'unknown option ''Damp'''
    {ok{:}, 'Method', 'lbp'},                   'option Method must be ''trws'', ''bp'' or ''icm'''
    {ok{:}, 'Pairwise', {'potts'}},             'option Pairwise must be'
    {ok{1}, [], ok{3}, 'Pairwise', {'potts', -1}}, 'weight of option Pairwise must be finite and >= 0'
    {ok{:}, 'Pairwise', {'potts', 1}},          'psi must be [] when the option Pairwise declares the form'
    {ok{:}, 'Labels', [1 3]},                   'option Labels must be 2 state numbers in 1..2'
    {ok{:}, 'Messages', ones(3, 2)},            'option Messages must be 2 x 2'
    {[NaN 1; 1 1], ok{2:3}, 'Energies', true},  'NodePot holds NaN or -Inf'
    {ok{1}, [0 -Inf; 1 1], ok{3}, 'Energies', true}, 'psi holds NaN or -Inf'
  };
  for i = 1:size(bad, 1)
    refuses(@() starmrf_map(bad{i, 1}{:}), bad{i, 2});
  end
  refuses(@() starmrf_map_mex(ok{:}), '14 inputs expected');

  % Public models where TRW-S closes the gap: the best known energy (or a
  % lower one, certified), never a bound above a published labelling.
  here = fileparts(mfilename('fullpath'));
  shared = fullfile(here, '..', '..', '..', 'shared', 'peer-models');
  if ~exist(shared, 'dir')
    shared = fullfile(here, '..', '..', '..', '..', 'shared', 'peer-models');
  end
  for name = {'ObjectDetection_11', 'DBN_16', 'Segmentation_11', 'CSP_11', 'Grids_11'}
    file = fullfile(shared, 'uai', [name{1} '.uai']);
    if ~exist(file, 'file')
      file = [file '.gz'];
    end
    if ~exist(file, 'file')
      printf('test_starmrf_map: %s not found, left out\n', name{1});
      continue;
    end
    [N, Q, F] = starmrf_read_uai(file);
    v = sscanf(regexprep(fileread(fullfile(shared, 'uai-published', [name{1} '.MAP'])), '^\s*MAP', ''), '%d');
    published = starmrf_energy(N, Q, F, v(2:end) + 1);
    R = starmrf_map(N, Q, F, 'MaxIter', 300);
    printf('test_starmrf_map: %s: energy %.10g, bound %.10g, published %.10g\n', name{1}, R.energy, R.bound, published);
    assert(R.bound <= published + 1e-9 * abs(published), '%s: bound above a feasible energy', name{1});
    if R.gap <= 1e-9 * abs(R.energy)
      assert(R.energy <= published + 1e-9 * abs(published), '%s: certified energy above the published one', name{1});
    end
  end
end

function best = brute_minimum(NodePot, psi, E)
  [n, S] = size(NodePot);
  X = dec2base(0:S^n - 1, S) - '0' + 1;            % every labelling, one per row
  U = -log(NodePot);  C = -log(psi);
  cost = zeros(size(X, 1), 1);
  for v = 1:n
    cost = cost + U(v, X(:, v))';
  end
  for e = 1:size(E, 1)
    cost = cost + reshape(C(X(:, E(e, 1)) + S * (X(:, E(e, 2)) - 1) + S * S * (e - 1)), [], 1);
  end
  best = min(cost);
end
