function test_starmrf_run_memory()
  % On P ranks, a -v7.3 model is read and its results written share by
  % share: the peak resident memory of every rank, rank 0 included, above
  % that of a rank on a tiny model (the MPI runtime), stays within 1.2 times
  % the one process's own memory over P, plus a few MB (the cut, a window
  % of the output and the graph split on rank 0).  A rank that held the
  % whole model or the whole result would need about P times that.
  [run, mpi, bin] = starmrf_run_program();
  if isempty(mpi)
    printf('test_starmrf_run_memory: SKIPPED: no mpirun\n');
    exit(77);
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() confirm_recursive_rmdir(false) || rmdir(dir, 's'));

  rand('seed', 5);
  % 200 x 200 grid, 8 states, one psi per edge: about 120 MB in one process.
  W = 200; S = 8; id = reshape(1:W * W, W, W);
  edges = int32([reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1);
                 reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)]);
  model = fullfile(dir, 'grid.mat');
  save_model(model, '-v7.3', bin, 0.1 + 0.9 * rand(W * W, S), 0.5 + rand(S, S, size(edges, 1)), edges);
  tiny = fullfile(dir, 'tiny.mat');
  save_model(tiny, '-v7.3', bin, rand(4, S), 0.5 + rand(S, S, 3), int32([1 2; 2 3; 3 4]));
  out = fullfile(dir, 'out.mat');
  flags = '--max-iter 5 --opt-tol 0 --threads 1 --verbose 1000 --pairwise';

  one = peaks(sprintf('%s "%s" "%s" %s', run, model, out, flags), 'peak memory ([0-9.]+) MB');
  alone = peaks(sprintf('%s "%s" "%s" %s', run, tiny, out, flags), 'peak memory ([0-9.]+) MB');
  P = 4;
  ranks = peaks(sprintf('%s -np %d %s "%s" "%s" %s', mpi, P, run, model, out, flags), ...
                'peak memory by rank \(MB\):([0-9. ]+)\(');
  runtime = peaks(sprintf('%s -np %d %s "%s" "%s" %s', mpi, P, run, tiny, out, flags), ...
                  'peak memory by rank \(MB\):([0-9. ]+)\(');
  assert(numel(ranks) == P && numel(runtime) == P, 'one peak per rank expected');
  share = (one - alone) / P;
  bound = max(runtime) + 1.2 * share + 6;
  for r = 1:P
    assert(ranks(r) <= bound, ['rank %d peaked at %.1f MB: above %.1f MB (the runtime %.1f MB + 1.2 x the ' ...
                                'one process''s %.1f MB / %d + 6 MB)'], r - 1, ranks(r), bound, max(runtime), ...
           one - alone, P);
  end
  printf('test_starmrf_run_memory: passed (ranks %s MB, bound %.1f MB, one process %.1f MB)\n', ...
         mat2str(ranks, 4), bound, one);
end

function p = peaks(command, pattern)
  [status, text] = system([command ' 2>&1']);
  assert(status == 0, '%s: exit %d: %s', command, status, text);
  found = regexp(text, pattern, 'tokens', 'once');
  assert(!isempty(found), '%s: no peak memory in: %s', command, text);
  p = str2num(found{1});
end
