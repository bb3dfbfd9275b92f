function test_starmrf_edgepot()
  % The slice layouts of starmrf_edgepot, checked slice by slice against the
  % orientation rules, and its refusals. (That the modules then compute the
  % right thing is checked in test_*_with_helpers.)
  E = [1 2; 3 2; 1 3];                    % edge 2 is given higher end first
  [starV, starE, edgeIdx, edges] = starmrf_star(E, 3);
  P = cat(3, [1 2; 3 4], [5 6; 7 8], [9 10; 11 12]);

  % Sum-product: both slices of edge e hold psi_e indexed (lower, higher).
  for module = {'Kestrane', 'Vossiter', 'kestrane'}
    K = starmrf_edgepot(module{1}, P, edges, edgeIdx);
    assert(isequal(size(K), [2 2 6]) && isreal(K));
    for e = 1:3
      lowFirst = P(:, :, e);
      if edges(e, 1) > edges(e, 2)
        lowFirst = lowFirst.';
      end
      assert(isequal(K(:, :, edgeIdx(e, 1)), lowFirst) && isequal(K(:, :, edgeIdx(e, 2)), lowFirst));
    end
  end
  % Edge 2 (3 - 2): node 2 is the lower end, so both slices hold P2.'.
  assert(isequal(K(:, :, edgeIdx(2, 1)), [5 7; 6 8]));

  % Mean field: the owner's state is the row; transposes, not conjugates.
  Pc = P + 1i * cat(3, [1 0; 0 0], [0 1; 0 0], [0 0; 1 0]);
  M = starmrf_edgepot('Pannock', Pc, edges, edgeIdx);
  assert(iscomplex(M));
  for e = 1:3
    assert(isequal(M(:, :, edgeIdx(e, 1)), Pc(:, :, e)));
    assert(isequal(M(:, :, edgeIdx(e, 2)), Pc(:, :, e).'));
  end

  % A shared psi; complex psi whose imaginary parts are all 0 stays complex.
  shared = starmrf_edgepot('Kestrane', [2 1; 1 2], edges, edgeIdx);
  assert(isequal(shared, repmat([2 1; 1 2], [1 1 6])));
  z = starmrf_edgepot('Vossiter', complex([2 1; 0 1], zeros(2)), edges, edgeIdx);
  assert(iscomplex(z) && all(imag(z(:)) == 0));
  z = starmrf_edgepot('Pannock', complex([2 1; 0 1], zeros(2)), edges, edgeIdx);
  assert(iscomplex(z));

  % No edges: an nStates x nStates x 0 array.
  [~, ~, I0, D0] = starmrf_star(zeros(0, 2), 2);
  assert(isequal(size(starmrf_edgepot('Kestrane', eye(2), D0, I0)), [2 2 0]));

  refuses(@() starmrf_edgepot('Tellimor', P, edges, edgeIdx), 'unknown module');
  refuses(@() starmrf_edgepot('Kestrane', P(:, :, 1:2), edges, edgeIdx), 'nStates x nStates x m');
  refuses(@() starmrf_edgepot('Kestrane', ones(2, 3), edges, edgeIdx), 'nStates x nStates x m');
  refuses(@() starmrf_edgepot('Kestrane', P, edges, edgeIdx(1:2, :)), 'm x 2');
  refuses(@() starmrf_edgepot('Kestrane', P, edges, ones(3, 2)), 'every edge index');
  printf('test_starmrf_edgepot: passed\n');
end
