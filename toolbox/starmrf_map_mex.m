function varargout = starmrf_map_mex(varargin)
%STARMRF_MAP_MEX  The native module behind starmrf_map (call starmrf_map instead).
%
%  [labels, info, history, messages] = starmrf_map_mex(U, C, edges, form, weight, trunc, ...
%      method, MaxIter, GapTol, BoundTol, Labels, Messages, Threads, Verbose)
%
%  Sequential tree-reweighted message passing (method 0) or iterated
%  conditional modes (method 1) on a model given as costs. starmrf_map
%  builds every input from a model and checks the options first; this text
%  describes what it hands over.
%
%  Inputs (all fourteen, in this order)
%    U         nNodes x nStates double costs (+Inf: forbidden; no NaN, no -Inf).
%    C         nStates x nStates (shared) or nStates x nStates x m costs,
%              C(i, j, e) over (state of edges(e,1), state of edges(e,2)),
%              read in place; [] when form declares the costs.
%    edges     int32 m x 2 node numbers, 1-based, no self-loop.
%    form      0: C, a shared C recognised as Potts, truncated linear or
%              truncated quadratic where it is one; 1: C as it is;
%              2: w*[i ~= j]; 3: w*min(|i - j|, t); 4: w*min((i - j)^2, t).
%    weight    w: one number or m (forms 2-4); trunc  t > 0 (Inf: none).
%    method    0 TRW-S, 1 ICM.
%    MaxIter, GapTol, BoundTol   as the options of starmrf_map.
%    Labels    [] or nNodes start labels (1-based).
%    Messages  [] or 2m x nStates, as messages returns them.
%    Threads   0: the STARMRF_THREADS setting (else every core); n >= 1: n.
%    Verbose   0: prints nothing; k >= 1: a line every k iterations.
%
%  Results
%    labels    nNodes x 1, the labels of least energy found
%    info      struct: energy, bound, gap, iterations, converged, seconds,
%              road (0 general, 1 Potts, 2 truncated linear, 3 truncated
%              quadratic), threads
%    history   iterations x 2: energy and bound after every iteration
%    messages  2m x nStates (TRW-S; 0 x nStates for ICM): row e along
%              edges(e,1) -> edges(e,2), row m+e back
%
%  Bad input ends the call with a message naming the input.
%
%  Example (what starmrf_map does for you):
%      [labels, info] = starmrf_map_mex([0 1; 1 0], [0 2; 2 0], int32([1 2]), 0, 0, 0, ...
%          0, 50, 1e-6, 1e-9, [], [], 1, 0)
%      % labels = [1; 2], info.energy = 2 = info.bound
%
%  See also starmrf_map, starmrf_energy, starmrf_options.

  % Reached only when the compiled module is not on the path.
  error('starmrf_map_mex:notBuilt', ...
        'starmrf_map_mex is not built: run scripts/build.sh or build_mex, then add the output folder to the path');
end
