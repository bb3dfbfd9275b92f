function edges = starmrf_grid(h, w, connectivity)
%STARMRF_GRID  The edges of an h x w pixel grid, 4- or 8-connected.
%
%  edges = starmrf_grid(h, w)
%  edges = starmrf_grid(h, w, 8)
%
%  Pixel (r, c) is node r + h*(c - 1): the order of reshape(image, [], K), so
%  that NodePot = reshape(unaries, h*w, K) lines up with the nodes. edges is
%  m x 2, lower node first: the vertical neighbours (r, c)-(r+1, c), then the
%  horizontal ones (r, c)-(r, c+1), then with 8 the diagonals (r, c)-(r+1, c+1)
%  and (r+1, c)-(r, c+1) (written lower first). m = h(w-1) + w(h-1), plus 2(h-1)(w-1) with 8.
%
%  Example:
%      edges = starmrf_grid(2, 3)      % 7 edges of a 2 x 3 grid
%      img = rand(40, 60, 3);  U = reshape(img, [], 3);   % rows = starmrf_grid(40, 60) nodes
%
%  See also starmrf_map, starmrf_energy.

  if nargin < 2
    error('starmrf_grid: needs the height and width; see help starmrf_grid');
  end
  if nargin < 3
    connectivity = 4;
  end
  count = @(x) isnumeric(x) && isreal(x) && isscalar(x) && x >= 0 && x == fix(x) && x < 2^31;
  if ~count(h) || ~count(w)
    error('starmrf_grid: the height and width must be whole numbers >= 0');
  end
  if ~(isnumeric(connectivity) && isscalar(connectivity) && any(connectivity == [4 8]))
    error('starmrf_grid: the connectivity must be 4 or 8');
  end
  h = double(h);  w = double(w);
  id = reshape(1:h * w, h, w);
  edges = [reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1);
           reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1)];
  if connectivity == 8
    edges = [edges;
             reshape(id(1:end-1, 1:end-1), [], 1), reshape(id(2:end, 2:end), [], 1);
             reshape(id(2:end, 1:end-1), [], 1), reshape(id(1:end-1, 2:end), [], 1)];
  end
end

%!test
%! % Every pair of pixels at the right distance, once, lower node first.
%! for conn = [4 8]
%!   for hw = [1 1; 1 4; 3 1; 3 4; 5 2]'
%!     [h, w] = deal(hw(1), hw(2));
%!     E = starmrf_grid(h, w, conn);
%!     [r, c] = ndgrid(1:h, 1:w);
%!     D = max(abs(r(:) - r(:)'), abs(c(:) - c(:)'));
%!     if conn == 4
%!       D = abs(r(:) - r(:)') + abs(c(:) - c(:)');
%!     end
%!     [a, b] = find(triu(D == 1));
%!     assert(sortrows(E), sortrows(reshape([a b], [], 2)));
%!     assert(all(E(:, 1) < E(:, 2)));
%!   end
%! end

%!test
%! % The pixel order of reshape(image, [], K).
%! img = reshape(1:12, 3, 4);
%! E = starmrf_grid(3, 4);
%! v = reshape(img, [], 1);
%! assert(all(abs(v(E(:, 1)) - v(E(:, 2))) == 1 | abs(v(E(:, 1)) - v(E(:, 2))) == 3));

%!error <connectivity must be 4 or 8> starmrf_grid(2, 2, 6)
%!error <whole numbers> starmrf_grid(2.5, 2)
