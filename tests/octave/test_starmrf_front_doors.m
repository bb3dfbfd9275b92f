function test_starmrf_front_doors()
  % starmrf_bp and starmrf_meanfield: their own %!test blocks, then against
  % the exact checker on random trees (non-symmetric psi, edges in any order
  % and either way round, real and complex), against the helpers and modules
  % called by hand on loopy graphs, and a whole image through starmrf_bp.
  skip_unless_built('Kestrane', 'Vossiter', 'Pannock');
  for name = {'starmrf_options', 'starmrf_bp', 'starmrf_meanfield'}
    [n, nmax] = test(name{1}, 'quiet', stdout);
    assert(nmax > 0 && n == nmax, '%s: %d of %d tests passed', name{1}, n, nmax);
  end

  rand('state', 3);
  for trial = 1:6
    n = 4 + trial;  S = 2 + mod(trial, 2);
    E = random_tree(n);
    psi = 0.2 + rand(S, S, n - 1);
    NodePot = 0.2 + rand(n, S);
    if mod(trial, 3) == 0
      psi = psi .* exp(1i * rand(size(psi)));
    end
    [node, pair, Z] = starmrf_exact(NodePot, psi, E);
    R = quiet(@() starmrf_bp(NodePot, psi, E, 'OptTol', 1e-13));
    assert(max(abs(R.beliefs(:) - node(:))) < 1e-9, 'trial %d: beliefs', trial);
    assert(max(abs(R.pairwise(:) - pair(:))) < 1e-9, 'trial %d: pairwise beliefs', trial);
    assert(R.converged && R.finite, 'trial %d', trial);
    if isreal(psi)
      assert(abs(R.logZ - log(Z)) < 1e-9, 'trial %d: logZ %g, log Z %g', trial, R.logZ, log(Z));
    else
      assert(isnan(R.logZ));
    end
    % Mean field is no exact method, but its -F bounds log Z from below for
    % real positive potentials, and its pairwise tables are outer products.
    MF = quiet(@() starmrf_meanfield(NodePot, psi, E, 'OptTol', 1e-12, 'MaxIter', 1000));
    assert(MF.converged && MF.finite, 'trial %d: mean field', trial);
    if isreal(psi)
      assert(-MF.freeEnergy <= log(Z) + 1e-9, 'trial %d: -F %g above log Z %g', trial, -MF.freeEnergy, log(Z));
    end
    e = randi(n - 1);
    assert(max(max(abs(MF.pairwise(:, :, e) - MF.beliefs(E(e, 1), :).' * MF.beliefs(E(e, 2), :)))) < 1e-15);
  end

  % Loopy graphs: the same numbers as the modules fed by the helpers.
  for trial = 1:3
    n = 7;  S = 2 + mod(trial, 2);
    E = [random_tree(n); 1 n; 2 n - 1];
    E = unique(sort(E, 2), 'rows');
    E(1:2:end, :) = E(1:2:end, [2 1]);
    psi = 0.5 + rand(S, S, size(E, 1));
    NodePot = 0.2 + rand(n, S);
    R = quiet(@() starmrf_bp(NodePot, psi, E, 'MaxIter', 40, 'OptTol', 1e-12));
    [starV, starE, edgeIdx, edges] = starmrf_star(E, n);
    EdgePot = starmrf_edgepot('Kestrane', psi, edges, edgeIdx);
    [~, bel, sweeps, msg, pairBel] = evalc('Kestrane(EdgePot, NodePot, 0, 40, 1e-12, starV, starE)');
    assert(isequal(R.beliefs, bel) && R.sweeps == sweeps, 'loopy trial %d', trial);
    assert(isequal(R.pairwise, starmrf_pairwise('Kestrane', pairBel, edges, edgeIdx)));
    assert(isequal(R.messages, msg([edgeIdx(:, 1); edgeIdx(:, 2)], :)));
    node = starmrf_exact(NodePot, psi, E);
    assert(max(abs(R.beliefs(:) - node(:))) < 0.05, 'loopy trial %d: far from exact', trial);

    MF = quiet(@() starmrf_meanfield(NodePot, psi, E, 'MaxIter', 40, 'OptTol', 1e-12));
    EdgePot = complex(starmrf_edgepot('Pannock', psi, edges, edgeIdx), 0);
    [~, bel, sweeps, pairBel, F] = evalc('Pannock(EdgePot, complex(NodePot, 0), 40, 1e-12, starV, starE)');
    assert(isequal(MF.beliefs, real(bel)) && MF.sweeps == sweeps && MF.freeEnergy == real(F), 'loopy trial %d', trial);
  end

  % A whole image, 286 x 489 pixels on the 4-neighbour grid (vectorised
  % throughout: no loop over edges in the front door or the helpers).
  [h, w] = deal(286, 489);
  id = reshape(1:h * w, h, w);
  E = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
       reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
  noisy = rand(h, w) < 0.5;
  NodePot = [0.8 * ~noisy(:) + 0.2 * noisy(:), 0.2 * ~noisy(:) + 0.8 * noisy(:)];
  R = quiet(@() starmrf_bp(NodePot, [2 1; 1 2], E, 'MaxIter', 3));
  assert(isequal(size(R.beliefs), [h * w, 2]) && isequal(size(R.pairwise), [2 2 size(E, 1)]));
  assert(R.sweeps == 3 && R.finite && isfinite(R.logZ));
  printf('test_starmrf_front_doors: passed\n');
end

% f() with the modules' status lines kept off the console.
function R = quiet(f)
  evalc('R = f();');
end
