function [passed, failed] = deliver_wide_rows(passed, failed, name, module, complex_valued)
  % Stars whose node potentials span a wide range while every plain product
  % stays in range: psi = identity, 5 sweeps, OptTol -1; every node belief is
  % [0.5 0.5] (the small entries must be kept).
  cases = {[1e300 1e-100], repmat([1e-200 1], 2, 1), 'hub [1e300 1e-100], two leaves [1e-200 1]';
           [1e300 1e-100], repmat([1e-80 1], 5, 1), 'hub [1e300 1e-100], five leaves [1e-80 1]';
           [1e300 1e-25], [1e-160 1; 1e-165 1], 'hub [1e300 1e-25], leaves [1e-160 1] and [1e-165 1]'};
  for c = 1:rows(cases)
    N = [cases{c, 1}; cases{c, 2}];
    L = rows(cases{c, 2});
    E = repmat(eye(2), [1 1 2 * L]);
    if complex_valued
      N = complex(N);
      E = complex(E);
    end
    V = int32([1, L + 1 + (0:L)]);
    S = int32([2:L + 1, ones(1, L)]);
    evalc('b = module(E, N, 0, 5, -1, V, S);');
    [passed, failed] = deliver_check(passed, failed, name, deliver_near(b, 0.5 * ones(L + 1, 2)), ...
                                     ['beliefs [0.5 0.5]: ' cases{c, 3}], mat2str(b));
  end
end
