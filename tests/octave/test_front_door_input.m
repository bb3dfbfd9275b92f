function test_front_door_input()
  % Bad potentials at the front doors starmrf_bp and starmrf_meanfield: each
  % refused naming the input and its first bad entry, a transposed NodePot
  % named as such before any other check speaks; and input that passes but
  % gives NaN still returns its result, with finite false.
  skip_unless_built('starmrf_bp_mex', 'Pannock');
  [n, nmax] = test('starmrf_check_potentials', 'quiet', stdout);
  assert(nmax > 0 && n == nmax, 'starmrf_check_potentials: %d of %d tests passed', n, nmax);

  chain = [1 2; 2 3; 3 4; 4 5];
  good = [1 2; 2 1; 1 1; 3 1; 1 1];
  bad = @(i, j, v) subsasgn(good, substruct('()', {i, j}), v);
  psi = cat(3, [2 1; 1 2], [1 3; 1 1], [1 1; 1 1], [1 2; 2 1]);
  %  NodePot               psi                              message
  cases = {
    good.',                psi,                             'NodePot must be nNodes x nStates (one row per node); is it transposed?'
    [good, ones(5, 1)].',  ones(3),                         'is it transposed?'
    bad(4, 2, -1),         psi,                             'NodePot(4, 2) is negative: potentials are nonnegative weights'
    bad(2, 1, NaN),        psi,                             'NodePot(2, 1) is NaN'
    bad(5, 1, Inf),        psi,                             'NodePot(5, 1) is infinite'
    bad(3, 1, 0) .* [1 0; 1 1; 1 0; 1 1; 1 1], psi,         'NodePot row 3 is all zero: no state is possible at node 3'
    good,                  subsasgn(psi, substruct('()', {2, 1, 3}), -2), 'psi(2, 1, 3) is negative'
    good,                  cat(3, psi(:, :, 1:3), zeros(2)), 'psi(:, :, 4) is all zero: no pair of states is possible on edge 4 (nodes 4 and 5)'
    good,                  zeros(2),                        'psi is all zero'
    complex(good, 1),      complex(psi, NaN),               'psi(1, 1, 1) is NaN'
  };
  for caller = {'starmrf_bp', 'starmrf_meanfield'}
    door = str2func(caller{1});
    for k = 1:size(cases, 1)
      try
        door(cases{k, 1}, cases{k, 2}, chain);
        error('%s, case %d: not refused', caller{1}, k);
      catch err
        assert(strncmp(err.message, [caller{1} ': '], numel(caller{1}) + 2) && ...
               !isempty(strfind(err.message, cases{k, 3})), '%s, case %d: "%s"', caller{1}, k, err.message);
      end
    end
  end
  % Transposed, with a wrong psi too: the layout is named first.
  refuses(@() starmrf_bp(good.', ones(3), chain), 'is it transposed?');
  % Complex potentials may have any sign; nothing refused.
  R = starmrf_bp(complex(-good, 0), psi, chain);
  assert(R.finite);

  % A zero entry in psi passes the checks, but mean field takes its
  % logarithm: the result comes back, not finite, not converged.
  evalc('R = starmrf_meanfield([1 1; 1 0], [0 1; 1 1], [1 2]);');
  assert(~R.finite && ~R.converged && isequal(size(R.beliefs), [2 2]));
  printf('test_front_door_input: passed\n');
end
