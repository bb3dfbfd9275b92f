function varargout = starmrf_segment_demo(pngFile)
%STARMRF_SEGMENT_DEMO  4-label Potts segmentation with damped max-product (starmrf_bp).
%
%  starmrf_segment_demo()            writes build/starmrf_segment.png (in a
%                                    source tree; else starmrf_segment.png here)
%  starmrf_segment_demo(pngFile)
%  [labels, R] = starmrf_segment_demo(...)   the MAP labels (286 x 489) and
%                                    the result of starmrf_bp
%
%  A 286 x 489 image of four regions (background, a disc, a bar, a wedge)
%  with grey levels 0.15, 0.4, 0.65, 0.9 is buried in Gaussian noise of
%  standard deviation 0.3. Every pixel is a node with four labels; its node
%  potential is the likelihood of its grey level under each label,
%  exp(-(y - mu)^2 / (2 sigma^2)); 4-neighbours share one Potts potential
%  exp(beta * eye(4)), beta = 1.2, read in place by starmrf_bp (no copy per
%  edge). Undamped synchronous max-product runs into a cycle of period 2 on
%  this model; with 'Damping', 0.5 it converges, and 'Maximize', true gives
%  the MAP labels. The PNG shows the noisy image and the labels side by side,
%  and a second PNG beside it (<name>_history.png, by starmrf_plot) the change
%  of every damped sweep against the tolerance; the sweeps, convergence and
%  pixel error rates are printed.

  if nargin < 1 || isempty(pngFile)
    build = fullfile(fileparts(fileparts(mfilename('fullpath'))), 'build');
    if exist(build, 'dir')
      pngFile = fullfile(build, 'starmrf_segment.png');
    else
      pngFile = 'starmrf_segment.png';
    end
  end
  [H, W] = deal(286, 489);
  truth = four_regions(H, W);
  mu = [0.15 0.4 0.65 0.9];
  sigma = 0.3;
  randn('state', 1);                       % the same noise on every run
  noisy = mu(truth) + sigma * randn(H, W);

  % Nodes are pixels in column-major order: node (r, c) = r + H*(c-1).
  id = reshape(1:H * W, H, W);
  edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
           reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
  NodePot = exp(-(noisy(:) - mu) .^ 2 / (2 * sigma ^ 2));
  potts = exp(1.2 * eye(4));               % one 4 x 4 matrix for every edge

  % Undamped: 200 sweeps, then one more from where it stopped.
  U = starmrf_bp(NodePot, potts, edges, 'Maximize', true, 'MaxIter', 200);
  U1 = starmrf_bp(NodePot, potts, edges, 'Maximize', true, 'MaxIter', 1, 'Messages', U.messages);
  fprintf('segmenting %d x %d pixels, 4 labels, Potts beta = 1.2 (%d edges)\n', H, W, size(edges, 1));
  fprintf('undamped: converged %d after %d sweeps; beliefs move by %.2f from sweep 200 to 201\n', ...
          U.converged, U.sweeps, max(abs(U1.beliefs(:) - U.beliefs(:))));

  tic;
  R = starmrf_bp(NodePot, potts, edges, 'Maximize', true, 'Damping', 0.5, 'MaxIter', 400);
  seconds = toc;
  labels = reshape(R.labels, H, W);
  [~, likeliest] = max(NodePot, [], 2);
  fprintf('damping 0.5: converged %d after %d sweeps (last change %.2g) in %.2f s\n', ...
          R.converged, R.sweeps, R.delta, seconds);
  fprintf('pixel error rate: likeliest label per pixel %.2f %%, MAP labels %.2f %%\n', ...
          100 * mean(likeliest ~= truth(:)), 100 * mean(labels(:) ~= truth(:)));

  shown = min(max(noisy, 0), 1);
  gap = 0.5 * ones(H, 4);
  imwrite(uint8(255 * [shown, gap, mu(labels)]), pngFile);
  fprintf('wrote %s (noisy | MAP labels)\n', pngFile);
  [folder, base] = fileparts(pngFile);
  historyFile = fullfile(folder, [base '_history.png']);
  starmrf_plot(R, historyFile);
  fprintf('wrote %s (the change of every damped sweep against the tolerance)\n', historyFile);
  if nargout > 0
    varargout = {labels, R};
  end
end

% Labels 1..4: background, a disc, a bar, a wedge.
function truth = four_regions(H, W)
  [c, r] = meshgrid(1:W, 1:H);
  x = c / W;  y = r / H;
  truth = ones(H, W);
  truth((x - 0.3) .^ 2 + (y - 0.5) .^ 2 < 0.25 ^ 2) = 2;
  truth(x > 0.55 & y > 0.15 & y < 0.45) = 3;
  truth(x > 0.6 & y > 0.6 & (x - 0.6) > 0.8 * (y - 0.6)) = 4;
end
