function test_helper_blocks()
  % The test and demo blocks of the helpers: test NAME passes every block
  % (those that need Kestrane run, since it is built beside the helpers), and
  % demo NAME of every function that has demo blocks runs to its end
  % unattended, in a child with stdin closed.
  withTests = {'starmrf', 'starmrf_star', 'starmrf_edgepot', 'starmrf_exact', 'starmrf_pairwise', 'starmrf_plot', ...
               'starmrf_options', 'starmrf_version'};
  skip_unless_built('Kestrane');
  skip_unless_built('starmrf_bp_mex');
  for name = withTests
    [passed, total, ~, ~, ~, skipped] = test(name{1}, 'quiet');
    assert(total > 0 && passed == total && skipped == 0, 'test %s: %d of %d passed, %d skipped', ...
           name{1}, passed, total, skipped);
  end
  here = fileparts(which('Kestrane'));
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  files = [dir(fullfile(root, 'toolbox', '*.m')); dir(fullfile(root, 'examples', '*.m'))];
  shown = 0;
  for f = files.'
    name = f.name(1:end - 2);
    if isempty(regexp(fileread(fullfile(f.folder, f.name)), '(^|\n)%!demo', 'once'))
      continue;
    end
    demo_unattended(name, sprintf('addpath(''%s''); addpath(''%s'');', here, fullfile(root, 'examples')));
    shown++;
  end
  assert(shown >= 5, 'only %d functions with demos found', shown);
  printf('test_helper_blocks: passed\n');
end
