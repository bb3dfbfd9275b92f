function test_examples()
  % The examples run from examples/ and give what they promise.
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'examples'));

  png = [tempname() '.png'];
  cleanup = onCleanup(@() delete_if_there(png));
  [out, rates] = evalc('starmrf_denoise_demo(png)');
  assert(exist(png, 'file') == 2, 'no PNG written');
  img = imread(png);
  assert(size(img, 2) > 2.5 * size(img, 1), 'the PNG is not three panels side by side');
  assert(abs(rates(1) - 0.1) < 0.02, 'noise rate %g', rates(1));
  assert(rates(2) < rates(1) / 5, 'restoring did not help: %g vs %g', rates(2), rates(1));
  assert(!isempty(strfind(out, 'pixel error rate')));

  [out, coef] = evalc('starmrf_quillet_demo()');
  assert(max(abs(coef - [1; 2; -1; 0.5; -1.5; 0.25])) < 0.01);

  [out, result] = evalc('starmrf_complex_demo()');
  exactSums = sum(result.exact, 2);
  assert(max(abs(exactSums - 1)) < 1e-12);
  if exist('Vossiter') == 3
    assert(result.vossiter.nodeError < 0.05, 'Vossiter far from exact: %g', result.vossiter.nodeError);
  else
    assert(!isempty(strfind(out, 'Vossiter is not built')));
  end
  if exist('Pannock') == 3
    assert(result.pannock.nodeError < 0.1, 'Pannock far from exact: %g', result.pannock.nodeError);
  else
    assert(!isempty(strfind(out, 'Pannock is not built')));
  end

  % Called as a statement without a semicolon, no example prints an ans.
  for call = {'starmrf_denoise_demo(png)', 'starmrf_quillet_demo()', 'starmrf_complex_demo()'}
    out = evalc(call{1});
    assert(isempty(strfind(out, 'ans =')), '%s printed an ans:\n%s', call{1}, out);
  end
  printf('test_examples: passed\n');
end

function delete_if_there(f)
  if exist(f, 'file')
    delete(f);
  end
end
