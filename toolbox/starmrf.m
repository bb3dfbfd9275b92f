function starmrf()
%STARMRF  Inference for pairwise Markov random fields given in star form.
%
%  A pairwise Markov random field over nNodes nodes with nStates states each,
%      p(x) ~ prod_n NodePot(n, x_n) * prod_{edges u-v} psi_uv(x_u, x_v),
%  is solved approximately (node beliefs, pairwise beliefs, free energy) by
%  native modules; small models are solved exactly by enumeration.
%
%  From a graph and its potentials (one call does the layout for you)
%    starmrf_bp          loopy belief propagation (sum-product), real or
%                        complex potentials:  R = starmrf_bp(NodePot, psi, edges, ...)
%    starmrf_meanfield   complex naive mean field with its free energy:
%                        R = starmrf_meanfield(...)
%    starmrf_bp_mex      the module behind starmrf_bp (potentials read in
%                        place, damping, max-product, given messages)
%    starmrf_map         MAP labels by TRW-S with a lower bound and its gap
%                        (costs or potentials; Potts, truncated forms in O(S)):
%                        R = starmrf_map(NodePot, psi, edges, ...); its module
%                        starmrf_map_mex
%    starmrf_energy      the energy of a labelling; starmrf_grid: image grid edges
%    starmrf_read_uai    a pairwise model from a UAI file; starmrf_photo_model:
%                        the unaries of a colour segmentation (starmrf_photo_demo);
%                        starmrf_map_model: the checks and costs both share
%
%  The modules (graph in star form, EdgePot laid out per directed edge)
%    Kestrane   loopy belief propagation, sum-product, real potentials
%    Vossiter   the same in complex arithmetic
%    Pannock    complex naive mean field, with the variational free energy
%    Quillet    quadratic features: x -> [1; x; every x_j*x_k with j <= k]
%
%  Graphs, potentials and exact marginals
%    starmrf_star       star form (starV, starE) and edge indices of a graph,
%                       from an adjacency matrix or from an edge list
%    starmrf_edgepot    the per-undirected-edge potentials psi as the
%                       nStates x nStates x nEdges EdgePot each module reads
%    starmrf_pairwise   a module's pairwise beliefs, one table per undirected edge
%    starmrf_exact      exact node and pairwise marginals by enumeration
%
%  Examples (demo NAME runs the demo blocks where a file has them)
%    starmrf_denoise_demo   binary image denoising with Kestrane on a grid
%    starmrf_complex_demo   Vossiter and Pannock beside the exact marginals
%    starmrf_quillet_demo   a least-squares fit on Quillet's features
%    starmrf_segment_demo   4-label segmentation: damped max-product, MAP labels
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
%  See also Kestrane, Vossiter, Pannock, Quillet, starmrf_bp,
%  starmrf_meanfield, starmrf_star, starmrf_edgepot, starmrf_pairwise,
%  starmrf_exact.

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
