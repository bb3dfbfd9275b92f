function test_starmrf_run()
  % starmrf-run on .mat models saved by Octave (-v7, and -v7.3 as matio writes it) gives the
  % results of starmrf_bp bit for bit: in one process, on 1 to 4 MPI ranks,
  % on any thread count.  On ranks, -v7 files are read whole by rank 0 and
  % -v7.3 files share by share (each rank its own rows and slices).
  [run, mpi, bin] = starmrf_run_program();
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() confirm_recursive_rmdir(false) || rmdir(dir, 's'));

  rand('seed', 7);
  % A 5 x 6 grid with a chord and an isolated node, edges written either way round.
  W = 5; H = 6; id = reshape(1:W * H, W, H);
  edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
           reshape(id(2:end, :), [], 1), reshape(id(1:end-1, :), [], 1); 1 30];
  m = size(edges, 1);
  V = W * H + 1;
  cases = {
    % name        NodePot               psi                                  options
    'per-edge',   rand(V, 3),           0.5 + rand(3, 3, m),                 {}
    'shared',     rand(V, 2),           [2 0.5; 1 3],                        {'MaxIter', 7}
    'complex',    rand(V, 2) + 0.2i * rand(V, 2), (0.5 + rand(2, 2, m)) .* exp(0.3i * rand(2, 2, m)), {'OptTol', 1e-9}
    'max-damped', rand(V, 4),           exp(2 * rand(4, 4, m)),              {'Maximize', true, 'Damping', 0.4}
    'no sweep',   rand(V, 2),           [1 2; 2 1],                          {'MaxIter', 0}
  };
  % Under valgrind (STARMRF_MEMCHECK set) long double is computed at double
  % precision, so the complex quotients of the module differ in their last
  % bits from those of the program, which runs outside valgrind.
  if ~isempty(getenv('STARMRF_MEMCHECK'))
    cases(strcmp(cases(:, 1), 'complex'), :) = [];
  end
  for c = 1:size(cases, 1)
    [name, NodePot, psi, opts] = cases{c, :};
    R = starmrf_bp(NodePot, psi, edges, opts{:});
    flags = option_flags(opts);
    for version = {'-v7', '-v7.3'}
      model = fullfile(dir, 'model.mat');
      save_model(model, version{1}, bin, NodePot, psi, edges);
      runs = {[run ' --threads 1'], [run ' --threads 3']};
      if !isempty(mpi)
        runs(end + 1:end + 4) = arrayfun(@(np) sprintf('%s -np %d %s --threads 2', mpi, np, run), 1:4, ...
                                         'UniformOutput', false);
      end
      for r = 1:numel(runs)
        out = fullfile(dir, 'out.mat');
        [status, text] = system(sprintf('%s "%s" "%s" --pairwise %s 2>&1', runs{r}, model, out, flags));
        assert(status == 0, '%s %s, %s: exit %d: %s', name, version{1}, runs{r}, status, text);
        F = load(out);
        delete(out);
        what = sprintf('%s %s, %s', name, version{1}, runs{r});
        for f = {'beliefs', 'messages', 'pairwise', 'delta', 'logZ', 'sweeps'}
          assert(same_bits(F.(f{1}), R.(f{1})), '%s: %s differs from starmrf_bp', what, f{1});
        end
        assert(F.converged == R.converged && F.finite == R.finite, '%s: converged/finite differ', what);
        assert(isfield(F, 'labels') == isfield(R, 'labels'), '%s: labels present or not as starmrf_bp', what);
        if isfield(R, 'labels')
          assert(isequal(F.labels, R.labels), '%s: labels differ', what);
        end
      end
    end
  end

  % More ranks than nodes, and no edge at all: the ranks' file is the one
  % process's, field for field and bit for bit.
  if !isempty(mpi)
    for c = {[1 3], zeros(0, 2)}
      model = fullfile(dir, 'tiny.mat');
      save_model(model, '-v7.3', bin, rand(3, 2), [1 2; 3 4], c{1});
      for flags = {'--pairwise', '--pairwise --maximize'}
        one = fullfile(dir, 'one.mat');
        assert(system(sprintf('%s "%s" "%s" %s', run, model, one, flags{1})) == 0);
        A = load(one);
        for np = [2 4]
          out = fullfile(dir, 'out.mat');
          [status, text] = system(sprintf('%s -np %d %s "%s" "%s" %s 2>&1', mpi, np, run, model, out, flags{1}));
          assert(status == 0, 'tiny, %d ranks: exit %d: %s', np, status, text);
          B = load(out);
          assert(isequal(fieldnames(A), fieldnames(B)), 'tiny, %d ranks: other fields', np);
          for f = fieldnames(A)'
            assert(isequal(size(A.(f{1})), size(B.(f{1}))) && same_bits(double(A.(f{1})), double(B.(f{1}))), ...
                   'tiny (%d edges), %d ranks %s: %s differs from one process', size(c{1}, 1), np, flags{1}, f{1});
          end
        end
      end
    end
  end

  % A grid whose nodes are numbered at random: ranges of node numbers cut
  % most of its edges, the ranks' graph partitioner few; either split gives
  % starmrf_bp's numbers bit for bit.
  if !isempty(mpi)
    W = 24; id = reshape(randperm(W * W), W, W);
    edges = [reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1);
             reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)];
    NodePot = rand(W * W, 3); psi = 0.5 + rand(3, 3, size(edges, 1));
    R = starmrf_bp(NodePot, psi, edges, 'MaxIter', 12);
    model = fullfile(dir, 'shuffled.mat');
    save_model(model, '-v7.3', bin, NodePot, psi, edges);
    for np = [2 4]
      cut = struct();
      for how = {'ranges', 'scotch'}
        out = fullfile(dir, 'out.mat');
        [status, text] = system(sprintf('%s -np %d %s "%s" "%s" --max-iter 12 --pairwise --verbose 100 --partition %s 2>&1', ...
                                        mpi, np, run, model, out, how{1}));
        assert(status == 0, 'shuffled grid, %d ranks, %s: exit %d: %s', np, how{1}, status, text);
        found = regexp(text, 'cut fraction ([0-9.]+)', 'tokens', 'once');
        assert(!isempty(found), 'shuffled grid, %d ranks, %s: no cut fraction in: %s', np, how{1}, text);
        cut.(how{1}) = str2double(found{1});
        F = load(out);
        delete(out);
        for f = {'beliefs', 'messages', 'pairwise', 'delta', 'logZ', 'sweeps'}
          assert(same_bits(F.(f{1}), R.(f{1})), 'shuffled grid, %d ranks, %s: %s differs from starmrf_bp', np, how{1}, f{1});
        end
      end
      % Ranges cut about (P - 1) / P of the edges; a partition of the grid
      % into P blocks well under a tenth.
      assert(cut.ranges > 0.4 && cut.scotch < 0.1, 'shuffled grid, %d ranks: cut %.4f by ranges, %.4f by scotch', ...
             np, cut.ranges, cut.scotch);
    end
  end

  % Without --pairwise no pairwise field; -v7.3 input gives -v7.3 output
  % unless asked otherwise.
  NodePot = rand(4, 2); psi = [1 2; 3 1]; edges = [1 2; 2 3; 3 4; 4 1];
  model = fullfile(dir, 'small.mat');
  save_model(model, '-v7.3', bin, NodePot, psi, edges);
  out = fullfile(dir, 'small_out.mat');
  assert(system(sprintf('%s "%s" "%s"', run, model, out)) == 0);
  F = load(out);
  assert(!isfield(F, 'pairwise') && !isfield(F, 'labels'));
  [~, head] = system(sprintf('head -c 10 "%s"', out));
  assert(strcmp(head, 'MATLAB 7.3'), '-v7.3 input should give a -v7.3 output');
  assert(system(sprintf('%s "%s" "%s" --mat-version 7', run, model, out)) == 0);
  [~, head] = system(sprintf('head -c 10 "%s"', out));
  assert(strcmp(head, 'MATLAB 5.0'), '--mat-version 7 should give a -v7 output');
  G = load(out);
  assert(same_bits(G.beliefs, F.beliefs));
  printf('test_starmrf_run: passed\n');
end

function flags = option_flags(opts)
  flags = '';
  for k = 1:2:numel(opts)
    switch opts{k}
      case 'MaxIter', flags = sprintf('%s --max-iter %d', flags, opts{k + 1});
      case 'OptTol', flags = sprintf('%s --opt-tol %.17g', flags, opts{k + 1});
      case 'Damping', flags = sprintf('%s --damping %.17g', flags, opts{k + 1});
      case 'Maximize', flags = [flags ' --maximize'];
    end
  end
end
