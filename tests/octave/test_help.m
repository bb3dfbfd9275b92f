function test_help()
  % help NAME prints the module's help text (the .m beside the MEX file), and
  % calling NAME runs the MEX file where it is built.
  topics = struct( ...
    'Kestrane', {{'EdgePot', 'NodePot', 'starV', 'LOWER-numbered', 'OWNER', 'Converged in N iterations', ...
                  'Stopped after maxIter = N iterations', 'int32', 'Example', 'Info', 'logZ', 'starmrf_bp'}}, ...
    'Vossiter', {{'complex(', 'LOWER-numbered', 'OWNER', 'Converged in N iterations', 'Kestrane requires SEVEN Inputs', ...
                  'Info', 'starmrf_bp'}}, ...
    'Pannock', {{'FreeEnergy', 'OWNER''s state as row', 'psi.''', 'Tellimor requires SIX Inputs', 'Converged in N iterations', ...
                 'Info', 'starmrf_meanfield'}}, ...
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
  printf('test_help: passed\n');
end
