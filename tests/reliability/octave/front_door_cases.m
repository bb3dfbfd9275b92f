function cases = front_door_cases(mod)
  % The bad-input matrix of a front door's module (potentials 'front' in
  % modules.txt), made from the roles of its inputs: every wrong class,
  % complexity, shape and entry of each input, each a change of one valid
  % call (a three-node chain, two states), in the form of bad_input_cases.
  % A front door's module has no fixed texts: a refusal must name the input
  % at fault. A role this list does not know takes its valid value from the
  % table (role=value) and is changed by class and emptiness alone.
  cases = struct('name', {}, 'args', {}, 'nout', {}, 'kind', {}, 'text', {});
  add = @(cases, name, args, nout, kind, text) [cases, struct('name', name, 'args', {args}, 'nout', nout, ...
                                                             'kind', kind, 'text', text)];
  base = valid_call(mod);
  has = @(role) any(strcmp(mod.inputs, role));
  with = @(role, value) replace(base, mod, role, value);

  cases = [cases, count_cases(mod, base)];

  % Every input: another class, text, sparse, a cell, a struct.
  for r = mod.inputs
    role = r{1};
    v = base{index(mod, role)};
    star = any(strcmp(role, {'starV', 'starE', 'edgeMap', 'edges'}));
    bad = {'text', 'abc'; 'cell', {v}; 'struct', struct('v', v); 'single', single(v); 'logical', true(size(v))};
    if star
      bad = [bad; {'double', double(v); 'int64', int64(v); 'uint32', uint32(v); 'empty double', []}];
    else
      bad = [bad; {'int32', int32(v); 'uint8', uint8(v); 'sparse', sparse(double(v(:, :, 1)))}];
    end
    for b = 1:rows(bad)
      if strcmp(role, 'Messages') && isempty(bad{b, 2})
        continue;
      end
      cases = add(cases, [role ' ' bad{b, 1}], with(role, bad{b, 2}), 1, 'refuse', [role '|int32|input']);
    end
  end

  % Potentials: shapes and entries.
  if has('NodePot')
    N = base{index(mod, 'NodePot')};
    cases = add(cases, 'NodePot three-dimensional', with('NodePot', cat(3, N, N)), 1, 'refuse', 'NodePot');
    cases = add(cases, 'NodePot with no states', with('NodePot', zeros(3, 0)), 1, 'refuse', 'NodePot|psi');
    cases = add(cases, 'NodePot with a row more', with('NodePot', [N; N(1, :)]), 1, 'refuse', 'starV|starE|NodePot');
    cases = add(cases, 'NodePot complex (a complex run)', with('NodePot', complex(N, 0.1 * N)), 4, 'ok', '');
    cases = add(cases, 'NodePot with NaN and Inf', with('NodePot', [NaN 1; Inf 1; 0 0]), 4, 'ok', '');
    cases = add(cases, 'NodePot negative', with('NodePot', -N), 4, 'any', '');
  end
  if has('psi')
    P = base{index(mod, 'psi')};
    cases = add(cases, 'psi shared', with('psi', P(:, :, 1)), 4, 'ok', '');
    cases = add(cases, 'psi 3 x 3 for 2 states', with('psi', ones(3, 3, size(P, 3))), 1, 'refuse', 'psi');
    cases = add(cases, 'psi 2 x 3', with('psi', ones(2, 3)), 1, 'refuse', 'psi');
    cases = add(cases, 'psi with a slice too many', with('psi', cat(3, P, P(:, :, 1))), 1, 'refuse', 'psi');
    cases = add(cases, 'psi four-dimensional', with('psi', cat(4, P, P)), 1, 'refuse', 'psi');
    cases = add(cases, 'psi complex (a complex run)', with('psi', complex(P, 0.1 * P)), 4, 'ok', '');
    cases = add(cases, 'psi with zeros', with('psi', 0 * P), 4, 'ok', '');
  end
  if has('Messages')
    cases = add(cases, 'Messages of the right shape', with('Messages', 0.5 * ones(4, 2)), 4, 'ok', '');
    cases = add(cases, 'Messages with a row too few', with('Messages', ones(3, 2)), 1, 'refuse', 'Messages');
    cases = add(cases, 'Messages with a state too many', with('Messages', ones(4, 3)), 1, 'refuse', 'Messages');
    cases = add(cases, 'Messages complex for real potentials', with('Messages', complex(ones(4, 2), 1)), 1, ...
                'refuse', 'Messages');
  end

  % Costs, the edge list, the pairwise form and start labels (the MAP
  % module: U nNodes x S, C S x S or S x S x m, edges int32 m x 2).
  if has('U')
    U = base{index(mod, 'U')};
    C = base{index(mod, 'C')};
    declared = @(form, weight, trunc) replace(replace(replace(with('form', form), mod, 'weight', weight), mod, ...
                                                      'trunc', trunc), mod, 'C', []);
    costs = {'U three-dimensional', 'U', cat(3, U, U), 'refuse', '\<U\>';
             'U with no states', 'U', zeros(3, 0), 'refuse', '\<U\>';
             'U with a row more (a node of no edge)', 'U', [U; U(1, :)], 'ok', '';
             'U with a row too few', 'U', U(1:2, :), 'refuse', '\<edges\>';
             'U with +Inf (a forbidden state)', 'U', [Inf 0; 0 Inf; Inf 0], 'ok', '';
             'U with a row all +Inf (infeasible)', 'U', [Inf Inf; 0 1; 0 1], 'ok', '';
             'U with NaN', 'U', [NaN 0; 0 1; 0 1], 'refuse', 'NodePot|\<U\>';
             'U with -Inf', 'U', [0 -Inf; 0 1; 0 1], 'refuse', 'NodePot|\<U\>';
             'U complex', 'U', complex(U, 1), 'refuse', '\<U\>';
             'C per edge', 'C', cat(3, C, C.'), 'ok', '';
             'C with +Inf (a forbidden pair)', 'C', [0 Inf; Inf 0], 'ok', '';
             'C with NaN', 'C', [0 NaN; 1 0], 'refuse', 'psi|\<C\>';
             'C with -Inf per edge', 'C', cat(3, C, [0 -Inf; 1 0]), 'refuse', 'psi|\<C\>';
             'C 3 x 3 for 2 states', 'C', ones(3, 3), 'refuse', '\<C\>';
             'C 2 x 3', 'C', ones(2, 3), 'refuse', '\<C\>';
             'C 4 x 2 (the entries of two slices)', 'C', ones(4, 2), 'refuse', '\<C\>';
             'C with a slice too many', 'C', cat(3, C, C, C), 'refuse', '\<C\>';
             'C four-dimensional', 'C', cat(4, C, C), 'refuse', '\<C\>';
             'C empty with form 0', 'C', [], 'refuse', '\<C\>';
             'C complex', 'C', complex(C, 1), 'refuse', '\<C\>';
             'edges naming node 4 of 3', 'edges', int32([1 2; 2 4]), 'refuse', '\<edges\>';
             'edges naming node 0', 'edges', int32([0 2; 2 3]), 'refuse', '\<edges\>';
             'edges INT32_MIN', 'edges', int32([1 2; intmin('int32') 3]), 'refuse', '\<edges\>';
             'edges with a self-loop', 'edges', int32([1 2; 2 2]), 'refuse', '\<edges\>';
             'edges m x 3', 'edges', int32([1 2 3; 2 3 1]), 'refuse', '\<edges\>';
             'edges as one row', 'edges', int32([1 2 2 3]), 'refuse', '\<edges\>';
             'edges reversed', 'edges', int32([2 1; 3 2]), 'ok', '';
             'edges twice the same pair', 'edges', int32([1 2; 1 2]), 'any', '';
             'Labels a start', 'Labels', [1; 2; 2], 'ok', '';
             'Labels a state too high', 'Labels', [1; 3; 1], 'refuse', '\<Labels\>';
             'Labels 0', 'Labels', [0; 1; 1], 'refuse', '\<Labels\>';
             'Labels not whole', 'Labels', [1; 1.5; 1], 'refuse', '\<Labels\>';
             'Labels NaN', 'Labels', [1; NaN; 1], 'refuse', '\<Labels\>';
             'Labels one too few', 'Labels', [1; 2], 'refuse', '\<Labels\>';
             'Messages with NaN', 'Messages', [NaN 0; 0 0; 0 0; 0 0], 'refuse', '\<Messages\>';
             'Messages with +Inf', 'Messages', [Inf 0; 0 0; 0 0; 0 0], 'ok', '';
             'weight unread by form 0', 'weight', [1 2 3], 'ok', ''};
    for b = 1:rows(costs)
      cases = add(cases, costs{b, 1}, with(costs{b, 2}, costs{b, 3}), 4 * strcmp(costs{b, 4}, 'ok') + ...
                  !strcmp(costs{b, 4}, 'ok'), costs{b, 4}, costs{b, 5});
    end
    forms = {'Potts declared', 2, 1, 0, 'ok', '';
             'Potts weights per edge', 2, [1; 2], 0, 'ok', '';
             'truncated linear', 3, 0.5, 2, 'ok', '';
             'truncated quadratic untruncated', 4, 0.5, Inf, 'ok', '';
             'a declared form without weight', 2, [], 0, 'refuse', '\<weight\>';
             'weight per edge one too many', 2, [1 2 3], 0, 'refuse', '\<weight\>';
             'weight negative', 2, -1, 0, 'refuse', '\<weight\>';
             'weight NaN per edge', 3, [1 NaN], 2, 'refuse', '\<weight\>';
             'weight +Inf', 2, Inf, 0, 'refuse', '\<weight\>';
             'weight text', 2, 'a', 0, 'refuse', '\<weight\>';
             'truncation 0', 3, 1, 0, 'refuse', 'trunc';
             'truncation NaN', 4, 1, NaN, 'refuse', 'trunc';
             'truncation empty', 3, 1, [], 'refuse', 'trunc'};
    for b = 1:rows(forms)
      cases = add(cases, forms{b, 1}, declared(forms{b, 2:4}), 4 * strcmp(forms{b, 5}, 'ok') + ...
                  !strcmp(forms{b, 5}, 'ok'), forms{b, 5:6});
    end
    cases = add(cases, 'ICM from start labels', replace(with('method', 1), mod, 'Labels', [2; 2; 1]), 4, 'ok', '');
    cases = add(cases, 'MaxIter 0', with('MaxIter', 0), 4, 'ok', '');
    args = replace(replace(with('U', zeros(0, 2)), mod, 'edges', zeros(0, 2, 'int32')), mod, 'Messages', []);
    cases = add(cases, 'no nodes, no edges', args, 4, 'ok', '');
    cases = add(cases, 'one node, no edges', replace(with('U', [1 0]), mod, 'edges', zeros(0, 2, 'int32')), ...
                4, 'ok', '');
  end

  % Scalars: empty, not finite, out of range, of another size.
  tolerances = {'OptTol', 'GapTol', 'BoundTol', 'trunc'};
  for r = intersect([{'MaxIter', 'Damping', 'Maximize', 'Threads', 'Verbose', 'form', 'method'}, tolerances], ...
                    mod.inputs)
    role = r{1};
    bad = {'empty', []};
    if any(strcmp(role, tolerances))
      % A tolerance that no change passes, or every one: the module's to
      % serve or refuse, never to crash on.
      for v = {NaN, -Inf, Inf, -1}
        cases = add(cases, sprintf('%s %g', role, v{1}), with(role, v{1}), 4, 'any', '');
      end
    else
      bad = [bad; {'NaN', NaN; '-Inf', -Inf; 'Inf', Inf; '2^31', 2^31; '1e300', 1e300}];
    end
    for b = 1:rows(bad)
      cases = add(cases, [role ' ' bad{b, 1}], with(role, bad{b, 2}), 1, 'refuse', role);
    end
    cases = add(cases, [role ' complex'], with(role, complex(base{index(mod, role)}, 1)), 1, 'any', '');
    cases = add(cases, [role ' a vector'], with(role, [base{index(mod, role)}, 1]), 1, 'any', '');
  end
  range = {'Damping', 1; 'Damping', -0.1; 'Maximize', 2; 'Maximize', 0.5; 'Threads', -1; 'Verbose', -1; ...
           'MaxIter', -5; 'form', -1; 'form', 5; 'method', 2; 'method', -1; 'GapTol', -1; 'BoundTol', -1};
  for b = 1:rows(range)
    if has(range{b, 1})
      kind = 'refuse';
      if strcmp(range{b, 1}, 'MaxIter') && has('OptTol')
        kind = 'ok';                                    % loopy BP runs no sweep, as the fixed modules do
      end
      cases = add(cases, sprintf('%s %g', range{b, :}), with(range{b, :}), 1, kind, range{b, 1});
    end
  end
  if has('Maximize') && has('psi')
    cases = add(cases, 'Maximize with complex potentials', ...
                replace(with('Maximize', 1), mod, 'psi', complex(base{index(mod, 'psi')}, 1)), 1, 'refuse', 'Maximize');
  end
  if has('Threads')
    cases = add(cases, 'Threads 300 (capped)', with('Threads', 300), 4, 'ok', '');
  end

  % Star lists and the edge map: lengths, entries out of range, not a simple graph.
  if has('starV') && has('starE')
    sv = base{index(mod, 'starV')};
    se = base{index(mod, 'starE')};
    for bad = {0, -1, 7, intmax('int32'), intmin('int32')}
      w = sv;
      w(2) = bad{1};
      cases = add(cases, sprintf('starV(2) = %d', bad{1}), with('starV', w), 1, 'refuse', 'starV|simple graph');
      w = se;
      w(2) = bad{1};
      cases = add(cases, sprintf('starE(2) = %d', bad{1}), with('starE', w), 1, 'refuse', 'starE|simple graph');
    end
    cases = add(cases, 'starV one entry short', with('starV', sv(1:end - 1)), 1, 'refuse', 'starV');
    cases = add(cases, 'starE one entry short', with('starE', se(1:end - 1)), 1, 'refuse', 'starE|edgeMap');
    cases = add(cases, 'a self-loop', with('starE', int32([1; 1; 3; 2])), 1, 'refuse', 'simple graph|edgeMap');
    cases = add(cases, 'a missing reverse entry', with('starE', int32([2; 3; 3; 2])), 1, 'refuse', ...
                'simple graph|edgeMap');
    cases = add(cases, 'starV and starE as rows', replace(with('starV', sv.'), mod, 'starE', se.'), 4, 'ok', '');
  end
  if has('edgeMap')
    em = base{index(mod, 'edgeMap')};
    changes = {'an edge number 0', 1, 1, 0; 'an edge number past m', 1, 1, 3; 'a direction 2', 1, 2, 2; ...
               'a direction -1', 2, 2, -1; 'one (edge, direction) twice', 2, 2, 0; 'INT32_MIN', 3, 1, intmin('int32')};
    for b = 1:rows(changes)
      w = em;
      w(changes{b, 2}, changes{b, 3}) = changes{b, 4};
      cases = add(cases, ['edgeMap with ' changes{b, 1}], with('edgeMap', w), 1, 'refuse', 'edgeMap');
    end
    cases = add(cases, 'edgeMap with a position and its reverse on different edges', ...
                with('edgeMap', int32([1 0; 2 1; 2 0; 1 1])), 1, 'refuse', 'edgeMap');
    cases = add(cases, 'edgeMap transposed', with('edgeMap', em.'), 1, 'refuse', 'edgeMap');
    cases = add(cases, 'edgeMap with a row more', with('edgeMap', [em; 1 0]), 1, 'refuse', 'edgeMap');
  end
  if has('NodePot') && has('psi') && has('starV') && has('starE') && has('edgeMap')
    args = replace(replace(replace(replace(with('NodePot', zeros(0, 2)), mod, 'psi', ones(2, 2)), mod, 'starV', ...
                   int32(1)), mod, 'starE', int32(zeros(0, 1))), mod, 'edgeMap', int32(zeros(0, 2)));
    if has('Messages')
      args = replace(args, mod, 'Messages', []);
    end
    cases = add(cases, 'no nodes, no edges', args, 4, 'ok', '');
  end

  % A threaded run: a 70 x 70 grid of 4 states, large enough to be split
  % over the three threads it asks for.
  if has('Threads') && (all(cellfun(has, {'NodePot', 'psi', 'starV', 'starE', 'edgeMap'})) || has('U'))
    cases = add(cases, 'a 70 x 70 grid on 3 threads', grid_call(mod, base, 70, 4, 3), 4, 'ok', '');
  end
end

function args = valid_call(mod)
  % The chain 1 - 2 - 3, two states; positions 1 ... 4 of starE are
  % 1->2 (edge 1 along), 2->1 (against), 2->3 (edge 2 along), 3->2 (against).
  values = struct('NodePot', [0.6 0.4; 0.3 0.7; 0.5 0.5], 'psi', cat(3, [2 1; 0.5 1], [1 3; 1 1]), ...
                  'starV', int32([1; 2; 4; 5]), 'starE', int32([2; 1; 3; 2]), ...
                  'edgeMap', int32([1 0; 1 1; 2 0; 2 1]), 'MaxIter', 10, 'OptTol', 1e-4, 'Damping', 0, ...
                  'Maximize', 0, 'Messages', [], 'Threads', 0, 'Verbose', 0);
  for f = fieldnames(mod.values).'
    values.(f{1}) = mod.values.(f{1});
  end
  args = cellfun(@(r) values.(r), mod.inputs, 'UniformOutput', false);
end

function args = grid_call(mod, args, w, S, threads)
  id = reshape(1:w * w, w, w);
  edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
           reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
  [starV, starE, edgeIdx] = starmrf_star(edges, w * w);
  m = rows(edges);
  edgeMap = zeros(2 * m, 2, 'int32');
  edgeMap(edgeIdx(:, 1), 1) = 1:m;
  edgeMap(edgeIdx(:, 2), 1) = 1:m;
  edgeMap(edgeIdx(:, 2), 2) = 1;
  rand('seed', 3);
  args = replace(args, mod, 'Threads', threads);
  args = replace(args, mod, 'MaxIter', 3);
  if any(strcmp(mod.inputs, 'U'))
    args = replace(args, mod, 'U', rand(w * w, S));
    args = replace(args, mod, 'C', 0.8 * (1 - eye(S)));
    args = replace(args, mod, 'edges', int32(edges));
    return;
  end
  args = replace(args, mod, 'NodePot', 0.5 + rand(w * w, S));
  args = replace(args, mod, 'psi', exp(0.8 * eye(S)));
  args = replace(args, mod, 'starV', starV);
  args = replace(args, mod, 'starE', starE);
  args = replace(args, mod, 'edgeMap', edgeMap);
end

function i = index(mod, role)
  i = find(strcmp(mod.inputs, role));
end

function args = replace(args, mod, role, value)
  args{index(mod, role)} = value;
end
