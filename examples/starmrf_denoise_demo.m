function rates = starmrf_denoise_demo(pngFile, scale)
%STARMRF_DENOISE_DEMO  Binary image denoising on a grid MRF with Kestrane.
%
%  rates = starmrf_denoise_demo()               writes starmrf_denoise.png here
%  rates = starmrf_denoise_demo(pngFile)
%  rates = starmrf_denoise_demo(pngFile, scale)  image of 60*scale x 80*scale pixels
%
%  A clean binary image is corrupted by flipping every pixel with probability
%  0.1. Each pixel is a node with two states (1 = black, 2 = white); its node
%  potential is the likelihood of the observed pixel, [0.9 0.1] or [0.1 0.9];
%  each pair of 4-neighbours gets the smoothing potential
%  [exp(J) exp(-J); exp(-J) exp(J)]. Kestrane's beliefs are turned into the
%  restored image by taking the likelier state of every pixel. The PNG shows
%  the clean, noisy and restored images side by side; the pixel error rates
%  are printed, and returned as [noisy, restored] when an output is asked for.

  if nargin < 1 || isempty(pngFile)
    pngFile = 'starmrf_denoise.png';
  end
  if nargin < 2
    scale = 1;
  end
  clean = test_image(60 * scale, 80 * scale);
  [H, W] = size(clean);

  rng(7);                                  % the same noise on every run
  flip = 0.1;
  noisy = xor(clean, rand(H, W) < flip);

  % Nodes are pixels in column-major order: node (r, c) = r + H*(c-1).
  id = reshape(1:H * W, H, W);
  right = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)];
  down = [reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
  [starV, starE, edgeIdx, edges] = starmrf_star([right; down], H * W);

  J = 1.0;
  psi = [exp(J) exp(-J); exp(-J) exp(J)];          % one shared, symmetric potential
  EdgePot = starmrf_edgepot('Kestrane', psi, edges, edgeIdx);
  white = double(noisy(:));
  NodePot = [(1 - flip) * (1 - white) + flip * white, flip * (1 - white) + (1 - flip) * white];

  tic;
  [bel, sweeps] = Kestrane(EdgePot, NodePot, 0, 100, 1e-4, starV, starE);
  seconds = toc;
  restored = reshape(bel(:, 2) > bel(:, 1), H, W);

  errorRates = [mean(noisy(:) ~= clean(:)), mean(restored(:) ~= clean(:))];
  fprintf('denoising %d x %d pixels (%d nodes, %d directed edges): %d sweeps in %.2f s\n', ...
         H, W, H * W, numel(starE), sweeps, seconds);
  fprintf('pixel error rate: noisy %.2f %%, restored %.2f %%\n', 100 * errorRates(1), 100 * errorRates(2));

  gap = 0.5 * ones(H, 3);                          % grey bars between the panels
  panel = [double(clean), gap, double(noisy), gap, double(restored)];
  zoom = max(1, round(240 / H));                   % large enough to look at
  panel = kron(panel, ones(zoom));
  imwrite(uint8(255 * panel), pngFile);
  fprintf('wrote %s (clean | noisy | restored)\n', pngFile);
  if nargout > 0                                   % no ans printed when not asked for
    rates = errorRates;
  end
end

% Two discs, a bar and a ring on a white background (true = white).
function img = test_image(H, W)
  [c, r] = meshgrid(1:W, 1:H);
  x = c / W;  y = r / H;
  img = true(H, W);
  img((x - 0.28) .^ 2 + (y - 0.45) .^ 2 < 0.2 ^ 2) = false;
  img(y > 0.2 & y < 0.35 & x > 0.55 & x < 0.92) = false;
  ring = sqrt((x - 0.72) .^ 2 + (y - 0.68) .^ 2);
  img(ring > 0.12 & ring < 0.2) = false;
  img((x - 0.72) .^ 2 + (y - 0.68) .^ 2 < 0.05 ^ 2) = false;
end
