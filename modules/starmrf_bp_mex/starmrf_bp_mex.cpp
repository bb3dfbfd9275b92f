// starmrf_bp_mex: the native module behind the front door starmrf_bp.
//
//   [beliefs, pairwise, messages, info, labels, history, form] = starmrf_bp_mex(NodePot, psi, starV, starE, ...
//       edgeMap, MaxIter, OptTol, Damping, Maximize, Messages, Threads, Verbose[, Schedule[, Pairwise[, PsiForm[, ...
//       Precision]]]])
//
// NodePot nNodes x S and psi S x S (shared) or S x S x m (one per undirected
// edge, psi(i, j, e) over (state of the first end, state of the second end)),
// real or complex; the star lists int32, 1-based, a simple graph; edgeMap
// int32 nEdges x 2, row k for position k: its undirected edge e (1 ... m) and
// 1 when the position runs from the edge's second end to its first (else 0),
// every (e, direction) once.  Messages [] or 2m x S: row e along edge e, row
// m + e against it, each over the receiver's states.  Results: beliefs
// nNodes x S, pairwise S x S x m in the orientation of psi, messages 2m x S,
// info (converged, sweeps, delta, finite, logZ: NaN for complex potentials
// and for max-product), labels nNodes x 1 when maximizing (0 x 1 otherwise),
// history sweeps x 1: the change of every sweep (its last entry info.delta).
// In place of the star lists the graph may be given as its undirected edges:
// starV an m x 2 double array of node numbers (row e the edge e, psi(:, :, e)
// read in its orientation), starE and edgeMap [].  The star form is then laid
// out here, as starmrf_star lays it out, and messages row e runs along row e.
// Schedule (optional, default 0): 0 parallel sweeps, 1 sequential, 2 residual.
// Pairwise (optional, default 1): 0 leaves the pairwise table out (pairwise
// comes back as [], logZ as NaN) and does none of its work; the table is
// formed only where the caller receives it or its logZ (nlhs >= 2).
// PsiForm (optional, default 0): 1 recognises a shared real psi of the Potts,
// truncated linear or truncated quadratic form (core/psi_forms.h) of at least
// formFromStates states (where its road pays), 2 of any number, and forms its messages in O(S)
// (max-product: all three; sum-product: Potts); form
// comes back as 0 (the table), 1 (Potts), 2 (truncated linear) or 3
// (truncated quadratic): the road the messages took.
// Precision (optional, default 0): 1 holds and forms the messages, slot
// products and beliefs in float (real potentials, the parallel schedule and
// the table of psi): NodePot, psi and Messages may then be double or single
// arrays, a double one narrowed once, row by row (a NodePot row, a psi slice,
// a message) with a power of two where an entry would leave float's normal
// range; beliefs, pairwise and messages come back single, the rest double.
// A tolerance float cannot resolve (OptTol·(1 − Damping) below eps of
// float) is never taken as met: the run goes on to MaxIter.
// Prints nothing unless Verbose >= 1.
#include "bp.h"

#include "run_info.h"
#include "star_form.h"

#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

enum {
    IN_NODE_POT, IN_PSI, IN_STAR_V, IN_STAR_E, IN_EDGE_MAP, IN_MAX_ITER, IN_OPT_TOL, IN_DAMPING, IN_MAXIMIZE,
    IN_MESSAGES, IN_THREADS, IN_VERBOSE, N_IN, IN_SCHEDULE = N_IN, IN_PAIRWISE, IN_PSI_FORM, IN_PRECISION
};
enum { OUT_BELIEFS, OUT_PAIRWISE, OUT_MESSAGES, OUT_INFO, OUT_LABELS, OUT_HISTORY, OUT_FORM, N_OUT };

[[noreturn]] void refuse(const char* format, long long a = 0, long long b = 0) {
    static char message[256];
    std::snprintf(message, sizeof message, format, a, b);
    fail(message);
}

const std::size_t kCountLimit = 2147483647u;

bool isSingle(const mxArray* a) { return mxIsClass(a, "single"); }

// A double array (or a real single one, where single allowed) that is not
// text or sparse, of two dimensions (or three where allowed).
void checkPotential(const mxArray* a, const char* name, int maxDims, bool single = false) {
    static char message[160];
    if (single && isSingle(a) && mxIsComplex(a)) {
        std::snprintf(message, sizeof message, "%s must be real with Precision 'single'", name);
        fail(message);
    }
    if (isTextOrSparse(a) || !(mxIsDouble(a) || (single && isSingle(a)))) {
        std::snprintf(message, sizeof message,
                      single ? "%s must be a full double or single array" : "%s must be a full double array", name);
        fail(message);
    }
    if (int(mxGetNumberOfDimensions(a)) > maxDims) {
        std::snprintf(message, sizeof message, "%s must have at most %d dimensions", name, maxDims);
        fail(message);
    }
    for (mwSize i = 0; i < mxGetNumberOfDimensions(a); i++)
        if (std::size_t(mxGetDimensions(a)[i]) > kCountLimit) {
            std::snprintf(message, sizeof message, "%s dimensions must be below 2^31", name);
            fail(message);
        }
}

std::int32_t extent(const mxArray* a, int i) {
    return i < int(mxGetNumberOfDimensions(a)) ? std::int32_t(mxGetDimensions(a)[i]) : 1;
}

// The graph given as an m x 2 double edge list in place of starV, with
// starE and edgeMap empty.
bool edgeListForm(const mxArray* prhs[]) {
    return !isTextOrSparse(prhs[IN_STAR_V]) && mxIsDouble(prhs[IN_STAR_V]) &&
           mxGetNumberOfElements(prhs[IN_STAR_E]) == 0 && mxGetNumberOfElements(prhs[IN_EDGE_MAP]) == 0;
}

// The star form of the edge list (node numbers checked here): lists from the
// host allocator, graph and the reverse table over them.
void starFormOfEdges(const mxArray* edges, BpModel* m, StarLists* lists, StarGraph* graph) {
    const std::int32_t V = m->nNodes, M = m->nUndirected;
    const double* given = mxGetPr(edges);
    std::int32_t* zeroBased = static_cast<std::int32_t*>(mxMalloc((2 * std::size_t(M) + 1) * sizeof(std::int32_t)));
    for (std::size_t i = 0; i < 2 * std::size_t(M); i++) {
        const double v = given[i];
        if (!(v >= 1 && v <= V && v == std::int32_t(v)))
            refuse("edges row %lld: node numbers must be whole numbers in 1..%lld (nNodes = rows of NodePot)",
                   std::int64_t(i % std::size_t(M)) + 1, V);
        zeroBased[i] = std::int32_t(v) - 1;
    }
    EdgeListFault fault;
    const char* why = starListsFromEdges(V, M, zeroBased, hostAllocator(), lists, &fault);
    mxFree(zeroBased);
    if (fault.kind == EdgeListFault::kSelfLoop) refuse("edges row %lld is a self-loop at node %lld", fault.first + 1LL,
                                                       fault.node + 1LL);
    if (fault.kind == EdgeListFault::kTwice)
        refuse("edges rows %lld and %lld list the same edge", fault.first + 1LL, fault.second + 1LL);
    if (why) fail(why);
    *graph = StarGraph{V, m->nEdges, lists->starV, lists->starE, true, true};
    std::int32_t* rev = nullptr;
    if ((why = reverseOfStarLists(*lists, hostAllocator(), &rev))) fail(why);
    m->rev = rev;
    m->edgeMap = lists->edgeMap;
}

// Precision: false (double, the default) or true (single).
bool readPrecision(int nrhs, const mxArray* prhs[]) {
    const double precision = nrhs > IN_PRECISION ? readRealScalar(prhs[IN_PRECISION], "Precision") : 0;
    if (precision != 0 && precision != 1) fail("Precision must be 0 (double) or 1 (single)");
    return precision == 1;
}

void checkInput(int /*nlhs*/, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < N_IN || nrhs > IN_PRECISION + 1)
        fail("12 inputs expected: NodePot, psi, starV, starE, edgeMap, MaxIter, OptTol, Damping, Maximize, "
             "Messages, Threads, Verbose (and a 13th, Schedule, a 14th, Pairwise, a 15th, PsiForm, and a 16th, "
             "Precision, optional)");
    const bool single = readPrecision(nrhs, prhs);
    checkPotential(prhs[IN_NODE_POT], "NodePot", 2, single);
    checkPotential(prhs[IN_PSI], "psi", 3, single);
    const mxArray* messages = prhs[IN_MESSAGES];
    if (mxGetNumberOfElements(messages) != 0) checkPotential(messages, "Messages", 2, single);
    if (edgeListForm(prhs)) {
        const mxArray* edges = prhs[IN_STAR_V];
        if (mxIsComplex(edges) || mxGetNumberOfDimensions(edges) != 2 ||
            (extent(edges, 1) != 2 && mxGetNumberOfElements(edges) != 0))
            fail("edges (in place of starV, with [] for starE and edgeMap) must be an m x 2 real double array");
        if (std::size_t(extent(edges, 0)) >= (std::size_t(1) << 30))
            fail("edges must have fewer than 2^30 rows");
        return;
    }
    if (!mxIsClass(prhs[IN_STAR_V], "int32") || !mxIsClass(prhs[IN_STAR_E], "int32") ||
        !mxIsClass(prhs[IN_EDGE_MAP], "int32"))
        fail("starV, starE and edgeMap must be int32");
}

// The imaginary parts of a potential in complex arithmetic: its own, or for
// a real one a zero-filled block (*owned, freed by the caller).
const double* imagOrZeros(const mxArray* a, bool complex, double** owned) {
    if (!complex) return nullptr;
    if (mxIsComplex(a)) return mxGetPi(a);
    *owned = static_cast<double*>(mxCalloc(mxGetNumberOfElements(a), sizeof(double)));
    return *owned;
}

// The checks that keep the sweeps inside psi and the message rows: a simple
// graph whose every position names an undirected edge and a direction, every
// (edge, direction) once, a position and its reverse on the same edge.
// Sets m.rev.
void checkEdgeMap(BpModel* model) {
    BpModel& m = *model;
    const StarGraph& g = *m.graph;
    const std::int32_t E = m.nEdges, M = m.nUndirected;
    m.rev = g.exactCover ? reverseEdges(g) : nullptr;  // one reverse table for the checks and the sweeps
    if (!isSimpleGraph(g, m.rev))
        fail("starV and starE must describe a simple graph: every position in one run, no self-loop, no neighbour "
             "twice, every entry with its reverse");
    std::uint8_t* seen = static_cast<std::uint8_t*>(mxCalloc(std::size_t(E) + 1, 1));
    for (std::int32_t k = 0; k < E; k++) {
        const std::int32_t e = m.edgeMap[k], against = m.edgeMap[std::size_t(E) + std::size_t(k)];
        if (e < 1 || e > M || (against != 0 && against != 1))
            refuse("edgeMap row %lld must hold an edge number in 1..%lld and a direction 0 or 1", k + 1LL, M);
        const std::int32_t row = messageRow(m, k);
        if (seen[row]) refuse("edgeMap names edge %lld in one direction twice", e);
        seen[row] = 1;
    }
    for (std::int32_t k = 0; k < E; k++)
        if (m.edgeMap[m.rev[k]] != m.edgeMap[k])
            refuse("edgeMap gives position %lld and its reverse different edges", k + 1LL);
    mxFree(seen);
}

// Sizes, potentials and options of the call, refused with a message naming
// the input where they cannot be served.
void readModel(const mxArray* prhs[], BpModel* m, bool* complex, bool* given, double* owned[2]) {
    const mxArray *NodePot = prhs[IN_NODE_POT], *psi = prhs[IN_PSI], *messages = prhs[IN_MESSAGES];
    const mxArray* map = prhs[IN_EDGE_MAP];
    m->nNodes = extent(NodePot, 0);
    m->nStates = extent(NodePot, 1);
    if (std::int64_t(m->nNodes) + 1 > std::int64_t(kCountLimit)) fail("NodePot must have fewer than 2^31 - 1 rows");
    if (m->nStates < 1) fail("NodePot must have at least one column (one state)");
    if (edgeListForm(prhs)) {
        m->nEdges = 2 * (mxGetNumberOfElements(prhs[IN_STAR_V]) ? extent(prhs[IN_STAR_V], 0) : 0);
    } else {
        if (mxGetNumberOfDimensions(map) != 2 || extent(map, 1) != 2 ||
            std::size_t(extent(map, 0)) != mxGetNumberOfElements(prhs[IN_STAR_E]))
            fail("edgeMap must be nEdges x 2, one row per entry of starE");
        m->nEdges = extent(map, 0);
    }
    if (m->nEdges % 2 != 0) fail("starE must have an even number of entries, two per undirected edge");
    m->nUndirected = m->nEdges / 2;
    const std::int32_t S = m->nStates;
    if (extent(psi, 0) != S || extent(psi, 1) != S || (extent(psi, 2) != 1 && extent(psi, 2) != m->nUndirected))
        refuse("psi must be nStates x nStates (shared) or nStates x nStates x m (one per edge), nStates = %lld, "
               "m = %lld",
               S, m->nUndirected);
    m->psiStride = extent(psi, 2) == 1 ? 0 : std::size_t(S) * std::size_t(S);

    m->MaxIter = readIntScalar(prhs[IN_MAX_ITER], "MaxIter");
    const double OptTol = readRealScalar(prhs[IN_OPT_TOL], "OptTol");
    m->Damping = readRealScalar(prhs[IN_DAMPING], "Damping");
    if (!(m->Damping >= 0 && m->Damping < 1)) fail("Damping must be a number in [0, 1)");
    // Damped, each new message is (1 − α)·u + α·old with u the undamped one,
    // both summing to 1, so it moves exactly (1 − α) of the way u would, and
    // the beliefs, to first order, (1 − α) of their undamped change.  The
    // test asks the damped change to stay within (1 − α)·OptTol, so that
    // converged means every belief within about OptTol of where one undamped
    // sweep would put it, as without damping (α = 0: OptTol itself).
    m->OptTol = OptTol * (1 - m->Damping);
    const double maximize = readRealScalar(prhs[IN_MAXIMIZE], "Maximize");
    if (maximize != 0 && maximize != 1) fail("Maximize must be 0 or 1 (false or true)");
    m->maximize = maximize == 1;
    m->Threads = readIntScalar(prhs[IN_THREADS], "Threads");
    m->Verbose = readIntScalar(prhs[IN_VERBOSE], "Verbose");
    if (m->Threads < 0) fail("Threads must be a whole number >= 0 (0: the STARMRF_THREADS setting)");
    if (m->Verbose < 0) fail("Verbose must be a whole number >= 0 (0: quiet)");

    *complex = mxIsComplex(NodePot) || mxIsComplex(psi);
    if (m->maximize && *complex)
        fail("Maximize needs real potentials: the largest of complex numbers has no meaning");
    *given = mxGetNumberOfElements(messages) != 0;
    if (*given) {
        if (extent(messages, 0) != m->nEdges || extent(messages, 1) != S)
            refuse("Messages must be 2m x nStates (%lld x %lld), as returned in messages", m->nEdges, S);
        if (mxIsComplex(messages) && !*complex) fail("Messages must be real for real potentials");
    }
    // A single array is read by the float road alone (narrowModel).
    m->NodePotR = isSingle(NodePot) ? nullptr : mxGetPr(NodePot);
    m->NodePotI = imagOrZeros(NodePot, *complex, &owned[0]);
    m->psiR = isSingle(psi) ? nullptr : mxGetPr(psi);
    m->psiI = imagOrZeros(psi, *complex, &owned[1]);
    m->EdgePotR = m->psiR;  // read through the policy's slice, never by edge index
    m->EdgePotI = m->psiI;
    m->edgeMap = static_cast<const std::int32_t*>(mxGetData(map));  // edge-list form: set with its star form
    m->Maximize = 0;  // max-product is the policy's, not a refusal
}

struct NoTrace : SilentTrace {
    static const char* const maximizeRefusal;
};
const char* const NoTrace::maximizeRefusal = "max-product is not served here";

// Host row tables of Real (double: the gateway's; float: the same layout).
template <typename Real>
Real** hostRows(std::int32_t rows, std::int32_t cols, bool zeroed) {
    if constexpr (std::is_same_v<Real, double>)
        return zeroed ? allocRows(rows, cols) : allocFullRows(rows, cols);
    else
        return ::allocRows<Real>(hostAllocator(), rows, cols, zeroed);
}
template <typename Real>
void freeHostRows(Real** table, std::int32_t rows) {
    if constexpr (std::is_same_v<Real, double>)
        freeRows(table, rows);
    else
        ::freeRows(hostAllocator(), table, rows);
}

// prod_of_msgs is the stated belief step's (the traced sweeps, the sweeps
// without a reverse table, the beliefs of given messages); the fast sweeps
// keep their products in registers, so otherwise it is not made.
template <typename Real>
void allocateTables(const BpModelOf<Real>& m, bool complex, bool given, SumProductTablesOf<Real>* t) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const int parts = complex ? 2 : 1;
    const bool stated = DEBUG || given || !m.rev;
    for (int p = 0; p < parts; p++) {
        Real*** rows[5] = {p ? &t->prod_of_msgsI : &t->prod_of_msgsR, p ? &t->old_belI : &t->old_belR,
                           p ? &t->new_belI : &t->new_belR, p ? &t->old_msgI : &t->old_msgR,
                           p ? &t->new_msgI : &t->new_msgR};
        // prod_of_msgs, old_bel and the real old_msg are written in full
        // before they are read (initialise); the rest read as zeros.
        for (int i = stated ? 0 : 1; i < 5; i++)
            *rows[i] = hostRows<Real>(i < 3 ? V : E, S, !(i == 0 || i == 1 || (i == 3 && p == 0)));
        *(p ? &t->newmI : &t->newmR) = static_cast<Real*>(mxCalloc(std::size_t(S), sizeof(Real)));
        *(p ? &t->tempI : &t->tempR) = static_cast<Real*>(mxCalloc(std::size_t(S), sizeof(Real)));
        *(p ? &t->pot_ijI : &t->pot_ijR) =
            static_cast<Real*>(mxCalloc(std::size_t(S) * std::size_t(S), sizeof(Real)));
    }
}

template <typename Real>
void releaseTables(const BpModelOf<Real>& m, bool complex, SumProductTablesOf<Real>* t) {
    const std::int32_t V = m.nNodes, E = m.nEdges;
    for (int p = 0; p < (complex ? 2 : 1); p++) {
        freeHostRows(p ? t->prod_of_msgsI : t->prod_of_msgsR, V);
        freeHostRows(p ? t->old_belI : t->old_belR, V);
        freeHostRows(p ? t->new_belI : t->new_belR, V);
        freeHostRows(p ? t->old_msgI : t->old_msgR, E);
        freeHostRows(p ? t->new_msgI : t->new_msgR, E);
        mxFree(p ? t->newmI : t->newmR);
        mxFree(p ? t->tempI : t->tempR);
        mxFree(p ? t->pot_ijI : t->pot_ijR);
    }
}

// The given messages into old_msg: as they are in double; on the float road
// each narrowed as a row (a power of two where an entry would leave float's
// range changes no normalised result).
template <bool Complex, typename Real, typename From>
void loadMessages(const BpModelOf<Real>& m, const From* R, const Same<From>* I, SumProductTablesOf<Real>* t) {
    const std::int32_t E = m.nEdges, S = m.nStates;
    for (std::int32_t k = 0; k < E; k++) {
        const std::size_t row = std::size_t(messageRow(m, k));
        if constexpr (std::is_same_v<Real, From>) {
            for (std::int32_t s = 0; s < S; s++) {
                const std::size_t at = at2(std::int32_t(row), E, s);
                t->old_msgR[k][s] = R[at];
                if constexpr (Complex) t->old_msgI[k][s] = I ? I[at] : 0;
            }
        } else {
            narrowRowKept(R + row, std::size_t(E), std::size_t(S), t->old_msgR[k], 1);
        }
    }
}

// The starting state: old_bel = NodePot and old_msg = 1/S as the fixed
// modules start; with given messages, old_msg = those and old_bel the
// beliefs they give (so the first test compares with them).
template <bool Complex, typename Real>
void initialise(const BpModelOf<Real>& m, const mxArray* messages, bool given, SumProductTablesOf<Real>* t) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const Real uniform = static_cast<Real>(1.0 / S);
    for (std::int32_t n = 0; n < V; n++) {
        if (t->prod_of_msgsR)
            sumproduct::loadNodePot<Complex>(m, n, t->prod_of_msgsR[n], Complex ? t->prod_of_msgsI[n] : nullptr, S);
        sumproduct::loadNodePot<Complex>(m, n, t->old_belR[n], Complex ? t->old_belI[n] : nullptr, S);
    }
    if (!given) {
        for (std::int32_t k = 0; k < E; k++)
            for (std::int32_t s = 0; s < S; s++) t->old_msgR[k][s] = uniform;
        return;
    }
    if constexpr (std::is_same_v<Real, double>)  // single Messages are refused in double
        loadMessages<Complex>(m, mxGetPr(messages), mxIsComplex(messages) ? mxGetPi(messages) : nullptr, t);
    else if (isSingle(messages))
        loadMessages<Complex>(m, static_cast<const float*>(mxGetData(messages)), nullptr, t);
    else
        loadMessages<Complex>(m, mxGetPr(messages), nullptr, t);
    SumProductTablesOf<Real> start = *t;  // the belief step into old_bel, from old_msg
    start.new_msgR = t->old_msgR;
    start.new_msgI = t->old_msgI;
    start.new_belR = t->old_belR;
    start.new_belI = t->old_belI;
    sumproduct::statedBeliefStep<Complex, NoTrace>(m, &start);
}

template <bool Complex, typename Real>
SweepReport run(const BpModelOf<Real>& m, SumProductTablesOf<Real>* t) {
    const Allocator& a = hostAllocator();
    if constexpr (!Complex) {
        if constexpr (std::is_same_v<Real, double>)
            if (m.psiForm.kind != PsiKind::Table)
                return m.maximize ? runSumProduct<false, NoTrace, HostBpScheme<true, true>>(m, t, a)
                                  : runSumProduct<false, NoTrace, HostBpScheme<false, true>>(m, t, a);
        if (m.maximize) return runSumProduct<false, NoTrace, HostBpScheme<true, false, Real>>(m, t, a);
    }
    return runSumProduct<Complex, NoTrace, HostBpScheme<false, false, Real>>(m, t, a);
}

// The float road's model: the double model's graph and options, NodePot and
// psi as float, a single input read in place, a double one narrowed into a
// copy of half its bytes (owned, freed by the caller) row by row: each row of
// NodePot and each slice of psi on its own (narrowRowKept).
struct NarrowedInputs {
    float *nodePot, *psi;
};

void narrowModel(const BpModel& m, const mxArray* NodePot, const mxArray* psi, BpModelOf<float>* f,
                 NarrowedInputs* owned) {
    static_cast<SumProductModelOf<float>&>(*f) = {m.nNodes, m.nStates, m.nEdges, nullptr, nullptr, nullptr,
                                                   nullptr, m.Maximize, m.MaxIter, m.OptTol, m.graph, m.rev};
    f->psiStride = m.psiStride;
    f->edgeMap = m.edgeMap;
    f->nUndirected = m.nUndirected;
    f->Damping = m.Damping;
    f->maximize = m.maximize;
    f->Threads = m.Threads;
    f->Verbose = m.Verbose;
    f->history = m.history;
    const std::size_t V = std::size_t(m.nNodes), S = std::size_t(m.nStates);
    if (isSingle(NodePot)) {
        f->NodePotR = static_cast<const float*>(mxGetData(NodePot));
    } else {
        owned->nodePot = static_cast<float*>(mxMalloc((V * S + 1) * sizeof(float)));
        for (std::size_t n = 0; n < V; n++) narrowRowKept(m.NodePotR + n, V, S, owned->nodePot + n, V);
        f->NodePotR = owned->nodePot;
    }
    if (isSingle(psi)) {
        f->psiR = static_cast<const float*>(mxGetData(psi));
    } else {
        const std::size_t slices = m.psiStride ? std::size_t(m.nUndirected) : 1, SS = S * S;
        owned->psi = static_cast<float*>(mxMalloc((slices * SS + 1) * sizeof(float)));
        for (std::size_t e = 0; e < slices; e++) narrowRowKept(m.psiR + e * SS, 1, SS, owned->psi + e * SS, 1);
        f->psiR = owned->psi;
    }
    f->EdgePotR = f->psiR;
}

template <typename Real>
mxArray* createResultOf(std::int32_t d1, std::int32_t d2, bool complex) {
    if constexpr (std::is_same_v<Real, double>) return createResult(d1, d2, complex);
    mwSize dims[2] = {static_cast<mwSize>(d1), static_cast<mwSize>(d2)};
    return mxCreateNumericArray(2, dims, mxSINGLE_CLASS, mxREAL);
}
template <typename Real>
mxArray* createResult3Of(std::int32_t d1, std::int32_t d2, std::int32_t d3, bool complex) {
    if constexpr (std::is_same_v<Real, double>) return createResult3(d1, d2, d3, complex);
    mwSize dims[3] = {static_cast<mwSize>(d1), static_cast<mwSize>(d2), static_cast<mwSize>(d3)};
    return mxCreateNumericArray(3, dims, mxSINGLE_CLASS, mxREAL);
}
template <typename Real>
Real* realOf(const mxArray* a) {
    if constexpr (std::is_same_v<Real, double>)
        return mxGetPr(a);
    else
        return static_cast<Real*>(mxGetData(a));
}

template <typename Real>
Real* imagOf(const mxArray* a, bool complex) {
    if constexpr (std::is_same_v<Real, double>)
        return complex ? mxGetPi(a) : nullptr;
    else
        return nullptr;
}

// log Z of the float road from the potentials as given.
double betheOfGiven(const BpModelOf<float>& m, const mxArray* NodePot, const mxArray* psi, const float* bel,
                    const float* pair) {
    const bool np = isSingle(NodePot), ps = isSingle(psi);
    const void* N = mxGetData(NodePot);
    const void* P = mxGetData(psi);
    if (np && ps) return betheLogZOf(m, static_cast<const float*>(N), static_cast<const float*>(P), bel, pair);
    if (np) return betheLogZOf(m, static_cast<const float*>(N), static_cast<const double*>(P), bel, pair);
    if (ps) return betheLogZOf(m, static_cast<const double*>(N), static_cast<const float*>(P), bel, pair);
    return betheLogZOf(m, static_cast<const double*>(N), static_cast<const double*>(P), bel, pair);
}

// What a call gives from here on, the tables held in Real: the sweeps, the
// results made and handed over, everything of the call released.  The
// release is a plain callable, not a std::function: a refusal leaves through
// the host's error exit, which would skip the std::function's destructor and
// leave its block behind.
template <typename Real, typename ReleaseCall>
void solve(int nlhs, mxArray* plhs[], const mxArray* prhs[], BpModelOf<Real>& m, bool complex, bool given,
           std::int32_t schedule, bool pairwise, const ReleaseCall& releaseCall) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    SumProductTablesOf<Real> t{};
    // No sweep from uniform messages leaves the new tables as they were made,
    // all zero: the results are the zero-filled result arrays themselves, and
    // no table is needed.
    const bool tables = m.MaxIter >= 1 || given;
    SweepReport report{0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    if (tables) {
        allocateTables(m, complex, given, &t);
        if constexpr (std::is_same_v<Real, double>) {
            if (complex)
                initialise<true>(m, prhs[IN_MESSAGES], given, &t);
            else
                initialise<false>(m, prhs[IN_MESSAGES], given, &t);
            report = schedule != 0 ? runScheduled(m, complex, schedule, &t)
                     : complex     ? run<true>(m, &t)
                                   : run<false>(m, &t);
        } else {
            (void)schedule;  // the float road: real, parallel
            initialise<false>(m, prhs[IN_MESSAGES], given, &t);
            report = run<false>(m, &t);
        }
        if (report.refusal) fail(report.refusal);
    }
    SweepHistory& history = *m.history;
    auto release = [&] {
        releaseTables(m, complex, &t);
        releaseCall();
    };
    if (m.stoppedAfter > 0) {  // Ctrl-C: nothing handed back, everything released
        release();
        mxFree(history.delta);
        refuse("starmrf_bp: interrupted after sweep %lld", m.stoppedAfter);
    }

    // After no sweep: the starting state where messages were given (as the
    // fixed modules do otherwise: all zero).  The tables not returned go
    // before the results are made, so that the two never all live at once.
    const bool start = report.sweeps == 0 && given;
    for (int p = 0; p < (complex ? 2 : 1); p++) {
        Real*** unused[] = {p ? &t.prod_of_msgsI : &t.prod_of_msgsR, start ? (p ? &t.new_belI : &t.new_belR)
                                                                            : (p ? &t.old_belI : &t.old_belR),
                            start ? (p ? &t.new_msgI : &t.new_msgR) : (p ? &t.old_msgI : &t.old_msgR)};
        const std::int32_t rows[] = {V, V, m.nEdges};
        for (int i = 0; i < 3; i++) {
            freeHostRows(*unused[i], rows[i]);
            *unused[i] = nullptr;
        }
    }
    mxArray* out[N_OUT];
    out[OUT_BELIEFS] = createResultOf<Real>(V, S, complex);
    out[OUT_PAIRWISE] = pairwise ? createResult3Of<Real>(S, S, m.nUndirected, complex) : createResult(0, 0, false);
    out[OUT_MESSAGES] = createResultOf<Real>(m.nEdges, S, complex);
    out[OUT_LABELS] = createResult(m.maximize ? V : 0, 1, false);
    Real* belR = realOf<Real>(out[OUT_BELIEFS]);
    Real* belI = imagOf<Real>(out[OUT_BELIEFS], complex);
    Real* msgR = realOf<Real>(out[OUT_MESSAGES]);
    Real* msgI = imagOf<Real>(out[OUT_MESSAGES], complex);
    if (tables) {
        const ResultTablesOf<Real> copy{{start ? t.old_belR : t.new_belR, start ? t.old_belI : t.new_belI},
                                        {start ? t.old_msgR : t.new_msgR, start ? t.old_msgI : t.new_msgI},
                                        {belR, belI},
                                        {msgR, msgI}};
        copyResultsOut(m, complex ? 2 : 1, copy, HostBpScheme<false, false, Real>::threadCount(m));
    }
    releaseTables(m, complex, &t);
    t = SumProductTablesOf<Real>{};
    if (pairwise)
        if (const char* why = pairwiseTablesOver(m, complex, belR, belI, msgR, msgI, realOf<Real>(out[OUT_PAIRWISE]),
                                                 imagOf<Real>(out[OUT_PAIRWISE], complex), hostAllocator(),
                                                 HostBpScheme<false, false, Real>::threadCount(m)))
            fail(why);
    if (m.maximize) mapLabels(m, msgR, mxGetPr(out[OUT_LABELS]), hostAllocator());
    out[OUT_FORM] = createResult(1, 1, false);
    mxGetPr(out[OUT_FORM])[0] = double(static_cast<std::int32_t>(m.psiForm.kind));
    out[OUT_HISTORY] = createResult(history.count, 1, false);
    for (std::int32_t i = 0; i < history.count; i++) mxGetPr(out[OUT_HISTORY])[i] = history.delta[i];
    mxFree(history.delta);

    double logZ = std::numeric_limits<double>::quiet_NaN();
    if (!(complex || m.maximize || !pairwise)) {
        if constexpr (std::is_same_v<Real, double>)
            logZ = betheLogZOf(m, belR, mxGetPr(out[OUT_PAIRWISE]));
        else
            logZ = betheOfGiven(m, prhs[IN_NODE_POT], prhs[IN_PSI], belR, realOf<Real>(out[OUT_PAIRWISE]));
    }
    out[OUT_INFO] = createRunInfo(report.converged, m.OptTol, report.sweeps, report.delta, out, OUT_INFO, true, logZ);
    if (m.Verbose > 0) {
        const char* sweeps = report.sweeps == 1 ? "sweep" : "sweeps";
        if (mxGetLogicals(mxGetField(out[OUT_INFO], 0, "converged"))[0])
            mexPrintf("starmrf_bp: converged in %d %s, change %.3g\n", report.sweeps, sweeps, report.delta);
        else
            mexPrintf("starmrf_bp: stopped after %d %s, not converged, change %.3g\n", report.sweeps, sweeps,
                      report.delta);
    }

    release();
    handOver(nlhs, plhs, out, N_OUT);
}

}  // namespace

MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    checkInput(nlhs, plhs, nrhs, prhs);
    const bool single = readPrecision(nrhs, prhs);
    BpModel m{};
    bool complex = false, given = false;
    double* owned[2] = {nullptr, nullptr};
    readModel(prhs, &m, &complex, &given, owned);
    StarGraph graph{};
    StarLists lists{};
    const bool edgeList = edgeListForm(prhs);
    if (edgeList) {
        starFormOfEdges(prhs[IN_STAR_V], &m, &lists, &graph);
        m.graph = &graph;
    } else {
        convertStarGraph(prhs[IN_STAR_V], prhs[IN_STAR_E], m.nNodes, m.nEdges, &graph);
        m.graph = &graph;
        checkEdgeMap(&m);
    }
    const std::int32_t schedule = nrhs > IN_SCHEDULE ? readIntScalar(prhs[IN_SCHEDULE], "Schedule") : 0;
    if (schedule < 0 || schedule > 2) fail("Schedule must be 0 (parallel), 1 (sequential) or 2 (residual)");
    const double pairwiseOption = nrhs > IN_PAIRWISE ? readRealScalar(prhs[IN_PAIRWISE], "Pairwise") : 1;
    if (pairwiseOption != 0 && pairwiseOption != 1) fail("Pairwise must be 0 or 1 (false or true)");
    const double formOption = nrhs > IN_PSI_FORM ? readRealScalar(prhs[IN_PSI_FORM], "PsiForm") : 0;
    if (formOption != 0 && formOption != 1 && formOption != 2)
        fail("PsiForm must be 0 (the table), 1 (recognise the form of a shared psi where it pays) or 2 (at any "
             "number of states)");
    if (formOption != 0 && complex)
        fail("PsiForm 1 or 2 needs real potentials: the forms are recognised in a real shared psi (give 0 for complex "
             "ones)");
    if (single && complex)
        fail("Precision 'single' needs real potentials: complex ones run in double (leave Precision out)");
    if (single && schedule != 0)
        fail("Precision 'single' runs the parallel schedule only: give Schedule 0 (or Precision 'double' for the "
             "sequential and residual schedules)");
    if (single && formOption != 0)
        fail("Precision 'single' forms messages from the table of psi: give PsiForm 0 (or Precision 'double' for the "
             "O(nStates) forms)");
    // Only the sum-product Potts and the max-product forms have their own road.
    if (formOption != 0 && m.psiStride == 0) {
        m.psiForm = recognisePsi(m.psiR, m.nStates);
        if ((!m.maximize && m.psiForm.kind != PsiKind::Potts) ||
            (formOption == 1 && m.nStates < formFromStates(m.psiForm.kind)))
            m.psiForm = PsiForm();
    }
    // Received: the table itself (result 2) or the logZ formed from it (in result 4).
    const bool pairwise = pairwiseOption == 1 && nlhs > OUT_PAIRWISE;

    SweepHistory history{nullptr, 0, 0};
    m.history = &history;
    NarrowedInputs narrowed{nullptr, nullptr};
    auto releaseCall = [&] {
        mxFree(narrowed.nodePot);
        mxFree(narrowed.psi);
        mxFree(const_cast<std::int32_t*>(m.rev));
        mxFree(owned[0]);
        mxFree(owned[1]);
        if (edgeList)
            freeStarLists(&lists, hostAllocator());
        else
            freeStarGraph(&graph);
    };
    if (!single) {
        solve<double>(nlhs, plhs, prhs, m, complex, given, schedule, pairwise, releaseCall);
        return;
    }
    // The test of a sweep compares float beliefs: a tolerance below float's
    // resolution of them could be met only by a sweep that changed nothing
    // in float, which would not show the double answer reached.  Such a
    // tolerance is never taken as met (the run goes on to MaxIter).
    if (m.OptTol < double(std::numeric_limits<float>::epsilon())) m.OptTol = -1;
    BpModelOf<float> f{};
    narrowModel(m, prhs[IN_NODE_POT], prhs[IN_PSI], &f, &narrowed);
    f.OptTol = m.OptTol;
    solve<float>(nlhs, plhs, prhs, f, false, given, 0, pairwise, releaseCall);
}
