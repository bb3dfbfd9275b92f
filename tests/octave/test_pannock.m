function test_pannock()
  % Pannock from octave-cli: the two-node example against the mean-field
  % equations, refusals, the status line and every output count.

  % Two nodes joined by one edge: edge index 1 is node 1 -> 2, 2 is 2 -> 1.
  E = zeros(2, 2, 2);
  E(:, :, 1) = [2+0.1i, 1+0.1i; 0.5+0.1i, 1+0.1i];
  E(:, :, 2) = [1-0.2i, 0.25-0.2i; 1.5+0.3i, 2-0.2i];
  N = [1+0.5i, 2-0.1i; 0.5+0.2i, 1];
  sv = int32([1; 2; 3]);
  se = int32([2; 1]);

  % One sweep: node 1 from node 2's initial beliefs, then node 2 from node 1's
  % updated ones; b_n(s) ∝ N(n,s)·exp(Σ_t b_m(t)·log E(s,t,k)).
  b1 = N(1, :) / sum(N(1, :));
  b2 = N(2, :) / sum(N(2, :));
  v = N(1, :).' .* exp(log(E(:, :, 1)) * b2.');
  b1 = (v / sum(v)).';
  v = N(2, :).' .* exp(log(E(:, :, 2)) * b1.');
  b2 = (v / sum(v)).';
  U1 = sum(b1 .* log(N(1, :))) + sum(b2 .* log(N(2, :)));
  S1 = sum(b1 .* log(b1)) + sum(b2 .* log(b2));
  U2 = b2 * log(E(:, :, 2)) * b1.';   % through node 2's entry and slice only
  F = -U2 - U1 + S1;

  [bel, sweeps, pair, energy] = Pannock(E, N, 1, 1e-4, sv, se);
  assert(iscomplex(bel) && iscomplex(pair) && iscomplex(energy));
  assert(sweeps, 1);
  assert(bel, [b1; b2], 1e-12);
  assert(pair(:, :, 1), b1.' * b2, 1e-12);
  assert(pair(:, :, 2), b2.' * b1, 1e-12);
  assert(energy, F, 1e-12);

  % The entropy guard: a belief of 0.5 - 0.5i (parts summing to 0) is left out.
  h = 0.5 - 0.5i;
  [~, ~, ~, energy] = Pannock(complex(zeros(2, 2, 0)), [h, 0.5+0.5i], 0, 0, int32([1; 1]), int32(zeros(0, 1)));
  assert(energy, -h * log(h), 1e-14);

  % Refusals, with their fixed messages.
  expect_error(@() Pannock(E, N, 1, 1e-4, sv), 'Tellimor requires SIX Inputs');
  expect_error(@() Pannock(E, real(N), 1, 1e-4, sv, se), 'Inputs must be COMPLEX, full, and nonstring');
  % Zero imaginary parts reach the module as real unless made with complex().
  expect_error(@() Pannock(E, ones(2), 1, 1e-4, sv, se), 'Inputs must be COMPLEX, full, and nonstring');
  Pannock(E, complex(ones(2)), 1, 1e-4, sv, se);
  expect_error(@() Pannock(E, N, 1, 1e-4, double(sv), se), 'edge numberings must be int32');
  expect_error(@() Pannock(E, N, NaN, 1e-4, sv, se), 'MaxIter must be finite');
  expect_error(@() Pannock(E, N, 1, 1e-4, sv, int32([2; 3])), 'starE neighbour numbers');

  % The status line.
  assert(evalc('Pannock(E, N, 0, 1e-4, sv, se);'), sprintf('Stopped after maxIter = 0 iterations\n'));
  lone = complex([1, 3; 2, 2]);
  assert(evalc('Pannock(complex(zeros(2, 2, 0)), lone, 9, 1e-3, int32([1; 1; 1]), int32(zeros(0, 1)));'), ...
         sprintf('Converged in 1 iterations\n'));

  % Every output count gets the same results in the slots it has.
  [a1, a2, a3, a4] = Pannock(E, N, 3, 0, sv, se);
  Pannock(E, N, 3, 0, sv, se);
  assert(ans, a1);
  c1 = Pannock(E, N, 3, 0, sv, se);
  assert(c1, a1);
  [c1, c2] = Pannock(E, N, 3, 0, sv, se);
  assert({c1, c2}, {a1, a2});
  [c1, c2, c3] = Pannock(E, N, 3, 0, sv, se);
  assert({c1, c2, c3}, {a1, a2, a3});
  assert(a2, 3);
  assert(size(a4), [1, 1]);
end

function expect_error(f, text)
  try
    f();
  catch err
    assert(! isempty(strfind(err.message, text)), 'wrong message: %s', err.message);
    return;
  end
  error('expected an error: %s', text);
end
