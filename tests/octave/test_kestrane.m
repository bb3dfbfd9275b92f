function test_kestrane()
  % Kestrane loaded by Octave: worked example, results per nargout, status
  % line, and refusals through the host's error exit.
  ep = repmat([2 1; 0 1], [1 1 2]);
  np = ones(2, 2);
  sv = int32([1 2 3]);
  se = int32([2 1]);

  [out, bel, n, msg, pair] = evalc('Kestrane(ep, np, 0, 10, 1e-4, sv, se)');
  assert(strcmp(out, sprintf('Converged in 2 iterations\n')), out);
  assert(isequal(bel, [0.75 0.25; 0.5 0.5]));
  assert(isequal(n, 2));
  assert(isequal(msg, [0.5 0.5; 0.75 0.25]));
  assert(max(abs(pair(:) - reshape(repmat([0.5 0.25; 0 0.25], [1 1 2]), [], 1))) < 1e-15);
  assert(isequal(size(pair), [2 2 2]));

  % every count of results the caller can ask for
  Kestrane(ep, np, 0, 10, 1e-4, sv, se);
  b1 = Kestrane(ep, np, 0, 10, 1e-4, sv, se);
  [b2, n2] = Kestrane(ep, np, 0, 10, 1e-4, sv, se);
  [b3, n3, m3] = Kestrane(ep, np, 0, 10, 1e-4, sv, se);
  [b4, n4, m4, p4] = Kestrane(ep, np, 0, 10, 1e-4, sv, se);
  assert(isequal(b1, bel) && isequal(b2, bel) && isequal(b3, bel) && isequal(b4, bel));
  assert(isequal(n2, 2) && isequal(n3, 2) && isequal(m3, msg) && isequal(p4, pair));

  % no sweep
  [out, b0, n0] = evalc('Kestrane(ep, np, 0, 0, 1e-4, sv, se)');
  assert(strcmp(out, sprintf('Stopped after maxIter = 0 iterations\n')), out);
  assert(isequal(b0, zeros(2)) && n0 == 0);

  % refusals: the fixed messages and ours; the session survives each
  cases = {
    {@() Kestrane(ep, np, 0, 10, 1e-4, sv), 'Kestrane requires SEVEN Inputs'}
    {@() Kestrane(ep, complex(np), 0, 10, 1e-4, sv, se), 'Inputs must be real, full, and nonstring'}
    {@() Kestrane(ep, sparse(np), 0, 10, 1e-4, sv, se), 'Inputs must be real, full, and nonstring'}
    {@() Kestrane([2 1; 0 1], np, 0, 10, 1e-4, sv, se), 'Edge evidence must be a three dimensional array'}
    {@() Kestrane(ep, np, 0, 10, 1e-4, double(sv), se), 'edge numberings must be int32'}
    {@() Kestrane(ep, np, 1, 5, 1e-4, sv, se), 'Kestrane only supports sum-product'}
    {@() Kestrane(ep, np, 0, NaN, 1e-4, sv, se), 'MaxIter must be finite and within the 32-bit integer range'}
    {@() Kestrane(ep, np, 0, 10, [], sv, se), 'OptTol must be a real, full, non-empty double'}
    {@() Kestrane(ep, np, 0, 10, 1e-4, int32([1 2]), se), 'starV must hold at least nNodes + 1 entries'}
    {@() Kestrane(ep, ones(3, 2), 0, 10, 1e-4, int32([1 2 4 5]), int32([2 1 3 2])), ...
     'EdgePot has 2 slices where starE has 4 entries: it needs one slice per directed edge (two per undirected edge); see starmrf_edgepot'}
    {@() Kestrane(ep, np, 0, 10, 1e-4, sv, int32([2 5])), 'starE neighbour numbers must lie between 1 and nNodes'}
    {@() Kestrane(ep, np, 0, 10, 1e-4, int32([1 2 2]), int32([2 1])), 'Could not find Edge Number!'}
  };
  for i = 1:numel(cases)
    f = cases{i}{1};
    want = cases{i}{2};
    try
      f();
      error('test_kestrane:noError', 'case %d: no error', i);
    catch err
      assert(~isempty(strfind(err.message, want)), 'case %d: got "%s"', i, err.message);
    end
  end
  % a call after all those refusals still works
  assert(isequal(Kestrane(ep, np, 0, 10, 1e-4, sv, se), bel));
  printf('test_kestrane: all checks passed\n');
end
