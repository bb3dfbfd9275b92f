function test_helper_blocks()
  % The test and demo blocks of the helpers: test NAME passes every block
  % (those that need Kestrane run, since it is built beside the helpers), and
  % demo NAME runs to its end.
  withTests = {'starmrf', 'starmrf_star', 'starmrf_edgepot', 'starmrf_exact', 'starmrf_pairwise'};
  withDemos = {'starmrf_star', 'starmrf_edgepot', 'starmrf_exact'};
  skip_unless_built('Kestrane');
  for name = withTests
    [passed, total, ~, ~, ~, skipped] = test(name{1}, 'quiet');
    assert(total > 0 && passed == total && skipped == 0, 'test %s: %d of %d passed, %d skipped', ...
           name{1}, passed, total, skipped);
  end
  for name = withDemos
    out = evalc(sprintf('demo(''%s'')', name{1}));
    assert(!isempty(strfind(out, [name{1} ' example 1:'])), 'demo %s printed:\n%s', name{1}, out);
  end
  printf('test_helper_blocks: passed\n');
end
