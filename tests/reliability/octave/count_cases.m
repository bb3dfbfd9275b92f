function cases = count_cases(mod, base)
  % The input and output counts of a module's bad-input matrix, changes of
  % the valid call base: no inputs, one too few (before any trailing inputs
  % that may be left out), those left out, one too many; every result count
  % the module fills, and one more (cases as bad_input_cases describes them).
  cases = struct('name', {}, 'args', {}, 'nout', {}, 'kind', {}, 'text', {});
  add = @(cases, name, args, nout, kind, text) [cases, struct('name', name, 'args', {args}, 'nout', nout, ...
                                                             'kind', kind, 'text', text)];
  n = numel(mod.inputs);
  cases = add(cases, 'no inputs', {}, 1, 'refuse', 'input');
  if n - mod.optional > 1
    cases = add(cases, 'one input too few', base(1:n - mod.optional - 1), 1, 'refuse', 'input');
  end
  if mod.optional
    cases = add(cases, 'the optional inputs left out', base(1:n - mod.optional), 1, 'ok', '');
  end
  cases = add(cases, 'one input too many', [base, {0}], 1, 'refuse', 'input');
  for nout = 0:mod.outputs
    cases = add(cases, sprintf('%d results requested', nout), base, nout, 'ok', '');
  end
  cases = add(cases, 'one result more than the module fills', base, mod.outputs + 1, 'error', '');
end
