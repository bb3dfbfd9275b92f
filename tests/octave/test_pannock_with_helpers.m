function test_pannock_with_helpers()
  % Pannock fed by the helpers. Mean field has no exact oracle, so its
  % result is checked against the equations written from psi itself (not
  % from any slice layout): at convergence every node satisfies
  %   b_n(s) ~ NodePot(n,s) exp(sum_m sum_t b_m(t) log psi_nm(s,t)),
  % the pairwise beliefs are b_a(i) b_b(j), and the free energy is
  %   F = -sum_e sum b_a(i) b_b(j) log psi_e(i,j) - sum_n sum_s b_n(s) log NodePot(n,s)
  %       + sum_n sum_s b_n(s) log b_n(s).
  skip_unless_built('Pannock');
  rand('state', 23);
  for trial = 1:4
    n = 6;  S = 2 + mod(trial, 2);
    E = [1 2; 2 3; 3 1; 4 3; 5 4; 4 6];
    swap = rand(size(E, 1), 1) < 0.5;
    E(swap, :) = E(swap, [2 1]);
    m = size(E, 1);
    psi = complex(0.5 + rand(S, S, m), 0.1 * (2 * rand(S, S, m) - 1));
    NodePot = complex(0.5 + rand(n, S), 0.1 * (2 * rand(n, S) - 1));

    [starV, starE, edgeIdx, edges] = starmrf_star(E, n);
    EdgePot = starmrf_edgepot('Pannock', psi, edges, edgeIdx);
    [bel, sweeps, pairBel, F] = Pannock(EdgePot, NodePot, 2000, 1e-13, starV, starE);
    assert(sweeps < 2000, 'trial %d: no convergence', trial);

    B = zeros(n, S);                       % the exponent of every node's update
    for e = 1:m
      a = edges(e, 1);  b = edges(e, 2);
      L = log(psi(:, :, e));
      B(a, :) += (L * bel(b, :).').';
      B(b, :) += bel(a, :) * L;
    end
    upd = NodePot .* exp(B);
    upd = upd ./ sum(upd, 2);
    assert(max(abs(upd(:) - bel(:))) < 1e-9, 'trial %d: not a mean-field fixed point', trial);

    pair = starmrf_pairwise('Pannock', pairBel, edges, edgeIdx);
    U2 = 0;
    for e = 1:m
      outer = bel(edges(e, 1), :).' * bel(edges(e, 2), :);
      assert(max(max(abs(pair(:, :, e) - outer))) < 1e-12, 'trial %d: pairwise', trial);
      U2 += sum(sum(outer .* log(psi(:, :, e))));
    end
    U1 = sum(sum(bel .* log(NodePot)));
    S1 = sum(sum(bel .* log(bel)));
    assert(abs(F - (-U2 - U1 + S1)) < 1e-9, 'trial %d: free energy', trial);
  end
  printf('test_pannock_with_helpers: passed\n');
end
