function starmrf()
%STARMRF  Inference for pairwise Markov random fields given in star form.
%
%  A pairwise Markov random field over nNodes nodes with nStates states each,
%      p(x) ~ prod_n NodePot(n, x_n) * prod_{edges u-v} psi_uv(x_u, x_v),
%  is solved approximately (node beliefs, pairwise beliefs, free energy) by
%  native modules; small models are solved exactly by enumeration.
%
%  From a graph and its potentials (one call does the layout for you)
%    starmrf_bp            loopy belief propagation, sum- or max-product, real or complex
%    starmrf_meanfield     complex naive mean field with its free energy
%    starmrf_plot          draw R.history: the change of every sweep against the tolerance
%    starmrf_options       the one table of the front doors' options and their defaults
%
%  The modules (graph in star form, EdgePot laid out per directed edge)
%    Kestrane              loopy belief propagation, sum-product, real potentials
%    Vossiter              the same in complex arithmetic
%    Pannock               complex naive mean field, with the variational free energy
%    Quillet               quadratic features: x -> [1; x; every x_j*x_k with j <= k]
%    starmrf_bp_mex        the module behind starmrf_bp (call starmrf_bp instead)
%
%  Graphs, potentials and exact marginals
%    starmrf_star          star form (starV, starE) and edge indices of a graph
%    starmrf_edgepot       per-edge potentials psi as the EdgePot each module reads
%    starmrf_pairwise      a module's pairwise beliefs, one table per undirected edge
%    starmrf_exact         exact node and pairwise marginals by enumeration
%    starmrf_check_potentials  the front doors' checks of NodePot and psi, naming the first bad entry
%
%  Examples (each writes its figures; demo NAME runs a function's demo)
%    starmrf_denoise_demo  binary image denoising with Kestrane on a grid
%    starmrf_complex_demo  Vossiter and Pannock beside the exact marginals
%    starmrf_quillet_demo  a least-squares fit on Quillet's features
%    starmrf_segment_demo  4-label segmentation: damped max-product, MAP labels, history
%
%  About starmrf
%    starmrf               this overview
%    starmrf_version       the version, as text
%    starmrf_not_built     the message a module's help file gives when run unbuilt
%    build_mex             (source tree) build every module with the host's mex
%
%  What changed in each version: news starmrf (the package's NEWS); how to
%  cite it: CITATION.cff at the top of the source tree.
%
%  Getting started, on a chain 1 - 2 - 3 with a shared potential:
%      [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3], 3);
%      EdgePot = starmrf_edgepot('Kestrane', [2 1; 1 2], edges, edgeIdx);
%      NodePot = [1 3; 1 1; 2 1];
%      [bel, sweeps] = Kestrane(EdgePot, NodePot, 0, 100, 1e-9, starV, starE);
%      exact = starmrf_exact(NodePot, [2 1; 1 2], edges);   % equal on a tree
%
%  Star form: starV(v) is where node v's run of neighbours begins in starE,
%  starV(nNodes+1) = numel(starE)+1; every neighbour is listed in both
%  directions, and position k of starE (edge index k) owns slice k of EdgePot.
%  So EdgePot has two slices per undirected edge: starmrf_edgepot makes them.
%
%  Every inference run prints one status line, "Converged in N iterations" or
%  "Stopped after maxIter = N iterations". help NAME gives the full text of
%  each function; test NAME runs the tests of a helper that has them.
%
%  See also starmrf_bp, starmrf_meanfield, starmrf_plot, Kestrane, Vossiter,
%  Pannock, Quillet, starmrf_star, starmrf_edgepot, starmrf_pairwise,
%  starmrf_exact, starmrf_version.

  help('starmrf');
end

%!testif ; exist('Kestrane') == 3
%! % The getting-started example: on a tree the beliefs are the exact marginals.
%! [starV, starE, edgeIdx, edges] = starmrf_star([1 2; 2 3], 3);
%! EdgePot = starmrf_edgepot('Kestrane', [2 1; 1 2], edges, edgeIdx);
%! NodePot = [1 3; 1 1; 2 1];
%! [~, bel, sweeps] = evalc('Kestrane(EdgePot, NodePot, 0, 100, 1e-9, starV, starE)');
%! assert(bel, starmrf_exact(NodePot, [2 1; 1 2], edges), 1e-12);
%! assert(sweeps < 100);
