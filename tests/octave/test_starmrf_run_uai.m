function test_starmrf_run_uai()
  % starmrf-run on UAI models from the inference competitions: the .MAR holds
  % starmrf_bp's beliefs on the same model bit for bit (in one process and on
  % 3 ranks), the .MPE its MAP labels; evidence clamps its variables, and the
  % hand-checked model gives its exact marginals.
  [run, mpi] = starmrf_run_program();
  models = fullfile(fileparts(mfilename('fullpath')), '..', '..', '..', 'shared', 'peer-models', 'uai');
  if !exist(models, 'dir')
    models = '/work/shared/peer-models/uai';
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() confirm_recursive_rmdir(false) || rmdir(dir, 's'));
  out = fullfile(dir, 'out');

  names = {'hand_2x3.uai', 'Grids_11.uai', 'Segmentation_11.uai', 'DBN_11.uai', 'CSP_11.uai', 'pdb1akg.uai', ...
           'pdb1etm.uai', 'ObjectDetection_11.uai.gz'};
  for i = 1:numel(names)
    file = fullfile(models, names{i});
    [NodePot, psi, edges, cards] = read_uai_model(file);
    R = starmrf_bp(NodePot, psi, edges, 'MaxIter', 50);
    M = starmrf_bp(NodePot, psi, edges, 'MaxIter', 50, 'Maximize', true);
    runs = {run};
    if !isempty(mpi) && i <= 3
      runs{end + 1} = sprintf('%s -np 3 %s --threads 1', mpi, run);
    end
    for r = 1:numel(runs)
      for maximize = [false true]
        flags = ' --max-iter 50';
        if maximize, flags = [flags ' --maximize']; end
        [status, text] = system(sprintf('%s "%s" "%s"%s 2>&1', runs{r}, file, out, flags));
        assert(status == 0, '%s: exit %d: %s', names{i}, status, text);
        [mar, marCards] = read_solution([out '.MAR'], 'MAR');
        assert(isequal(marCards, cards), '%s: .MAR state counts', names{i});
        want = R;
        if maximize, want = M; end
        for v = 1:numel(cards)
          assert(same_bits(mar{v}, want.beliefs(v, 1:cards(v))), '%s (%s): .MAR of variable %d', names{i}, runs{r}, v);
        end
        assert(all(all(want.beliefs(:, 1:end) .* ((1:size(NodePot, 2)) > cards.') == 0)), 'padded states');
        assert(exist([out '.MPE'], 'file') == 2 * maximize, '%s: .MPE only with --maximize', names{i});
        if maximize
          mpe = read_solution([out '.MPE'], 'MPE');
          assert(isequal(mpe(:), M.labels - 1), '%s: .MPE labels', names{i});
          delete([out '.MPE']);
        end
        delete([out '.MAR']);
      end
    end
  end

  % The hand-checked model (Z = 28.5): exact on its single edge, and with
  % variable 1 observed in state 2 (an .evid beside the model, or named).
  hand = fullfile(dir, 'hand.uai');
  copyfile(fullfile(models, 'hand_2x3.uai'), hand);
  assert(system(sprintf('%s "%s" "%s" --opt-tol 0', run, hand, out)) == 0);
  mar = read_solution([out '.MAR'], 'MAR');
  assert(mar{1}, [4.5 24] / 28.5, 1e-15);
  assert(mar{2}, [0.5 + 2 * 2, 1.5 + 2 * 4, 2.5 + 2 * 6] / 28.5, 1e-15);
  for form = {'1 1 2', '1\n1 1 2'}   % the count of observed variables first, or a sample count before it
    fid = fopen([hand '.evid'], 'w'); fprintf(fid, [form{1} '\n']); fclose(fid);
    assert(system(sprintf('%s "%s" "%s"', run, hand, out)) == 0);
    mar = read_solution([out '.MAR'], 'MAR');
    assert(mar{1}, [2.5 12] / 14.5, 1e-15);
    assert(isequal(mar{2}, [0 0 1]));
  end
  movefile([hand '.evid'], fullfile(dir, 'other.evid'));
  assert(system(sprintf('%s "%s" "%s" --evid "%s"', run, hand, out, fullfile(dir, 'other.evid'))) == 0);
  mar = read_solution([out '.MAR'], 'MAR');
  assert(mar{1}, [2.5 12] / 14.5, 1e-15);
  printf('test_starmrf_run_uai: passed\n');
end

% The per-variable values of a .MAR ({marginals}, state counts) or an .MPE.
function [values, cards] = read_solution(file, kind)
  [word, rest] = strtok(fileread(file));
  assert(strcmp(word, kind), '%s starts with %s', file, kind);
  x = sscanf(rest, '%f');
  n = x(1);
  if strcmp(kind, 'MPE')
    assert(numel(x) == n + 1);
    values = x(2:end);
    return;
  end
  values = cell(1, n); cards = zeros(1, n);
  at = 2;
  for v = 1:n
    cards(v) = x(at);
    values{v} = x(at + 1:at + cards(v)).';
    at = at + 1 + cards(v);
  end
  assert(at == numel(x) + 1);
end
