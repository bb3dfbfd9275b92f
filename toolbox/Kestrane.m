function varargout = Kestrane(varargin)
%KESTRANE  Loopy belief propagation (sum-product) on a pairwise MRF, real potentials.
%
%  [NodeBel, Sweeps, Messages, PairBel] = ...
%      Kestrane(EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE)
%  [NodeBel, Sweeps, Messages, PairBel, Info] = Kestrane(...)
%
%  Approximate marginals (beliefs) of the pairwise Markov random field
%      p(x) ~ prod_n NodePot(n, x_n) * prod_{edges u-v} psi_uv(x_u, x_v)
%  by synchronous sum-product message passing: every sweep computes all
%  messages from the previous sweep's messages, then all beliefs; the run stops
%  when no belief entry moved by more than OptTol, or after MaxIter sweeps.
%  On a tree the beliefs are the exact marginals.
%
%  Inputs (positions as written)
%    EdgePot   double, real, full, nStates x nStates x nEdges: slice k is the
%              potential of edge index k (see Star form). It must have three
%              dimensions, so a model with a single directed edge is refused.
%    NodePot   double, real, full, nNodes x nStates: the node potentials.
%    Maximize  double scalar; only 0 (sum-product) is served. Any other value
%              ends the call with "Kestrane only supports sum-product" at the
%              first message.
%    MaxIter   double scalar, truncated toward zero: the sweep limit (<= 0: no
%              sweep runs).
%    OptTol    double scalar: converged when every |new - old| belief entry
%              is <= OptTol after a sweep.
%    starV     int32, nNodes+1 entries, 1-based (see Star form).
%    starE     int32, nEdges entries, 1-based neighbour numbers.
%
%  Outputs (all double, real)
%    NodeBel   nNodes x nStates, the node beliefs; each row sums to 1.
%    Sweeps    1 x 1, the number of sweeps run (including the converged one).
%    Messages  nEdges x nStates, row k = the message along edge index k, from
%              its owner to its neighbour, over the neighbour's states.
%    PairBel   nStates x nStates x nEdges, slice k = the joint belief of the
%              two ends of edge index k, rows over the owner's states, columns
%              over the neighbour's states; each slice sums to 1.
%    Info      only when asked for (five outputs), a 1 x 1 struct:
%      converged  logical: the run ended by its convergence test AND every
%                 node belief is finite (a NaN that stalls every change
%                 does not count as converged, and a run that converged on
%                 its last allowed sweep does: read this, not Sweeps < MaxIter)
%      sweeps     the number of sweeps run, as Sweeps
%      delta      the largest |new - old| belief entry of the last sweep;
%                 NaN after no sweep and when a change was NaN
%      finite     logical: every entry of NodeBel, Messages and PairBel is
%                 finite
%      logZ       the Bethe estimate of log Z from the final beliefs (below)
%    With four outputs or fewer none of this is computed.
%
%  logZ. With b_n the node beliefs, b_e the pairwise beliefs and d_n the
%  number of neighbours of n,
%      logZ = sum_n sum_s [ b_n(s) log NodePot(n,s) + (d_n - 1) b_n(s) log b_n(s) ]
%           + sum_e sum_ij b_e(i,j) [ log psi_e(i,j) - log b_e(i,j) ]
%  with 0 log 0 = 0: the negative Bethe free energy, exactly log Z on a tree
%  once the run has converged, an estimate with loops. Each undirected edge
%  u-v, u < v, enters once, through the edge index k of u's entry for v:
%  psi_e = EdgePot(:,:,k) and b_e = PairBel(:,:,k), both indexed (state of u,
%  state of v), the way the message update reads slice k. (starmrf_edgepot
%  puts the same slice at both edge indices of an edge.) logZ is NaN when the
%  star lists are no plain simple graph: an entry naming its own node, a
%  neighbour listed twice in one run, an entry without its reverse entry, or
%  a position of starE in no run or in two.
%
%  Star form. starV(v) is the position in starE where node v's run of
%  neighbours begins; starV(nNodes+1) = nEdges+1. starE lists the neighbours.
%  Each entry of starE is one directed edge; its position k is its edge index,
%  and it owns slice k of EdgePot and of PairBel and row k of Messages. An
%  undirected edge u-v has two edge indices, one in each run, and every
%  neighbour must be listed in both directions. Sizes come from the
%  potentials: nNodes = rows of NodePot, nEdges = size(EdgePot, 3).
%  starmrf_star builds the star form and the edge indices from an adjacency
%  matrix or an edge list.
%
%  Orientation of EdgePot (how the slices are read):
%    message update  slice k is read with its FIRST index over the states of
%                    the LOWER-numbered end of the edge, whichever end owns k;
%    pairwise step   slice k is read with its first index over the OWNER's
%                    states (no transposition).
%  So for psi(x_u, x_v), u < v, put psi in both slices of the edge. Beliefs and
%  messages are then right; for a non-symmetric psi, PairBel is right in the
%  slice owned by the lower-numbered end (the other slice is computed with
%  the potential transposed). starmrf_edgepot('Kestrane', ...) lays the
%  slices out, and starmrf_pairwise reads PairBel back per undirected edge.
%
%  Status line. Every run prints one line on the console:
%      Converged in N iterations
%      Stopped after maxIter = N iterations
%  with N the number of sweeps run (the Windows build prefixes "KST: " and
%  prints the converged line only in its trace builds). A program reads
%  Info.converged instead.
%
%  Errors (fixed messages): "Kestrane requires SEVEN Inputs", "Inputs must be
%  real, full, and nonstring", "Edge evidence must be a three dimensional
%  array", "local evidence must be a two dimensional array", "edge numberings
%  must be int32", "Could not find Edge Number!" (a neighbour entry without its
%  reverse entry). Inputs that would make the module read outside an array
%  (wrong sizes, star lists out of range) are refused with a message of their
%  own.
%
%  Threads. On a large graph the sweeps run on several threads: every
%  message of a sweep comes from the previous sweep's messages, so the nodes
%  are split between the threads with no change to any result (the same
%  numbers, bit for bit, for every thread count). The count is taken on
%  every call from the environment variable STARMRF_THREADS (a whole number
%  of at least 1; setenv('STARMRF_THREADS', '1') in Octave, or set it before
%  starting MATLAB), else it is the machine's number of cores; small graphs
%  run on one thread. The delivered 32-bit builds and the trace builds are
%  single-threaded.
%
%  Example (two nodes, one edge):
%      starV = int32([1 2 3]);  starE = int32([2 1]);
%      psi = [2 1; 0 1];
%      EdgePot = cat(3, psi, psi);
%      [bel, sweeps, msg, pair] = Kestrane(EdgePot, ones(2, 2), 0, 10, 1e-4, starV, starE)
%      % bel = [0.75 0.25; 0.5 0.5], sweeps = 2,
%      % pair(:,:,1) = [0.5 0.25; 0 0.25]
%
%  See also starmrf_bp (the whole chain in one call), Vossiter, Pannock,
%  Quillet, starmrf_star, starmrf_edgepot, starmrf_exact, starmrf_pairwise.

  % Reached only when the compiled module is not on the path.
  error('Kestrane:notBuilt', ...
        'Kestrane is not built: run scripts/build.sh or build_mex, then add the output folder to the path');
end
