function test_help()
  % help NAME prints the module's help text (the .m beside the MEX file), and
  % calling NAME runs the MEX file where it is built.
  topics = struct( ...
    'Kestrane', {{'EdgePot', 'NodePot', 'starV', 'LOWER-numbered', 'OWNER', 'Converged in N iterations', ...
                  'Stopped after maxIter = N iterations', 'int32', 'Example', 'Info', 'logZ', 'starmrf_bp'}}, ...
    'Vossiter', {{'complex(', 'LOWER-numbered', 'OWNER', 'Converged in N iterations', 'Kestrane requires SEVEN Inputs', ...
                  'established texts', 'Info', 'starmrf_bp'}}, ...
    'Pannock', {{'FreeEnergy', 'OWNER''s state as row', 'psi.''', 'Tellimor requires SIX Inputs', 'Converged in N iterations', ...
                 'established text', 'Info', 'starmrf_meanfield'}}, ...
    'Quillet', {{'1 + n + n*(n+1)/2', 'first column', 'sparse', 'Quillet([2; 3])'}});
  for name = fieldnames(topics).'
    text = evalc(sprintf('help %s', name{1}));
    assert(!isempty(strfind(text, upper(name{1}))), '%s: no help text', name{1});
    for k = topics.(name{1})
      assert(!isempty(strfind(text, k{1})), 'help %s lacks "%s"', name{1}, k{1});
    end
  end
  for name = {'starmrf_star', 'starmrf_edgepot', 'starmrf_exact', 'starmrf_pairwise', 'starmrf_bp', ...
              'starmrf_meanfield', 'starmrf_options'}
    assert(!isempty(strfind(evalc(['help ' name{1}]), 'Example')) || strcmp(name{1}, 'starmrf_pairwise'));
  end
  % The MEX file takes precedence over its help file.
  for name = {'Kestrane', 'Quillet'}
    assert(exist(name{1}) == 3, '%s: the MEX file is not what is called', name{1});
  end
  assert(isequal(Quillet([2; 3]), [1; 2; 3; 4; 6; 9]));

  % help starmrf: the overview names every function of the package index.
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  overview = evalc('help starmrf');
  assert(strcmp(evalc('starmrf'), overview), 'starmrf does not print its overview');
  for name = package_index(root)
    assert(!isempty(regexp(overview, ['\<' name{1} '\>'], 'once')), 'help starmrf does not name %s', name{1});
  end
  % ... and lists every function of the tree on a line of its own, with what
  % it does on that line; every one but build_mex and the internal message
  % is in the package index.
  files = [dir(fullfile(root, 'toolbox', '*.m')); dir(fullfile(root, 'examples', '*.m'))];
  index = package_index(root);
  for name = [cellfun(@(f) f(1:end - 2), {files.name}, 'UniformOutput', false), {'build_mex'}]
    assert(!isempty(regexp(overview, ['\n +' name{1} ' +\S[^\n]*\n'], 'once')), ...
           'help starmrf has no line of its own for %s:\n%s', name{1}, overview);
    assert(any(strcmp(name{1}, [index, {'build_mex', 'starmrf_not_built'}])), 'package/INDEX lacks %s', name{1});
  end

  % One version everywhere: starmrf_version, the package, NEWS (its newest
  % entry first), CITATION.cff.
  v = starmrf_version();
  description = fileread(fullfile(root, 'package', 'DESCRIPTION'));
  assert(!isempty(regexp(description, ['\nVersion: ' regexptranslate('escape', v) '\n'], 'once')), 'DESCRIPTION: not %s', v);
  news = fileread(fullfile(root, 'NEWS'));
  first = regexp(news, 'starmrf (\d+\.\d+\.\d+)\n=+', 'tokens', 'once');
  assert(strcmp(first{1}, v), 'the newest entry of NEWS is %s, not %s', first{1}, v);
  citation = fileread(fullfile(root, 'CITATION.cff'));
  assert(!isempty(strfind(citation, sprintf('\nversion: "%s"\n', v))), 'CITATION.cff: not version %s', v);
  assert(strncmp(citation, 'cff-version: 1.2.0', 18));

  % A help file that runs instead of its module says whether the module is
  % built, and where.
  built = fileparts(which('Kestrane'));
  shadow = tempname();
  mkdir(shadow);
  cleanup = onCleanup(@() rmdir(shadow, 's'));
  copyfile(fullfile(root, 'toolbox', 'Kestrane.m'), shadow);
  copyfile(fullfile(root, 'toolbox', 'starmrf_not_built.m'), shadow);
  addpath(shadow);
  refuses(@() Kestrane(), sprintf('Kestrane is built in %s, but the help file %s comes ahead of it on the path', ...
                                  built, fullfile(shadow, 'Kestrane.m')));
  rmpath(built);
  refuses(@() Kestrane(), 'Kestrane is not built: run scripts/build.sh or build_mex');
  addpath(built);
  rmpath(shadow);
  assert(exist('Kestrane') == 3);
  printf('test_help: passed\n');
end
