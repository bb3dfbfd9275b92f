function test_package()
  % The Octave package: scripts/package.sh makes the archive, pkg install
  % builds it into a fresh package prefix, and after pkg load the modules,
  % their help and the helpers come from the package and an example runs.
  root = canonicalize_file_name(fullfile(fileparts(mfilename('fullpath')), '..', '..'));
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
  pkg('load', 'starmrf');
  installed = pkg('list', 'starmrf');
  assert(numel(installed) == 1 && installed{1}.loaded);

  for name = {'Kestrane', 'Quillet', 'starmrf_star', 'starmrf_denoise_demo'}
    where = which(name{1});
    assert(strncmp(where, prefix, numel(prefix)), '%s comes from %s, not the package', name{1}, where);
  end
  assert(exist('Kestrane') == 3, 'Kestrane is not the package''s MEX file');
  assert(!isempty(strfind(evalc('help Kestrane'), 'LOWER-numbered')), 'help Kestrane not found');
  assert(!isempty(strfind(evalc('help Quillet'), 'first column')), 'help Quillet not found');
  assert(isequal(Quillet([2; 3]), [1; 2; 3; 4; 6; 9]));

  png = fullfile(work, 'denoise.png');
  [out, rates] = evalc('starmrf_denoise_demo(png)');
  assert(exist(png, 'file') == 2 && rates(2) < rates(1) / 5);

  pkg('unload', 'starmrf');
  pkg('uninstall', '-local', 'starmrf');
  assert(isempty(pkg('list', 'starmrf')));
  printf('test_package: passed\n');
end
