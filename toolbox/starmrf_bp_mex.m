function varargout = starmrf_bp_mex(varargin)
%STARMRF_BP_MEX  The native module behind starmrf_bp (call starmrf_bp instead).
%
%  [beliefs, pairwise, messages, info, labels, history, form] = starmrf_bp_mex(NodePot, psi, ...
%      starV, starE, edgeMap, MaxIter, OptTol, Damping, Maximize, Messages, Threads, Verbose, Schedule, Pairwise, ...
%      PsiForm, Precision)
%
%  Synchronous loopy belief propagation, sum-product or max-product, with
%  damping and a start from given messages, on the sweep code of Kestrane and
%  Vossiter. starmrf_bp builds every input from a model and checks the
%  options first; this text describes what it hands over.
%
%  Inputs (the first twelve, in this order; Schedule, Pairwise, PsiForm and Precision may be left out)
%    NodePot   nNodes x nStates double, real or complex.
%    psi       nStates x nStates (one matrix shared by every edge) or
%              nStates x nStates x m (one per undirected edge), psi(i, j, e)
%              over (state of the edge's first end, state of its second end);
%              real or complex. Read in place, never expanded per directed edge.
%    starV, starE  int32 star form (starmrf_star), a simple graph: every
%              position in one run, no self-loop, no neighbour twice, every
%              entry with its reverse.
%    edgeMap   int32 nEdges x 2: row k for position k of starE, its undirected
%              edge e (1..m) and 0 when the position runs from e's first end
%              to its second, 1 the other way; every (e, direction) once.
%              Or the graph as its edge list: starV an m x 2 double array of
%              node numbers (row e the edge e, psi(:, :, e) in its orientation)
%              with [] for starE and edgeMap; the star form is then laid out
%              here as starmrf_star lays it out (what starmrf_bp hands over).
%    MaxIter   sweep limit (<= 0: no sweep).     OptTol  convergence tolerance.
%    Damping   alpha in [0, 1): new messages become normalise((1-alpha)*new
%              + alpha*old); 0 is exactly the undamped scheme.
%    Maximize  0 (sum-product) or 1 (max-product: new(a) = max_b psi(b,a)*temp(b),
%              normalised; real potentials only).
%    Messages  [] (uniform start, the first test against the raw NodePot) or
%              2m x nStates starting messages (row e along edge e, row m+e
%              against it); then the first test compares with the beliefs
%              they give, and after no sweep they come back unchanged.
%    Threads   0: the STARMRF_THREADS setting (else every core); n >= 1: n.
%    Verbose   0: prints nothing; k >= 1: "starmrf_bp: sweep N, change D"
%              every k sweeps and a closing line.
%    Schedule  0 (default): parallel sweeps; 1: sequential (node by node, in
%              place); 2: residual (largest change first; a sweep is nEdges
%              messages). 1 and 2 run on one thread; see starmrf_bp.
%    Pairwise  1 (default): the pairwise table is formed; 0: pairwise comes
%              back as [] and info.logZ as NaN, and none of the table's work
%              is done.
%    PsiForm   0 (default): every message from psi as a table; 1: a shared
%              real psi of the Potts, truncated linear or truncated quadratic
%              form is recognised and its messages formed in O(nStates)
%              (max-product: all three; sum-product: Potts); see starmrf_bp.
%    Precision 0 (default): double; 1: messages, products and beliefs in
%              single (real potentials, Schedule 0, PsiForm 0): NodePot, psi
%              and Messages double or single, beliefs, pairwise and messages
%              single; see starmrf_bp.
%
%  Results
%    beliefs   nNodes x nStates (max-marginals when maximizing)
%    pairwise  nStates x nStates x m, in the orientation of psi
%    messages  2m x nStates, the layout of Messages
%    info      struct: converged, sweeps, delta, finite, logZ (the Bethe
%              estimate; NaN for complex potentials and for max-product)
%    labels    nNodes x 1 states of largest max-marginal (ties to the lowest)
%              when maximizing, else 0 x 1
%    history   sweeps x 1: the change of every sweep
%    form      the road the messages took: 0 the table, 1 Potts, 2 truncated
%              linear, 3 truncated quadratic
%
%  Bad input ends the call with a message naming the input or option.
%
%  Example (what starmrf_bp does for you):
%      [starV, starE, edgeIdx] = starmrf_star([1 2], 2);
%      edgeMap = int32([1 0; 1 1]);   % edgeIdx = [1 2]
%      [bel, pair, msg, info] = starmrf_bp_mex([1 1; 1 1], [2 1; 0 1], starV, starE, ...
%          edgeMap, 10, 1e-4, 0, 0, [], 0, 0)
%      % bel = [0.75 0.25; 0.5 0.5], info.sweeps = 2
%
%  See also starmrf_bp, starmrf_options, Kestrane, Vossiter.

  % Reached only when the compiled module is not on the path.
  error('starmrf_bp_mex:notBuilt', ...
        'starmrf_bp_mex is not built: run scripts/build.sh or build_mex, then add the output folder to the path');
end
