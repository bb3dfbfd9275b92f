function varargout = Pannock(varargin)
%PANNOCK  Naive mean field on a pairwise MRF, complex potentials, with free energy.
%
%  [NodeBel, Sweeps, PairBel, FreeEnergy] = ...
%      Pannock(EdgePot, NodePot, MaxIter, OptTol, starV, starE)
%  [NodeBel, Sweeps, PairBel, FreeEnergy, Info] = Pannock(...)
%
%  The mean-field fixed point, node by node in ascending node number, in place:
%      b_n(s) ~ NodePot(n, s) * exp( sum_{neighbours m} sum_t b_m(t) log EdgePot(s, t, k) )
%  with k the edge index of n's entry for m, normalised so that the row sums
%  to 1+0i; log and exp are the principal complex logarithm and exponential.
%  Beliefs start from the node potentials normalised per node. A node updated
%  later in a sweep sees the new beliefs of the nodes before it, so results
%  depend on the numbering. The run stops when the summed change of a sweep,
%  (sum |dRe|)^2 + (sum |dIm|)^2, is below OptTol^2 (OptTol = 0 never
%  converges), or after MaxIter sweeps; at least one sweep runs when
%  MaxIter >= 1.
%
%  Inputs (six; there is no Maximize)
%    EdgePot   complex double, full, nStates x nStates x nEdges (three dims).
%    NodePot   complex double, full, nNodes x nStates. Build both with
%              complex(re, im): Octave makes an array whose imaginary parts are
%              all 0 real, and real potentials are refused.
%    MaxIter   double scalar, truncated toward zero: the sweep limit.
%    OptTol    double scalar; only its square is used.
%    starV     int32, nNodes+1 entries, 1-based (see help Kestrane).
%    starE     int32, nEdges entries, 1-based neighbour numbers.
%
%  Outputs (all double)
%    NodeBel     complex nNodes x nStates, the node beliefs.
%    Sweeps      real 1 x 1, the number of sweeps run.
%    PairBel     complex nStates x nStates x nEdges, slice k = b_n(s) * b_m(t)
%                for edge index k from n to m: rows over the owner n's states.
%                Not normalised separately; the two slices of one undirected
%                edge are transposes of each other.
%    FreeEnergy  complex 1 x 1, F = -U2 - U1 + S1 with
%                U1 = sum_n sum_s b_n(s) log NodePot(n, s),
%                S1 = sum_n sum_s b_n(s) log b_n(s) over the states with
%                     Re b + Im b >= 1e-6,
%                U2 = sum over undirected edges of sum_{s,t} b_n(s) b_m(t)
%                     log EdgePot(s, t, k), taken from the slice of the
%                     higher-numbered end n (its edge index k to m < n).
%    Info        only when asked for (five outputs), a 1 x 1 struct:
%      converged  logical: the run ended by its convergence test AND every
%                 node belief is finite (real and imaginary parts)
%      sweeps     the number of sweeps run, as Sweeps
%      delta      sqrt((sum |dRe|)^2 + (sum |dIm|)^2) of the last sweep, the
%                 measure the convergence test compares with OptTol; NaN
%                 after no sweep and when a change was NaN
%      finite     logical: every entry of NodeBel, PairBel and FreeEnergy is
%                 finite, both parts
%    FreeEnergy stands in for a log Z: -F approximates it.
%
%  Orientation of EdgePot: slice k is read with the OWNER's state as row and
%  the neighbour's state as column, in the update and in the free energy; no
%  slice is transposed. So for psi(x_u, x_v) the slice of u->v holds psi and
%  the slice of v->u holds psi.' (transpose, not conjugate transpose):
%  starmrf_edgepot('Pannock', ...) lays them out. This differs from Kestrane
%  and Vossiter, which read every slice as (lower-numbered end, higher).
%
%  Status line, printed on every run:
%      Converged in N iterations
%      Stopped after maxIter = N iterations
%  (the Windows build prefixes "PNK: " and prints the converged line only in
%  its trace builds). Errors: "Tellimor requires SIX Inputs" (the message
%  carries that name), "Inputs must be COMPLEX, full, and nonstring", "Edge
%  evidence must be a three dimensional array", "local evidence must be a two
%  dimensional array", "edge numberings must be int32". A zero potential is
%  not an error: its logarithm is -Inf and the results become Inf or NaN.
%
%  Example (two nodes, one edge, psi(x_1, x_2)):
%      [starV, starE, edgeIdx, edges] = starmrf_star([1 2], 2);
%      psi = [2 1; 1 3] + 0.1i;
%      EdgePot = starmrf_edgepot('Pannock', psi, edges, edgeIdx);
%      NodePot = complex([1 2; 1 1], zeros(2, 2));
%      [bel, sweeps, pair, F] = Pannock(EdgePot, NodePot, 100, 1e-10, starV, starE)
%
%  See also starmrf_meanfield (the whole chain in one call), Kestrane,
%  Vossiter, starmrf_star, starmrf_edgepot, starmrf_exact, starmrf_pairwise.

  % Reached only when the compiled module is not on the path.
  error('Pannock:notBuilt', ...
        'Pannock is not built: run scripts/build.sh or build_mex, then add the output folder to the path');
end
