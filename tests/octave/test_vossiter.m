function test_vossiter()
  % Vossiter in Octave: the worked examples, refusals, the status line and
  % every number of results from 0 to 4.  Potentials whose imaginary parts
  % are all 0 are made with complex(), or Octave hands them over as real.
  slice = [1 1i; 0 1];
  E = cat(3, slice, slice);
  N = complex(ones(2, 2));
  V = int32([1; 2; 3]);
  S = int32([2; 1]);

  % Sweep and pairwise worked examples.
  [bel, sweeps, msg, pair] = Vossiter(E, N, 0, 100, 1e-4, V, S);
  close_to(bel, [0.6+0.2i, 0.4-0.2i; 0.4-0.2i, 0.6+0.2i]);
  assert(sweeps, 2);
  assert(isreal(sweeps));
  close_to(msg, [0.4-0.2i, 0.6+0.2i; 0.6+0.2i, 0.4-0.2i]);
  want = [0.4-0.2i, 0.2+0.4i; 0, 0.4-0.2i];
  assert(size(pair), [2 2 2]);
  close_to(pair(:, :, 1), want);
  close_to(pair(:, :, 2), want);  % the same slice, not its transpose
  assert(iscomplex(bel) && iscomplex(msg) && iscomplex(pair));

  % Status lines.
  assert(evalc('Vossiter(E, N, 0, 100, 1e-4, V, S);'), sprintf('Converged in 2 iterations\n'));
  assert(evalc('Vossiter(E, N, 0, 0, 1e-4, V, S);'), sprintf('Stopped after maxIter = 0 iterations\n'));
  assert(evalc('Vossiter(E, N, 0, 1, 1e-4, V, S);'), sprintf('Stopped after maxIter = 1 iterations\n'));

  % Refusals, with the module's name in front.
  expect_error(@() Vossiter(E, ones(2, 2), 0, 100, 1e-4, V, S), 'Inputs must be COMPLEX, full, and nonstring');
  expect_error(@() Vossiter(E, sparse(N), 0, 100, 1e-4, V, S), 'Inputs must be COMPLEX, full, and nonstring');
  expect_error(@() Vossiter(E, N, 0, 100, 1e-4, V), 'Kestrane requires SEVEN Inputs');
  expect_error(@() Vossiter(slice, N, 0, 100, 1e-4, V, S), 'Edge evidence must be a three dimensional array');
  expect_error(@() Vossiter(E, N, 0, 100, 1e-4, double(V), S), 'edge numberings must be int32');
  expect_error(@() Vossiter(E, N, 1, 5, 1e-4, V, S), 'Kestrane only supports sum-product');
  expect_error(@() Vossiter(E, N, 0, NaN, 1e-4, V, S), 'MaxIter must be finite');
  expect_error(@() Vossiter(E, N, 0, 5, 1e-4, V, int32([2; 2])), 'Could not find Edge Number!');
  expect_error(@() Vossiter(E, N, 0, 5, 1e-4, V, int32([2; 3])), 'starE neighbour numbers');

  % 0 to 4 results: the same values whatever the count.
  Vossiter(E, N, 0, 100, 1e-4, V, S);
  close_to(ans, bel);
  b1 = Vossiter(E, N, 0, 100, 1e-4, V, S);
  close_to(b1, bel);
  [b2, k2] = Vossiter(E, N, 0, 100, 1e-4, V, S);
  close_to(b2, bel);
  assert(k2, 2);
  [b3, k3, m3] = Vossiter(E, N, 0, 100, 1e-4, V, S);
  close_to(b3, bel);
  assert(k3, 2);
  close_to(m3, msg);
  [b4, k4, m4, p4] = Vossiter(E, N, 0, 100, 1e-4, V, S);
  close_to(b4, bel);
  assert(k4, 2);
  close_to(m4, msg);
  close_to(p4, pair);

  % The caller's arrays are unchanged.
  assert(V, int32([1; 2; 3]));
  assert(S, int32([2; 1]));
  assert(E, cat(3, slice, slice));
end

function close_to(got, want)
  assert(size(got), size(want));
  assert(max(abs(got(:) - want(:))) < 1e-12);
end

function expect_error(f, text)
  try
    f();
  catch err
    assert(strncmp(err.message, 'Vossiter: ', 10), err.message);
    assert(! isempty(strfind(err.message, text)), err.message);
    return;
  end
  error('no error raised; expected "%s"', text);
end
