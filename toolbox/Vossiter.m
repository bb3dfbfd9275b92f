function varargout = Vossiter(varargin)
%VOSSITER  Loopy belief propagation (sum-product) on a pairwise MRF, complex potentials.
%
%  [NodeBel, Sweeps, Messages, PairBel] = ...
%      Vossiter(EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE)
%  [NodeBel, Sweeps, Messages, PairBel, Info] = Vossiter(...)
%
%  The scheme of Kestrane in complex arithmetic: every product, sum and
%  normalising quotient is complex, and beliefs are normalised to sum to 1+0i.
%  Sweeps are synchronous (all messages from the previous sweep's messages);
%  the run stops when no belief entry moved by more than OptTol in modulus,
%  i.e. |new - old|^2 <= OptTol^2 for every entry, or after MaxIter sweeps.
%
%  Inputs (positions as written)
%    EdgePot   complex double, full, nStates x nStates x nEdges (three
%              dimensions): slice k belongs to edge index k.
%    NodePot   complex double, full, nNodes x nStates.
%              Both must be stored as complex: Octave turns an array whose
%              imaginary parts are all 0 into a real one, so build them with
%              complex(re, im) (e.g. complex(P, zeros(size(P)))).
%    Maximize  double scalar; only 0 (sum-product) is served. Any other value
%              ends the call with "Kestrane only supports sum-product" at the
%              first message.
%    MaxIter   double scalar, truncated toward zero: the sweep limit.
%    OptTol    double scalar: the tolerance on the modulus of each change.
%    starV     int32, nNodes+1 entries, 1-based (see Star form).
%    starE     int32, nEdges entries, 1-based neighbour numbers.
%
%  Outputs (all double)
%    NodeBel   complex nNodes x nStates, the node beliefs (rows sum to 1+0i).
%    Sweeps    real 1 x 1, the number of sweeps run.
%    Messages  complex nEdges x nStates, row k = the message along edge index
%              k, from its owner to its neighbour.
%    PairBel   complex nStates x nStates x nEdges, slice k = the joint belief
%              of the two ends of edge index k, rows over the owner's states;
%              each slice sums to 1+0i.
%    Info      only when asked for (five outputs), a 1 x 1 struct:
%      converged  logical: the run ended by its convergence test AND every
%                 node belief is finite (real and imaginary parts)
%      sweeps     the number of sweeps run, as Sweeps
%      delta      the largest |new - old| (modulus) of a belief entry in the
%                 last sweep; NaN after no sweep and when a change was NaN
%      finite     logical: every entry of NodeBel, Messages and PairBel is
%                 finite, both parts
%    There is no logZ here (see help Kestrane for the real one).
%
%  Star form: as for Kestrane (help Kestrane). starV(v) is where node v's run
%  of neighbours begins in starE, starV(nNodes+1) = nEdges+1; position k of
%  starE is edge index k, the directed edge from the run's node to starE(k).
%
%  Orientation of EdgePot, as in Kestrane:
%    message update  FIRST index of slice k over the LOWER-numbered end's
%                    states, whichever end owns k;
%    pairwise step   first index over the OWNER's states.
%  For psi(x_u, x_v), u < v, put psi in both slices of the edge
%  (starmrf_edgepot('Vossiter', ...)); for a non-symmetric psi read PairBel
%  from the slice owned by the lower-numbered end (starmrf_pairwise does).
%  Nothing is conjugated.
%
%  Status line, printed on every run:
%      Converged in N iterations
%      Stopped after maxIter = N iterations
%  (the Windows build prefixes "VSR: " and prints the converged line only in
%  its trace builds). The error messages carry the name of the real module:
%  "Kestrane requires SEVEN Inputs", "Kestrane only supports sum-product";
%  the others are "Inputs must be COMPLEX, full, and nonstring", "Edge
%  evidence must be a three dimensional array", "local evidence must be a two
%  dimensional array", "edge numberings must be int32", "Could not find Edge
%  Number!".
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
%      psi = [1 1i; 0 1];
%      EdgePot = cat(3, psi, psi);
%      NodePot = complex(ones(2, 2), zeros(2, 2));
%      [bel, sweeps] = Vossiter(EdgePot, NodePot, 0, 10, 1e-4, starV, starE)
%      % bel = [0.6+0.2i 0.4-0.2i; 0.4-0.2i 0.6+0.2i], sweeps = 2
%
%  See also starmrf_bp (the whole chain in one call), Kestrane, Pannock,
%  starmrf_star, starmrf_edgepot, starmrf_exact, starmrf_pairwise.

  % Reached only when the compiled module is not on the path.
  error('Vossiter:notBuilt', ...
        'Vossiter is not built: run scripts/build.sh or build_mex, then add the output folder to the path');
end
