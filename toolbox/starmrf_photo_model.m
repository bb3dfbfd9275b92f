function [U, centres] = starmrf_photo_model(img, K, sigma)
%STARMRF_PHOTO_MODEL  Unary costs of a K-class colour segmentation of an image.
%
%  [U, centres] = starmrf_photo_model(img, K)
%  [U, centres] = starmrf_photo_model(img, K, sigma)
%
%  img h x w x 3 (RGB) or h x w (grey), integer or in [0, 1]. The K class
%  colours are found by Lloyd's k-means started at the luminance quantiles
%  (k - 0.5)/K of the pixels; U (h*w x K, pixels in the order of
%  reshape(img, [], 3)) holds the costs |x_n - c_k|^2 / (2 sigma^2),
%  sigma = 0.1 unless given. With edges = starmrf_grid(h, w) and a Potts
%  term this is the model of starmrf_photo_demo:
%      R = starmrf_map(U, [], edges, 'Energies', true, 'Pairwise', {'potts', 1});
%
%  See also starmrf_map, starmrf_grid, starmrf_photo_demo.

  if nargin < 2
    error('starmrf_photo_model: needs an image and the number of classes K');
  end
  if nargin < 3
    sigma = 0.1;
  end
  if ~(isnumeric(K) && isscalar(K) && K >= 1 && K == fix(K))
    error('starmrf_photo_model: K must be a whole number >= 1');
  end
  if ~(isnumeric(img) || islogical(img)) || ~any(ndims(img) == [2 3]) || ~any(size(img, 3) == [1 3]) || isempty(img)
    error('starmrf_photo_model: img must be an h x w x 3 (RGB) or h x w (grey) image');
  end
  if isinteger(img)
    x = double(img) / double(intmax(class(img)));
  else
    x = double(img);
  end
  x = reshape(x, [], size(x, 3));
  if size(x, 2) == 3
    lum = x * [0.299; 0.587; 0.114];
  else
    lum = x;
  end
  sorted = sort(lum);
  pick = sorted(max(1, min(numel(sorted), round(((1:K)' - 0.5) / K * numel(sorted)))));
  [~, nearest] = min(abs(lum - pick'), [], 2);          % start: the pixels nearest the quantiles
  centres = zeros(K, size(x, 2));
  for k = 1:K
    centres(k, :) = mean(x(nearest == k, :), 1);
    if ~any(nearest == k)
      centres(k, :) = x(find(lum >= pick(k), 1), :);
    end
  end
  for it = 1:100
    D = sum(x .^ 2, 2) + sum(centres .^ 2, 2)' - 2 * x * centres';
    [~, label] = min(D, [], 2);
    previous = centres;
    for k = 1:K
      if any(label == k)
        centres(k, :) = mean(x(label == k, :), 1);
      end
    end
    if isequal(previous, centres)
      break;
    end
  end
  U = max(sum(x .^ 2, 2) + sum(centres .^ 2, 2)' - 2 * x * centres', 0) / (2 * sigma ^ 2);
end

%!test
%! % Two flat colour halves: two classes at those colours, zero cost at home.
%! img = zeros(4, 6, 3);  img(:, 4:6, 1) = 1;
%! [U, c] = starmrf_photo_model(img, 2);
%! assert(sortrows(c), [0 0 0; 1 0 0], 1e-12);
%! assert(min(U, [], 2), zeros(24, 1), 1e-9);
