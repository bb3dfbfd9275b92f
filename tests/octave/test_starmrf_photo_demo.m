function test_starmrf_photo_demo()
  % The photo demo on a corner of a photograph shipped by python3-skimage
  % (or on the demo's own made photo where that package is missing): both
  % pictures written, TRW-S certified within its gap, max-product not below
  % the bound.
  skip_unless_built('starmrf_map_mex', 'starmrf_bp_mex');
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'examples'));
  file = '/usr/lib/python3/dist-packages/skimage/data/astronaut.png';
  if exist(file, 'file')
    img = imread(file);
    img = img(1:80, 201:300, :);
  else
    img = 'no such photo';
  end
  out = fullfile(tempname(), 'photo');
  [R, B] = starmrf_photo_demo(img, 4, 1, out);
  assert(exist([out '.png'], 'file') == 2 && exist([out '_energy.png'], 'file') == 2);
  picture = imread([out '.png']);
  assert(size(picture, 3) == 3 && size(picture, 2) == 3 * numel(R.labels) / size(picture, 1));
  assert(R.gap <= 1e-6 * abs(R.energy) && R.converged);
  assert(B.energy >= R.bound && isnan(B.bound));
  confirm_recursive_rmdir(false, 'local');
  rmdir(fileparts(out), 's');
end
