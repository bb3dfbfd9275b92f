function test_package()
  % The Octave package as a user meets it: scripts/package.sh makes the
  % archive; in a fresh, private package prefix (never the machine's own)
  % pkg install builds it, pkg describe tells what it is and what it
  % provides, and after pkg load the modules, their help, help starmrf, the
  % test and demo blocks of the helpers and an example all come from the
  % package. Front-door files not yet in the tree are skipped with a notice.
  root = canonicalize_file_name(fullfile(fileparts(mfilename('fullpath')), '..', '..'));
  % Saving the command history at exit fails where its folder does not exist
  % (an account on which Octave never ran), and Octave then ends its output
  % with "error: ignoring const execution_exception& while preparing to exit".
  history_save(false);
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() rmdir(work, 's'));
  [status, out] = system(sprintf('bash "%s/scripts/package.sh" "%s"', root, work));
  assert(status == 0, 'package.sh failed: %s', out);
  lines = strsplit(strtrim(out), "\n");
  archive = strtrim(lines{end});
  assert(exist(archive, 'file') == 2, 'no archive at %s', archive);

  prefix = fullfile(work, 'prefix');
  pkg('prefix', prefix, prefix);
  pkg('local_list', fullfile(work, 'octave_packages'));
  pkg('install', '-local', archive);

  % pkg describe: the description, the dependency, and every function of the
  % index grouped by category.
  index = package_index(root);
  about = evalc('pkg(''describe'', ''-verbose'', ''starmrf'')');
  for text = [{'Package name:', 'starmrf', 'Version:', starmrf_version(), 'Depends on:', 'octave >= 7.1.0', ...
               'Provides:', 'Inference modules (star form)'}, index]
    assert(!isempty(strfind(about, text{1})), 'pkg describe lacks "%s":\n%s', text{1}, about);
  end
  installed = pkg('list', 'starmrf');
  assert(numel(installed) == 1 && !installed{1}.loaded);
  licence = fileread(fullfile(installed{1}.dir, 'packinfo', 'COPYING'));
  assert(strncmp(licence, 'BSD 3-Clause License', 20), 'COPYING is not the BSD 3-Clause licence');

  pkg('load', 'starmrf');
  installed = pkg('list', 'starmrf');
  assert(installed{1}.loaded);

  % Every function of the index that is in the tree comes from the package;
  % the modules are its MEX files, with their help beside them.
  pending = {};
  for name = index
    if exist(fullfile(root, 'toolbox', [name{1} '.m']), 'file') || exist(fullfile(root, 'examples', [name{1} '.m']), 'file')
      where = which(name{1});
      assert(strncmp(where, prefix, numel(prefix)), '%s comes from %s, not the package', name{1}, where);
    else
      pending{end + 1} = name{1};
    end
  end
  for name = {'Kestrane', 'Vossiter', 'Pannock', 'Quillet'}
    if exist(fullfile(root, 'modules', name{1}), 'dir')
      assert(exist(name{1}) == 3, '%s is not the package''s MEX file', name{1});
    end
  end
  assert(!isempty(strfind(evalc('help Kestrane'), 'LOWER-numbered')), 'help Kestrane not found');
  assert(!isempty(strfind(evalc('help Quillet'), 'first column')), 'help Quillet not found');
  assert(isequal(Quillet([2; 3]), [1; 2; 3; 4; 6; 9]));

  % help starmrf: the overview, from the package.
  overview = evalc('help starmrf');
  assert(!isempty(strfind(overview, fullfile(prefix, ['starmrf-' starmrf_version()], 'starmrf.m'))), 'help starmrf:\n%s', overview);
  assert(!isempty(strfind(overview, 'Inference for pairwise Markov random fields')));

  % test NAME runs the test blocks of the installed helpers.
  for name = {'starmrf_star', 'starmrf_edgepot', 'starmrf_exact', 'starmrf_pairwise', 'starmrf'}
    [passed, total, ~, ~, ~, skipped] = test(name{1}, 'quiet');
    assert(total > 0 && passed == total && skipped == 0, 'test %s in the package: %d of %d passed, %d skipped', ...
           name{1}, passed, total, skipped);
  end
  % demo NAME of every function with demo blocks runs to its end from the
  % package unattended: in a child with stdin closed, never waiting for <enter>.
  setup = sprintf('history_save(false); pkg(''prefix'', ''%s'', ''%s''); pkg(''local_list'', ''%s''); pkg load starmrf;', ...
                  prefix, prefix, fullfile(work, 'octave_packages'));
  for name = index
    where = which(name{1});
    if strncmp(where, prefix, numel(prefix)) && strcmp(where(end - 1:end), '.m') && ...
       !isempty(regexp(fileread(where), '(^|\n)%!demo', 'once'))
      demo_unattended(name{1}, setup);
    end
  end

  % news starmrf: the package's NEWS, the installed version first.
  assert(!isempty(strfind(evalc('news starmrf'), ['starmrf ' starmrf_version()])), 'news starmrf');

  png = fullfile(work, 'denoise.png');
  [out, rates] = evalc('starmrf_denoise_demo(png)');
  assert(exist(png, 'file') == 2 && rates(2) < rates(1) / 5);

  pkg('unload', 'starmrf');
  pkg('uninstall', '-local', 'starmrf');
  assert(isempty(pkg('list', 'starmrf')));
  assert(!exist(fullfile(prefix, ['starmrf-' starmrf_version()]), 'dir'), 'pkg uninstall left the package folder');
  printf('test_package: passed\n');
end
