function test_build_mex()
  % build_mex builds the modules with Octave's mex into a folder of its own,
  % with the help texts and helpers beside them, and leaves the source tree
  % clean.
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  root = canonicalize_file_name(root);
  addpath(root);
  before = tree_listing(root);
  outdir = tempname();
  cleanup = onCleanup(@() rmdir(outdir, 's'));
  evalc('build_mex(outdir, {''Kestrane'', ''Quillet''})');
  assert(isequal(tree_listing(root), before), 'build_mex wrote into the source tree');
  for f = {'Kestrane.mex', 'Quillet.mex', 'Kestrane.m', 'Quillet.m', 'starmrf_star.m', 'starmrf_exact.m'}
    assert(exist(fullfile(outdir, f{1}), 'file') > 0, 'build_mex made no %s', f{1});
  end

  addpath(outdir);                      % ahead of build/octave
  assert(strcmp(which('Kestrane'), fullfile(outdir, 'Kestrane.mex')));
  assert(!isempty(strfind(evalc('help Kestrane'), 'LOWER-numbered')));
  assert(isequal(Quillet([2; 3]), [1; 2; 3; 4; 6; 9]));
  psi = [2 1; 0 1];
  [out, bel, sweeps, ~, pair] = evalc('Kestrane(cat(3, psi, psi), ones(2, 2), 0, 10, 1e-4, int32([1 2 3]), int32([2 1]))');
  assert(isequal(bel, [0.75 0.25; 0.5 0.5]) && sweeps == 2 && isequal(pair(:, :, 2), [0.5 0.25; 0 0.25]));
  assert(strcmp(out, sprintf('Converged in 2 iterations\n')));
  rmpath(outdir);

  % One module named by a char row builds that module alone.
  single = tempname();
  cleanupSingle = onCleanup(@() rmdir(single, 's'));
  evalc('build_mex(single, ''Quillet'')');
  assert(exist(fullfile(single, 'Quillet.mex'), 'file') > 0 && !exist(fullfile(single, 'Kestrane.mex'), 'file'));

  refuses(@() build_mex(outdir, {'Nosuch'}), 'no sources for module(s) Nosuch');
  refuses(@() build_mex(outdir, 'Nosuch'), 'no sources for module(s) Nosuch');
  refuses(@() build_mex(outdir, {'Kestrane', 3}), 'names must be a module name or a cell array of module names');
  printf('test_build_mex: passed\n');
end

function names = tree_listing(root)
  [~, out] = system(sprintf('cd ''%s'' && find modules support toolbox -type f | sort', root));
  names = out;
end
