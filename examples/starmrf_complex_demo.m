function result = starmrf_complex_demo()
%STARMRF_COMPLEX_DEMO  A complex-potential model solved with Vossiter and Pannock.
%
%  starmrf_complex_demo()            prints the comparison
%  result = starmrf_complex_demo()
%
%  Five nodes with three states on a graph with two loops (a 4-cycle with a
%  chord and a pendant node), potentials positive real parts with imaginary
%  parts up to 0.3 in size, and a non-symmetric psi on every edge. The exact
%  complex marginals (starmrf_exact) are set beside the beliefs of Vossiter
%  (loopy sum-product) and of Pannock (mean field, with its free energy F,
%  printed beside -log Z). A module that is not built is skipped with a
%  notice. result (when asked for) has the fields exact, vossiter, pannock
%  (empty when skipped), each with the largest deviation from the exact node
%  marginals.

  rng(3);
  nNodes = 5;  S = 3;
  E = [1 2; 2 3; 3 4; 4 1; 1 3; 5 4];
  [starV, starE, edgeIdx, edges] = starmrf_star(E, nNodes);
  m = size(edges, 1);
  NodePot = complex(0.5 + rand(nNodes, S), 0.3 * (2 * rand(nNodes, S) - 1));
  psi = complex(0.5 + rand(S, S, m), 0.3 * (2 * rand(S, S, m) - 1));

  [exactNode, exactPair, Z] = starmrf_exact(NodePot, psi, edges);
  summary.exact = exactNode;
  summary.vossiter = [];
  summary.pannock = [];
  fprintf('exact node marginals (complex), Z = %s:\n', num2str(Z));
  disp(exactNode);

  if is_built('Vossiter')
    EdgePot = starmrf_edgepot('Vossiter', psi, edges, edgeIdx);
    [bel, sweeps, ~, pairBel] = Vossiter(EdgePot, NodePot, 0, 200, 1e-12, starV, starE);
    pair = starmrf_pairwise('Vossiter', pairBel, edges, edgeIdx);
    summary.vossiter = struct('beliefs', bel, 'sweeps', sweeps, ...
                             'nodeError', max(abs(bel(:) - exactNode(:))), ...
                             'pairError', max(abs(pair(:) - exactPair(:))));
    fprintf('Vossiter (loopy sum-product): %d sweeps, beliefs:\n', sweeps);
    disp(bel);
    fprintf('  largest deviation from exact: nodes %.3g, pairs %.3g\n', ...
           summary.vossiter.nodeError, summary.vossiter.pairError);
  else
    fprintf('Vossiter is not built: skipped\n');
  end

  if is_built('Pannock')
    EdgePot = starmrf_edgepot('Pannock', psi, edges, edgeIdx);
    [bel, sweeps, ~, F] = Pannock(EdgePot, NodePot, 500, 1e-12, starV, starE);
    summary.pannock = struct('beliefs', bel, 'sweeps', sweeps, 'F', F, ...
                            'nodeError', max(abs(bel(:) - exactNode(:))));
    fprintf('Pannock (mean field): %d sweeps, free energy F = %s (-log Z = %s), beliefs:\n', ...
           sweeps, num2str(F), num2str(-log(Z)));
    disp(bel);
    fprintf('  largest deviation from exact: nodes %.3g\n', summary.pannock.nodeError);
  else
    fprintf('Pannock is not built: skipped\n');
  end
  if nargout > 0                      % no ans printed when not asked for
    result = summary;
  end
end

function yes = is_built(name)
  yes = exist(name) == 3;    % 3: a MEX file (its help .m alone gives 2)
end
