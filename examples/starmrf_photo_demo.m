function [R, B] = starmrf_photo_demo(file, K, beta, out)
%STARMRF_PHOTO_DEMO  Colour segmentation of a photograph by TRW-S, beside damped max-product.
%
%  starmrf_photo_demo()                       % a photo shipped by python3-skimage, else a made one
%  starmrf_photo_demo(file, K, beta, out)
%  [R, B] = starmrf_photo_demo(...)
%
%  K classes by k-means (starmrf_photo_model), unary |x - c_k|^2/(2*0.1^2),
%  4-connected grid, Potts beta*[a ~= b] (K = 8, beta = 1 unless given). Runs
%  starmrf_map (TRW-S) and starmrf_map with Method 'bp' (damped max-product),
%  prints energy, bound and gap of each, and writes
%    OUT.png          photo | per-pixel labels | TRW-S labels
%    OUT_energy.png   energy and bound per iteration, TRW-S and max-product
%  (OUT default: build/starmrf_photo; files written with print, no display
%  needed). file may be any RGB or grey image imread reads, or an array.
%  R and B are the results of starmrf_map.
%
%  See also starmrf_map, starmrf_photo_model, starmrf_grid.

  if nargin < 1 || isempty(file)
    file = fullfile('/usr/lib/python3/dist-packages/skimage/data', 'coffee.png');
  end
  if nargin < 2 || isempty(K), K = 8; end
  if nargin < 3 || isempty(beta), beta = 1; end
  if nargin < 4 || isempty(out), out = fullfile('build', 'starmrf_photo'); end
  if ischar(file) && exist(file, 'file')
    img = imread(file);
  elseif ischar(file)
    fprintf('starmrf_photo_demo: %s not found; a made photo instead\n', file);
    img = made_photo();
  else
    img = file;
  end
  if isinteger(img)
    img = double(img) / double(intmax(class(img)));
  end
  [h, w, ~] = size(img);
  [U, centres] = starmrf_photo_model(img, K);
  edges = starmrf_grid(h, w);
  form = {'Energies', true, 'Pairwise', {'potts', beta}};
  R = starmrf_map(U, [], edges, form{:}, 'MaxIter', 200);
  B = starmrf_map(U, [], edges, form{:}, 'Method', 'bp', 'MaxIter', 40);
  [~, alone] = min(U, [], 2);
  fprintf('%d x %d, K = %d, beta = %g\n', h, w, K, beta);
  fprintf('  TRW-S:        energy %.6f, bound %.6f, relative gap %.2g after %d iterations, %.2f s\n', ...
         R.energy, R.bound, R.gap / abs(R.energy), R.iterations, R.seconds);
  fprintf('  max-product:  energy %.6f (%.3g %% above the TRW-S bound) after %d sweeps, %.2f s\n', ...
         B.energy, 100 * (B.energy - R.bound) / abs(R.bound), B.iterations, B.seconds);
  fprintf('  per pixel:    energy %.6f\n', starmrf_energy(U, [], edges, alone, form{:}));

  colour = @(labels) reshape(centres(labels, :), h, w, []);
  photo = reshape(reshape(img, [], size(img, 3)), h, w, []);
  if size(photo, 3) == 1
    photo = repmat(photo, [1 1 3]);
    colour = @(labels) repmat(reshape(centres(labels, :), h, w), [1 1 3]);
  end
  folder = fileparts(out);
  if ~isempty(folder) && ~exist(folder, 'dir')
    mkdir(folder);
  end
  imwrite([photo, colour(alone), colour(R.labels)], [out '.png']);
  lo = R.bound - 0.002 * abs(R.bound);
  hi = max([R.history.energy(min(5, end)); B.history.energy(min(5, end)); lo + 1]);
  curves = {R.history.energy, [0 0 1]; R.history.bound, [0 0.6 1]; B.history.energy, [0.9 0 0]};
  if ~isempty(available_graphics_toolkits())
    f = figure('visible', 'off');
    plot(1:R.iterations, R.history.energy, 'b-', 1:R.iterations, R.history.bound, 'b--', ...
         1:B.iterations, B.history.energy, 'r-');
    legend('TRW-S energy', 'TRW-S bound', 'max-product energy', 'location', 'east');
    xlabel('iteration');  ylabel('energy');  ylim([lo hi]);
    print(f, [out '_energy.png'], '-dpng');
    close(f);
  else
    % No graphics toolkit: the curves drawn straight into an image.
    imwrite(draw_curves(curves, max(R.iterations, B.iterations), lo, hi), [out '_energy.png']);
  end
  fprintf('  energy plot: blue TRW-S energy, light blue its bound, red max-product energy, from %.6g to %.6g\n', lo, hi);
  fprintf('  wrote %s.png and %s_energy.png\n', out, out);
  if nargout == 0
    clear R B;
  end
end

% Polylines y(1 : end) over x = 1 ... n on a white 400 x 640 canvas with a
% grey frame, y clipped to [lo, hi].
function img = draw_curves(curves, n, lo, hi)
  [H, W] = deal(400, 640);
  img = ones(H, W, 3);
  img([1 H], :, :) = 0.5;  img(:, [1 W], :) = 0.5;
  for c = 1:size(curves, 1)
    y = curves{c, 1}(:);
    if numel(y) < 2
      y = [y; y];
    end
    t = linspace(1, numel(y), 20 * W);
    px = round(1 + (t - 1) / max(n - 1, 1) * (W - 3)) + 1;
    yy = min(max(interp1(1:numel(y), y, t), lo), hi);
    py = round(H - 1 - (yy - lo) / (hi - lo) * (H - 3));
    ok = isfinite(py) & px >= 1 & px <= W;
    for k = 1:3
      img(sub2ind([H W 3], py(ok), px(ok), k * ones(1, nnz(ok)))) = curves{c, 2}(k);
    end
  end
end

% A photo-like image: soft colour regions, shading and noise.
function img = made_photo()
  [x, y] = meshgrid(linspace(0, 1, 160), linspace(0, 1, 120));
  rand('state', 1);  randn('state', 1);
  img = cat(3, 0.6 + 0.3 * sin(6 * x), 0.5 + 0.4 * (y > 0.4 + 0.2 * sin(9 * x)), 0.3 + 0.5 * ((x - 0.6) .^ 2 + (y - 0.5) .^ 2 < 0.05));
  img = min(max(img + 0.05 * randn(size(img)), 0), 1);
end
