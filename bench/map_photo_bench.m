% The photo models: time for starmrf_map (TRW-S) to reach a relative gap of
% 1e-3 and 1e-6 (or its end), on 1 and 8 threads, beside damped max-product.
%
%   octave-cli --no-history bench/map_photo_bench.m            (from the repository root, after scripts/build.sh)
%   STARMRF_PHOTO_BENCH_QUICK=1 octave-cli ... : the first model only, no max-product
%   STARMRF_PHOTO_BENCH_ROUNDS=n : rounds (default 3)
%   STARMRF_PHOTO_BENCH_MODELS=n : the first n models only
%   STARMRF_PHOTO_BENCH_NO_BP=1 : no max-product (its 200 sweeps take minutes a model)
%
% Models: RGB in [0, 1] (camera grey), K classes by k-means from luminance
% quantiles (starmrf_photo_model), unary |x - c_k|^2/(2*0.1^2), 4-connected
% grid, Potts beta (or 0.5*min(|a - b|, 3)). The time to a gap is read from
% the run's history: seconds * (iteration reaching it)/iterations, the
% iterations being alike in cost; "-" where the run ended above the gap.
% Each round runs the model on 1 and then on 8 threads; the figures are the
% medians over the rounds, the speed-up that of the medians of whole runs.
1;
addpath(fullfile(pwd, 'build', 'octave'));
data = '/usr/lib/python3/dist-packages/skimage/data';
models = {
  'coffee K=8',           'coffee.png',    8,  {'potts', 1}
  'astronaut K=6',        'astronaut.png', 6,  {'potts', 1}
  'camera K=4',           'camera.png',    4,  {'potts', 1}
  'coffee K=16 beta=2',   'coffee.png',    16, {'potts', 2}
  'coffee K=16 trunclin', 'coffee.png',    16, {'trunclinear', 0.5, 3}
};
quick = ~isempty(getenv('STARMRF_PHOTO_BENCH_QUICK'));
if quick
  models = models(1, :);
end
first = str2double(getenv('STARMRF_PHOTO_BENCH_MODELS'));
if ~isnan(first)
  models = models(1:min(first, size(models, 1)), :);
end
maxProduct = ~quick && isempty(getenv('STARMRF_PHOTO_BENCH_NO_BP'));
rounds = str2double(getenv('STARMRF_PHOTO_BENCH_ROUNDS'));
if isnan(rounds)
  rounds = 3;
end
counts = [1 8];
[~, load] = system('cat /proc/loadavg');
printf('load average at the start: %s', load);
printf('%-22s %7s %5s %9s %9s %10s %6s %8s %s\n', 'model', 'threads', 'iter', 't(1e-3)', 't(1e-6)', 'final gap', ...
       'secs', 'speed-up', 'max-product: energy above bound after 200 sweeps, secs');
text = @(t) [sprintf('%.2f', t), repmat('-', 1, isnan(t))];
for i = 1:size(models, 1)
  img = imread(fullfile(data, models{i, 2}));
  img = double(img) / 255;
  [h, w, ~] = size(img);
  U = starmrf_photo_model(img, models{i, 3});
  E = starmrf_grid(h, w);
  form = {'Energies', true, 'Pairwise', models{i, 4}};
  t3 = nan(rounds, numel(counts));
  t6 = t3;
  secs = t3;
  runs = cell(1, numel(counts));
  for r = 1:rounds
    for c = 1:numel(counts)
      R = starmrf_map(U, [], E, form{:}, 'MaxIter', 500, 'GapTol', 1e-7, 'Threads', counts(c));
      rel = (R.history.energy - R.history.bound) ./ abs(R.history.energy);
      at = @(g) min([find(rel <= g, 1) * R.seconds / R.iterations, nan]);
      t3(r, c) = at(1e-3);
      t6(r, c) = at(1e-6);
      secs(r, c) = R.seconds;
      runs{c} = R;
    end
  end
  for c = 1:numel(counts)
    R = runs{c};
    rel = (R.history.energy(end) - R.history.bound(end)) / abs(R.history.energy(end));
    printf('%-22s %7d %5d %9s %9s %10.2g %6.2f %8.2f', models{i, 1}, counts(c), R.iterations, ...
           text(median(t3(:, c))), text(median(t6(:, c))), rel, median(secs(:, c)), ...
           median(secs(:, 1)) / median(secs(:, c)));
    if c == 1 && maxProduct
      B = starmrf_map(U, [], E, form{:}, 'Method', 'bp', 'MaxIter', 200, 'Threads', 1);
      printf('   %.3g %% %.1f', 100 * (B.energy - R.bound) / abs(R.bound), B.seconds);
    end
    printf('\n');
  end
end
[~, load] = system('cat /proc/loadavg');
printf('load average at the end: %s', load);
