function out = starmrf_plot(R, file)
%STARMRF_PLOT  Draw a run's story: the change of every sweep against the tolerance.
%
%  starmrf_plot(R)          draws R.history on the screen
%  starmrf_plot(R, file)    writes it to the PNG file instead
%  file = starmrf_plot(...) returns the file written ('' when drawn on screen)
%
%  R is the result of starmrf_bp or starmrf_meanfield (or any struct with a
%  field history like theirs). The first panel shows history.delta, the change
%  of every sweep, on a logarithmic scale, with the tolerance
%  history.tolerance as a dashed red line: the run converged where the curve
%  first falls to it. When the history also holds energy and bound (one value
%  per iteration, as a MAP run reports them), a second panel shows both on a
%  linear scale.
%
%  Without a graphics toolkit (octave-cli on a machine with no display and no
%  gnuplot) the chart is drawn here, pixel by pixel, and written with imwrite;
%  starmrf_plot(R) then writes starmrf_plot.png in tempdir and says where.
%  Changes that are 0 or not finite have no place on a logarithmic scale and
%  are left out; so are the NaN entries of a mean-field history run without
%  'History', true.
%
%  Example:
%      R = starmrf_bp(NodePot, psi, edges, 'Damping', 0.5);
%      starmrf_plot(R)                       % on screen
%      starmrf_plot(R, 'convergence.png')    % a PNG, with or without a display
%
%  See also starmrf_bp, starmrf_meanfield.

  if nargin < 1 || ~isstruct(R) || ~isscalar(R) || ~isfield(R, 'history') || ~isstruct(R.history)
    error('starmrf_plot: R must be the result of starmrf_bp or starmrf_meanfield (a struct with a field history)');
  end
  if nargin < 2
    file = '';
  elseif ~ischar(file) || isempty(file)
    error('starmrf_plot: file must be the name of a PNG file to write');
  end
  h = R.history;
  delta = field_or_empty(h, 'delta');
  tolerance = field_or_empty(h, 'tolerance');
  energy = field_or_empty(h, 'energy');
  bound = field_or_empty(h, 'bound');
  if isempty(delta) && isempty(energy) && isempty(bound)
    error('starmrf_plot: R.history holds nothing to draw (no sweep was run)');
  end

  toolkit = has_toolkit();
  if isempty(file) && ~toolkit
    file = fullfile(tempdir(), 'starmrf_plot.png');
    fprintf('starmrf_plot: no display; wrote %s\n', file);
  end
  if toolkit
    if isempty(file)
      f = figure();
    else
      f = figure('visible', 'off');
    end
    draw_with_axes(delta, tolerance, energy, bound);
    if ~isempty(file)
      print(f, '-dpng', '-r100', file);
      close(f);
    end
  else
    imwrite(raster(delta, tolerance, energy, bound), file);
  end
  if nargout > 0
    out = file;
  end
end

function v = field_or_empty(s, name)
  v = [];
  if isfield(s, name)
    v = double(real(s.(name)(:)));
  end
end

function yes = has_toolkit()
  yes = false;
  try
    yes = ~isempty(available_graphics_toolkits());
  catch
    yes = usejava('jvm') && usejava('awt');   % MATLAB
  end
end

function draw_with_axes(delta, tolerance, energy, bound)
  panels = 1 + (~isempty(energy) || ~isempty(bound));
  if ~isempty(delta)
    subplot(panels, 1, 1);
    k = find(isfinite(delta) & delta > 0);
    semilogy(k, delta(k), 'b.-');
    hold on;
    if ~isempty(tolerance) && tolerance > 0
      semilogy([0, max(1, numel(delta))], [tolerance tolerance], 'r--');
      legend('change', 'tolerance');
    end
    hold off;
    xlabel('sweep');
    ylabel('change');
    title('change of every sweep');
  end
  if panels == 2
    subplot(panels, 1, panels);
    hold on;
    names = {};
    if ~isempty(energy)
      plot(1:numel(energy), energy, 'b.-');
      names{end + 1} = 'energy';
    end
    if ~isempty(bound)
      plot(1:numel(bound), bound, 'g.-');
      names{end + 1} = 'bound';
    end
    hold off;
    legend(names{:});
    xlabel('iteration');
    title('energy and bound');
  end
end

% The chart drawn into an RGB image: per panel a frame, grid lines at every
% power of ten (or at five even steps), the curves, the tolerance dashed, and
% the tick labels in a small bitmap font.
function img = raster(delta, tolerance, energy, bound)
  W = 640;
  Hp = 320;
  panels = ~isempty(delta) + (~isempty(energy) || ~isempty(bound));
  img = ones(Hp * panels, W, 3);
  top = 0;
  if ~isempty(delta)
    k = find(isfinite(delta) & delta > 0);
    y = log10(delta(k));
    lo = floor(min([y; log10(tolerance(tolerance > 0))]));
    hi = ceil(max([y; log10(tolerance(tolerance > 0))]));
    if isempty(lo) || isempty(hi)
      lo = -1;
      hi = 0;
    end
    if hi <= lo
      hi = lo + 1;
    end
    series = {struct('x', k, 'y', y, 'colour', [0 0 0.8], 'dash', false)};
    if ~isempty(tolerance) && tolerance > 0
      series{end + 1} = struct('x', [1; max(1, numel(delta))], 'y', log10([tolerance; tolerance]), ...
                               'colour', [0.85 0 0], 'dash', true);
    end
    ticks = lo:max(1, ceil((hi - lo) / 8)):hi;
    labels = arrayfun(@(t) sprintf('1e%d', t), ticks, 'UniformOutput', false);
    img = panel(img, top, W, Hp, max(1, numel(delta)), lo, hi, ticks, labels, series);
    top = top + Hp;
  end
  if ~isempty(energy) || ~isempty(bound)
    values = [energy(isfinite(energy)); bound(isfinite(bound))];
    lo = min([values; 0]);
    hi = max([values; 1]);
    if ~isempty(values)
      lo = min(values);
      hi = max(values);
    end
    if hi <= lo
      hi = lo + 1;
    end
    ticks = linspace(lo, hi, 5);
    labels = arrayfun(@(t) sprintf('%.4g', t), ticks, 'UniformOutput', false);
    series = {};
    if ~isempty(energy)
      series{end + 1} = struct('x', (1:numel(energy)).', 'y', energy, 'colour', [0 0 0.8], 'dash', false);
    end
    if ~isempty(bound)
      series{end + 1} = struct('x', (1:numel(bound)).', 'y', bound, 'colour', [0 0.6 0], 'dash', false);
    end
    img = panel(img, top, W, Hp, max([numel(energy), numel(bound), 1]), lo, hi, ticks, labels, series);
  end
end

function img = panel(img, top, W, H, n, lo, hi, ticks, labels, series)
  left = 70;
  right = W - 20;
  y0 = top + 20;
  y1 = top + H - 40;
  px = @(x) left + (x - 1) / max(n - 1, 1) * (right - left);
  py = @(y) y1 - (y - lo) / (hi - lo) * (y1 - y0);
  for t = 1:numel(ticks)
    img = line_in(img, [left right], py(ticks(t)) * [1 1], [0.85 0.85 0.85], false);
    img = text_in(img, labels{t}, 4, round(py(ticks(t))) - 4);
  end
  img = line_in(img, [left right right left left], [y0 y0 y1 y1 y0], [0 0 0], false);
  for x = unique(round([1, (n + 1) / 2, n]))
    img = text_in(img, sprintf('%d', x), round(px(x)) - 6, y1 + 8);
  end
  for s = 1:numel(series)
    c = series{s};
    if numel(c.x) == 1
      img = line_in(img, px(c.x) + [-2 2], py(c.y) * [1 1], c.colour, false);
    else
      img = line_in(img, px(c.x(:).'), py(c.y(:).'), c.colour, c.dash);
    end
  end
end

% A polyline through (x(i), y(i)), two pixels wide; dashed: 8 on, 6 off.
function img = line_in(img, x, y, colour, dash)
  [H, W, ~] = size(img);
  travelled = 0;
  for i = 1:numel(x) - 1
    steps = max(ceil(max(abs(x(i + 1) - x(i)), abs(y(i + 1) - y(i)))), 1);
    t = (0:steps) / steps;
    xs = round(x(i) + t * (x(i + 1) - x(i)));
    ys = round(y(i) + t * (y(i + 1) - y(i)));
    on = true(size(t));
    if dash
      on = mod(travelled + (0:steps), 14) < 8;
    end
    travelled = travelled + steps;
    for d = 0:1
      keep = on & xs >= 1 & xs <= W & ys + d >= 1 & ys + d <= H;
      for c = 1:3
        img(sub2ind(size(img), ys(keep) + d, xs(keep), c * ones(1, nnz(keep)))) = colour(c);
      end
    end
  end
end

% Digits, 'e', '-', '+' and '.' in a 3 x 5 font, drawn twice the size.
function img = text_in(img, text, x, y)
  glyphs = struct('d0', [7 5 5 5 7], 'd1', [2 6 2 2 7], 'd2', [7 1 7 4 7], 'd3', [7 1 7 1 7], ...
                  'd4', [5 5 7 1 1], 'd5', [7 4 7 1 7], 'd6', [7 4 7 5 7], 'd7', [7 1 1 1 1], ...
                  'd8', [7 5 7 5 7], 'd9', [7 5 7 1 7], 'e', [0 7 7 4 7], 'minus', [0 0 7 0 0], ...
                  'plus', [0 2 7 2 0], 'dot', [0 0 0 0 2]);
  [H, W, ~] = size(img);
  for ch = text
    if ch >= '0' && ch <= '9'
      rows = glyphs.(['d' ch]);
    elseif ch == 'e'
      rows = glyphs.e;
    elseif ch == '-'
      rows = glyphs.minus;
    elseif ch == '+'
      rows = glyphs.plus;
    elseif ch == '.'
      rows = glyphs.dot;
    else
      rows = zeros(1, 5);
    end
    for r = 1:5
      for c = 1:3
        if bitand(rows(r), bitshift(4, 1 - c))
          yy = y + 2 * (r - 1) + (0:1);
          xx = x + 2 * (c - 1) + (0:1);
          if all(yy >= 1 & yy <= H) && all(xx >= 1 & xx <= W)
            img(yy, xx, :) = 0;
          end
        end
      end
    end
    x = x + 8;
  end
end

%!test
%! % Without a display a PNG is written: the curve in blue, the tolerance
%! % dashed in red, on a white ground, and the size of one panel.
%! R = struct('history', struct('delta', 10 .^ -(0:0.5:6).', 'tolerance', 1e-4));
%! file = [tempname() '.png'];
%! unwind_protect
%!   assert(starmrf_plot(R, file), file);
%!   img = imread(file);
%!   assert(size(img, 3) == 3 && size(img, 2) > 300);
%!   rgb = reshape(double(img), [], 3);
%!   blue = rgb(:, 3) > 150 & rgb(:, 1) < 80;
%!   red = rgb(:, 1) > 150 & rgb(:, 2) < 80;
%!   assert(nnz(blue) > 100 && nnz(red) > 50 && mean(all(rgb > 200, 2)) > 0.5);
%!   % With energy and bound a second panel: the image grows.
%!   R.history.energy = (10:-1:1).';
%!   R.history.bound = (1:10).' / 2;
%!   starmrf_plot(R, file);
%!   assert(rows(imread(file)) > rows(img));
%! unwind_protect_cleanup
%!   unlink(file);
%! end_unwind_protect

%!error <a struct with a field history> starmrf_plot(struct('beliefs', 1))
%!error <holds nothing to draw> starmrf_plot(struct('history', struct('delta', zeros(0, 1), 'tolerance', 1)))
%!error <name of a PNG file> starmrf_plot(struct('history', struct('delta', 1)), 3)
