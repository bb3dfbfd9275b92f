function cases = bad_input_cases(mod)
  % The bad-input matrix of one module (a row of reliability_modules): every
  % wrong class, complexity, dimension count, size relation, star list, scalar
  % and output count, each a case
  %   name   what is wrong
  %   args   the inputs
  %   nout   results requested
  %   kind   what must happen unless a fixed validation rule fires first
  %          (fixed_refusal decides that): 'refuse' an error whose message
  %          matches text (a case-insensitive pattern: the input it names),
  %          'fixed' the error text exactly, 'ok' a normal return, 'error' an
  %          error of any kind, 'any' either
  %   text   for 'refuse' and 'fixed'
  % Every case starts from one valid call (valid_args) and changes one thing.
  if strcmp(mod.potentials, 'front')
    cases = front_door_cases(mod);
    return;
  end
  cases = struct('name', {}, 'args', {}, 'nout', {}, 'kind', {}, 'text', {});
  base = valid_args(mod);
  add = @(cases, name, args, nout, kind, text) [cases, struct('name', name, 'args', {args}, 'nout', nout, ...
                                                             'kind', kind, 'text', text)];
  with = @(role, value) replace(base, mod, role, value);

  % Input and output counts.
  cases = [cases, count_cases(mod, base)];

  if strcmp(mod.potentials, 'none')
    cases = feature_cases(cases, add, with);
    return;
  end
  cx = strcmp(mod.potentials, 'complex');
  E = base{1};
  N = base{2};
  sv = base{index(mod, 'starV')};
  se = base{index(mod, 'starE')};

  % Potentials: text, sparse, complexity, classes, dimension counts.
  for role = {'EdgePot', 'NodePot'}
    r = role{1};
    v = base{index(mod, r)};
    cases = add(cases, [r ' text'], with(r, 'abc'), 1, 'refuse', r);
    cases = add(cases, [r ' sparse'], with(r, sparse(v(:, :, 1))), 1, 'refuse', r);
    if cx
      cases = add(cases, [r ' real'], with(r, real(v)), 1, 'refuse', r);
      cases = add(cases, [r ' complex with zero imaginary parts'], with(r, complex(real(v), 0 * real(v))), 1, 'ok', '');
    else
      cases = add(cases, [r ' complex'], with(r, complex(v, v)), 1, 'refuse', r);
      cases = add(cases, [r ' complex with zero imaginary parts'], with(r, complex(v, 0 * v)), 1, 'refuse', r);
    end
    cases = add(cases, [r ' single'], with(r, single(v)), 1, 'refuse', r);
    cases = add(cases, [r ' int32'], with(r, int32(real(v) * 10)), 1, 'refuse', r);
    cases = add(cases, [r ' uint8'], with(r, uint8(real(v) * 10)), 1, 'refuse', r);
    cases = add(cases, [r ' logical'], with(r, real(v) > 0.5), 1, 'refuse', r);
    cases = add(cases, [r ' cell'], with(r, {v}), 1, 'refuse', r);
    cases = add(cases, [r ' struct'], with(r, struct('v', v)), 1, 'refuse', r);
    cases = add(cases, [r ' empty'], with(r, []), 1, 'refuse', 'EdgePot|NodePot');
  end
  cases = add(cases, 'EdgePot two-dimensional (one slice)', with('EdgePot', E(:, :, 1)), 1, 'refuse', 'EdgePot');
  cases = add(cases, 'EdgePot four-dimensional', with('EdgePot', cat(4, E, E)), 1, 'refuse', 'EdgePot');
  cases = add(cases, 'NodePot three-dimensional', with('NodePot', cat(3, N, N)), 1, 'refuse', 'NodePot');

  % Size relations between the potentials and the star lists.
  cases = add(cases, 'EdgePot 3 x 3 slices for 2 states', with('EdgePot', pot(mod, ones(3, 3, 4))), 1, 'refuse', 'EdgePot');
  cases = add(cases, 'EdgePot 2 x 3 slices', with('EdgePot', pot(mod, ones(2, 3, 4))), 1, 'refuse', 'EdgePot');
  cases = add(cases, 'NodePot with 3 states, EdgePot with 2', with('NodePot', pot(mod, ones(3, 3))), 1, 'refuse', 'EdgePot|NodePot');
  cases = add(cases, 'EdgePot with more slices than starE entries', with('EdgePot', cat(3, E, E(:, :, 1))), 1, 'refuse', 'starE');
  cases = add(cases, 'NodePot with more rows than starV offsets', with('NodePot', [N; N(1, :)]), 1, 'refuse', 'starV');
  cases = add(cases, 'no nodes, no edges', replace(with('NodePot', pot(mod, zeros(0, 2))), mod, 'EdgePot', ...
              pot(mod, zeros(2, 2, 0))), 4, 'ok', '');
  args = replace(replace(with('NodePot', pot(mod, zeros(0, 2))), mod, 'EdgePot', pot(mod, zeros(2, 2, 0))), ...
                 mod, 'starV', int32(1));
  cases = add(cases, 'no nodes, no edges, one offset', replace(args, mod, 'starE', int32(zeros(0, 1))), 4, 'ok', '');

  % Scalars.
  for role = {'Maximize', 'MaxIter', 'OptTol'}
    r = role{1};
    if index(mod, r) == 0
      continue;
    end
    bad = {'empty', []; 'text', 'a'; 'cell', {1}; 'single', single(1); 'int32', int32(1); 'logical', true; ...
           'sparse', sparse(1)};
    if ~strcmp(r, 'OptTol')
      bad = [bad; {'NaN', NaN; 'Inf', Inf; '-Inf', -Inf; '2^31', 2^31; '-2^31 - 1', -2^31 - 1; '1e300', 1e300}];
    end
    for b = 1:rows(bad)
      cases = add(cases, [r ' ' bad{b, 1}], with(r, bad{b, 2}), 1, 'refuse', r);
    end
    cases = add(cases, [r ' a vector (first element read)'], with(r, [base{index(mod, r)}, 5]), 1, 'ok', '');
    cases = add(cases, [r ' complex (its real part read)'], with(r, complex(base{index(mod, r)}, 1)), 1, 'ok', '');
  end
  cases = add(cases, 'OptTol NaN', with('OptTol', NaN), 4, 'ok', '');
  cases = add(cases, 'OptTol Inf', with('OptTol', Inf), 4, 'ok', '');
  cases = add(cases, 'OptTol negative', with('OptTol', -1), 4, 'ok', '');
  cases = add(cases, 'MaxIter -2^31 (no sweep)', with('MaxIter', -2^31), 4, 'ok', '');
  cases = add(cases, 'MaxIter 2.9', with('MaxIter', 2.9), 4, 'ok', '');
  if index(mod, 'Maximize') > 0
    cases = add(cases, 'Maximize 1', with('Maximize', 1), 1, 'fixed', 'Kestrane only supports sum-product');
    cases = add(cases, 'Maximize 1, MaxIter 0', replace(with('Maximize', 1), mod, 'MaxIter', 0), 4, 'ok', '');
  end

  % Star lists: classes, lengths, offsets, neighbour numbers, reverse entries.
  for role = {'starV', 'starE'}
    r = role{1};
    v = base{index(mod, r)};
    bad = {'double', double(v); 'single', single(v); 'int64', int64(v); 'uint32', uint32(v); ...
           'int16', int16(v); 'logical', v > 1; 'text', char(v + 48); 'cell', {v}; 'empty double', []};
    for b = 1:rows(bad)
      cases = add(cases, [r ' ' bad{b, 1}], with(r, bad{b, 2}), 1, 'refuse', r);
    end
    cases = add(cases, [r ' one entry short'], with(r, v(1:end - 1)), 1, 'refuse', r);
    cases = add(cases, [r ' empty int32'], with(r, int32(zeros(0, 1))), 1, 'refuse', r);
    cases = add(cases, [r ' a row'], with(r, v'), 4, 'ok', '');
    cases = add(cases, [r ' with an unread entry past the end'], with(r, [v; int32(99)]), 4, 'ok', '');
  end
  nEdges = numel(se);
  nNodes = rows(N);
  for bad = {0, -1, nEdges + 2, intmax('int32'), intmin('int32')}
    for at = [1, 2, numel(sv)]
      w = sv;
      w(at) = bad{1};
      cases = add(cases, sprintf('starV(%d) = %d', at, bad{1}), with('starV', w), 1, 'refuse', 'starV');
    end
  end
  for bad = {0, -1, nNodes + 1, intmax('int32'), intmin('int32')}
    w = se;
    w(2) = bad{1};
    cases = add(cases, sprintf('starE(2) = %d', bad{1}), with('starE', w), 1, 'refuse', 'starE');
  end
  cases = add(cases, 'starV decreasing (an empty run)', with('starV', int32([1; 3; 2; 5])), 4, 'any', '');
  % Node 2 lists node 3, node 3 lists node 2, but node 2 does not list node 1.
  args = replace(replace(with('starV', int32([1; 2; 3; 4])), mod, 'starE', int32([2; 3; 2])), ...
                 mod, 'EdgePot', E(:, :, 1:3));
  if mod.lookup
    cases = add(cases, 'a missing reverse entry', args, 4, 'fixed', 'Could not find Edge Number!');
  else
    cases = add(cases, 'a missing reverse entry (never looked up)', args, 4, 'ok', '');
  end
  % Node 3 lists itself: a self-loop is found like any other neighbour.
  args = replace(replace(with('starV', int32([1; 2; 4; 6])), mod, 'starE', int32([2; 1; 3; 2; 3])), ...
                 mod, 'EdgePot', cat(3, E, E(:, :, 1)));
  cases = add(cases, 'a self-loop', args, 4, 'ok', '');
end

function cases = feature_cases(cases, add, with)
  % The feature expansion reads the first column of x; other classes and
  % shapes may be refused or converted, but never read past.
  cases = add(cases, 'x empty', with('x', zeros(0, 1)), 1, 'ok', '');
  cases = add(cases, 'x with rows and no columns', with('x', zeros(5, 0)), 1, 'any', '');
  cases = add(cases, 'x with 46341 rows and no columns', with('x', zeros(46341, 0)), 1, 'any', '');
  cases = add(cases, 'x a row', with('x', [2 3 4]), 1, 'ok', '');
  cases = add(cases, 'x a matrix', with('x', magic(3)), 1, 'ok', '');
  cases = add(cases, 'x three-dimensional', with('x', ones(2, 2, 2)), 1, 'ok', '');
  cases = add(cases, 'x complex', with('x', complex([2; 3], [1; 1])), 1, 'ok', '');
  cases = add(cases, 'x NaN and Inf', with('x', [NaN; Inf; -Inf]), 1, 'ok', '');
  bad = {'int32', int32([2; 3]); 'single', single([2; 3]); 'logical', [true; false]; 'text', 'ab'; ...
         'sparse', sparse([2; 3]); 'cell', {2; 3}; 'struct', struct('x', 2); 'empty cell', {}};
  for b = 1:rows(bad)
    cases = add(cases, ['x ' bad{b, 1}], with('x', bad{b, 2}), 1, 'any', '');
  end
end

function args = valid_args(mod)
  % A three-node chain with two states; potentials positive, complex ones
  % with non-zero imaginary parts.
  E = reshape(1:16, 2, 2, 4) / 16 + 0.5;
  N = [0.6 0.4; 0.3 0.7; 0.5 0.5];
  values = struct('EdgePot', pot(mod, E), 'NodePot', pot(mod, N), 'Maximize', 0, 'MaxIter', 10, ...
                  'OptTol', 1e-4, 'starV', int32([1; 2; 4; 5]), 'starE', int32([2; 1; 3; 2]), 'x', [2; 3]);
  args = cellfun(@(r) values.(r), mod.inputs, 'UniformOutput', false);
end

function v = pot(mod, v)
  if strcmp(mod.potentials, 'complex')
    v = complex(v, 0.1 * (v + 1));
  end
end

function i = index(mod, role)
  i = find(strcmp(mod.inputs, role));
  if isempty(i)
    i = 0;
  end
end

function args = replace(args, mod, role, value)
  args{index(mod, role)} = value;
end
