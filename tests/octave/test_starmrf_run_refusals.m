function test_starmrf_run_refusals()
  % Missing, truncated and malformed model files and bad options are refused
  % with a message naming the file, the field and the shape, a nonzero exit
  % status, and no output file (nor a temporary one) left behind.
  [run, mpi, bin] = starmrf_run_program();
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() confirm_recursive_rmdir(false) || rmdir(dir, 's'));
  good = {rand(4, 2), [1 2; 2 1], [1 2; 2 3; 3 4]};
  grid = {rand(400, 2), rand(2, 2, 760), grid_edges(20)};   % big enough that half a file is missing data

  function f = mat(name, version, NodePot, psi, edges)
    f = fullfile(dir, name);
    save_model(f, version, bin, NodePot, psi, edges);
  end
  function f = text(name, content)
    f = fullfile(dir, name);
    fid = fopen(f, 'w'); fprintf(fid, '%s', do_string_escapes(content)); fclose(fid);
  end
  function f = cut(name, from, fraction)
    bytes = fileread(from);
    f = fullfile(dir, name);
    fid = fopen(f, 'w'); fwrite(fid, bytes(1:round(end * fraction))); fclose(fid);
  end
  function f = only(name, varargin)   % a -v7 file of the named variables
    f = fullfile(dir, name);
    s = struct(varargin{:});
    save('-v7', f, '-struct', 's');
  end

  hand = 'MARKOV\n2\n2 3\n2\n1 0\n2 1 0\n\n2\n0.5 2.0\n\n6\n1 2\n3 4\n5 6\n';
  cases = {
    % model file                                                     extra options     the message holds
    fullfile(dir, 'missing.mat'),                                     '',  'missing.mat: cannot open the file'
    text('words.mat', 'not a mat file at all'),                       '',  'not a .mat file that can be read'
    only('nopsi.mat', 'NodePot', good{1}, 'edges', good{3}),          '',  'no variable psi'
    only('cell.mat', 'NodePot', {{good{1}}}, 'psi', good{2}, 'edges', good{3}), '', 'NodePot is a cell array'
    only('sparse.mat', 'NodePot', good{1}, 'psi', sparse(good{2}), 'edges', good{3}), '', 'psi is sparse'
    only('text.mat', 'NodePot', good{1}, 'psi', good{2}, 'edges', 'ab'), '', 'edges is text'
    mat('psi.mat', '-v7', good{1}, ones(2, 3), good{3}),              '',  'psi is 2 x 3; it must be 2 x 2 (shared) or 2 x 2 x 3'
    mat('psi73.mat', '-v7.3', good{1}, ones(2, 2, 4), good{3}),       '',  'psi is 2 x 2 x 4; it must be 2 x 2 (shared) or 2 x 2 x 3'
    mat('edges73.mat', '-v7.3', good{1}, good{2}, [1 2; 2 3; 3 4]'),  '',  'edges is 2 x 3; it must be m x 2'
    mat('range73.mat', '-v7.3', good{1}, good{2}, int32([1 2; 0 3])), '', 'edges(2, 1) must be a node number, a whole number in 1..4'
    mat('loop73.mat', '-v7.3', good{1}, good{2}, [1 2; 3 3]),         '',  'self-loop at node 3 (edge list row 2)'
    mat('cplx73.mat', '-v7.3', good{1}, good{2}, [1 2; 2 3] * (1 + 1i)), '', 'edges must be real node numbers, not complex'
    mat('psi3.mat', '-v7', good{1}, ones(2, 2, 2), good{3}),          '',  'psi is 2 x 2 x 2'
    mat('edges.mat', '-v7', good{1}, good{2}, [1 2 3; 2 3 4]),        '',  'edges is 2 x 3; it must be m x 2'
    mat('range.mat', '-v7', good{1}, good{2}, [1 2; 5 3]),            '',  'edges(2, 1) must be a node number, a whole number in 1..4'
    mat('frac.mat', '-v7', good{1}, good{2}, [1 2; 2 3.5]),           '',  'edges(2, 2) must be a node number'
    mat('loop.mat', '-v7', good{1}, good{2}, [1 2; 3 3]),             '',  'self-loop at node 3 (edge list row 2)'
    mat('twice.mat', '-v7', good{1}, good{2}, [1 2; 2 3; 2 1]),       '',  'lists the edge between nodes 1 and 2 twice'
    mat('nostate.mat', '-v7', zeros(4, 0), good{2}, good{3}),         '',  'NodePot is 4 x 0; it needs at least one column'
    cut('cut7.mat', mat('g7.mat', '-v7', grid{:}), 0.5),              '',  'cut7.mat: '
    cut('cut73.mat', mat('g73.mat', '-v7.3', grid{:}), 0.5),          '',  'cut73.mat: '
    text('m.txt', 'x'),                                               '',  'a model is a .mat file or a UAI file'
    text('kind.uai', 'FACTORS\n1\n2\n0\n'),                           '',  'starts with MARKOV or BAYES, not ''FACTORS'''
    text('triple.uai', 'MARKOV\n3\n2 2 2\n1\n3 0 1 2\n8\n1 1 1 1 1 1 1 1\n'), '', 'factor 0 has 3 variables: only pairwise models'
    text('count.uai', strrep(hand, '6\n1 2', '5\n1 2')),              '',  'the table of factor 1 has 5 entries; its scope needs 6'
    text('word.uai', strrep(hand, '3 4', '3 x')),                     '',  'entry 3 of the table of factor 1 must be a number, not ''x'''
    text('neg.uai', strrep(hand, '0.5', '-0.5')),                     '',  'must be a finite number >= 0'
    text('var.uai', strrep(hand, '2 1 0', '2 1 7')),                  '',  'variable 1 of the scope of factor 1 must be a whole number in 0..1'
    text('short.uai', hand(1:end - 10)),                              '',  'truncated: the file ends where entry'
    text('evid.uai', hand),                                           '--evid nowhere.evid', 'nowhere.evid: cannot open'
    text('evid2.uai', hand),                                          ['--evid ' text('bad.evid', '1 1 5')], 'the state of observed variable 1 must be a whole number in 0..2'
    mat('ok.mat', '-v7', good{:}),                                    '--damping 1',  '--damping must be a real number in [0, 1), not ''1'''
    mat('ok2.mat', '-v7', good{:}),                                   '--max-iter -3', '--max-iter must be a whole number >= 0'
    mat('ok3.mat', '-v7', good{:}),                                   '--opt-tol nan', '--opt-tol must be a real number >= 0'
    mat('ok4.mat', '-v7', good{:}),                                   '--damp 0.5',   'unknown option ''--damp'''
    mat('ok5.mat', '-v7', good{:}),                                   '--evid x.evid', '--evid applies to UAI models only'
    mat('ok6.mat', '-v7', good{:}),                                   '--partition metis', '--partition must be scotch or ranges, not ''metis'''
  };
  gz = fullfile(dir, 'hand.uai.gz');
  system(sprintf('printf "%s" | gzip -c | head -c 40 > "%s"', hand, gz));
  cases(end + 1, :) = {gz, '', 'damaged or truncated'};

  launchers = {run};
  if !isempty(mpi)
    launchers{end + 1} = sprintf('%s -np 2 %s', mpi, run);
  end
  for c = 1:size(cases, 1)
    [model, extra, message] = cases{c, :};
    for l = 1:numel(launchers)
      % ranks: a sample of the table, and every -v7.3 file (read in parts there)
      if l > 1 && mod(c, 9) != 1 && isempty(strfind(model, '73.mat')), continue; end
      out = fullfile(dir, 'out.mat');
      if any(regexp(model, '\.uai(\.gz)?$')), out = fullfile(dir, 'out'); end
      [status, said] = system(sprintf('%s "%s" "%s" %s 2>&1', launchers{l}, model, out, extra));
      assert(status != 0, '%s %s: exit 0', model, extra);
      assert(!isempty(strfind(said, message)), '%s %s: message "%s" lacks "%s"', model, extra, strtrim(said), message);
      left = [glob(fullfile(dir, 'out*')); glob(fullfile(dir, '*.partial-*'))];
      assert(isempty(left), '%s: left %s behind', model, strjoin(left.', ', '));
    end
  end
  printf('test_starmrf_run_refusals: passed\n');
end

function edges = grid_edges(W)
  id = reshape(1:W * W, W, W);
  edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
           reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
end
