// Pairwise tables per undirected edge, the Bethe log Z and the MAP labels.
#include "bp_results.h"

#include "bethe.h"
#include "complex_ops.h"
#include "worker_pool.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// q(s) = B(node, s) / M(row, s), 0 where the message entry is zero (complex:
// where its real and imaginary parts add up to 0).
template <bool Complex, typename Real>
void beliefOverMessage(const BpModelOf<Real>& m, const Real* belR, const Real* belI, const Real* msgR,
                       const Real* msgI, std::int32_t node, std::int32_t row, Real* qR, Real* qI) {
    // The strides differ: messages have a row per directed edge, beliefs one per node.
    const std::int32_t rows = m.nEdges;
    for (std::int32_t s = 0; s < m.nStates; s++) {
        const Real mR = msgR[at2(row, rows, s)], bR = belR[at2(node, m.nNodes, s)];
        if constexpr (Complex) {
            const Real mI = msgI[at2(row, rows, s)], bI = belI[at2(node, m.nNodes, s)];
            if (mR + mI == 0) {
                qR[s] = qI[s] = 0;
            } else {
                qR[s] = divideR(bR, bI, mR, mI);
                qI[s] = divideI(bR, bI, mR, mI);
            }
        } else {
            // The zero case keeps a state with no message from putting an infinity or NaN into the
            // table's sum.
            qR[s] = mR == 0 ? 0 : bR / mR;
        }
    }
}

// The table of the edge entered through position k (owned by its lower end
// n, neighbour nb) into sR (and sI), in the edge's orientation.
template <bool Complex, typename Real>
void pairwiseAt(const BpModelOf<Real>& m, const Real* belR, const Real* belI, const Real* msgR, const Real* msgI,
                std::int32_t n, std::int32_t k, Real* sR, Real* sI, Real* scratch) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates, nb = g.starE[k];
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    // Four vectors of S entries share scratch; real arithmetic leaves the last two untouched.
    Real *q1R = scratch, *q2R = scratch + S, *q1I = scratch + 2 * S, *q2I = scratch + 3 * S;
    const std::int32_t e = m.edgeMap[k] - 1;
    // Position k carries the message n → nb and rev[k] the one coming back. Each end's belief is
    // divided by the message it received from the other, so that the edge's influence enters only
    // once, through ψ.
    beliefOverMessage<Complex>(m, belR, belI, msgR, msgI, n, messageRow(m, m.rev[k]), q1R, q1I);
    beliefOverMessage<Complex>(m, belR, belI, msgR, msgI, nb, messageRow(m, k), q2R, q2I);
    // A stride of 0 makes every edge read the one shared matrix, while the tables written still
    // have a slice per edge.
    const Real* psiR = m.psiR + std::size_t(e) * m.psiStride;
    const Real* psiI = Complex ? m.psiI + std::size_t(e) * m.psiStride : nullptr;
    Real ZR = 0, ZI = 0;
    for (std::int32_t i = 0; i < S; i++)
        for (std::int32_t j = 0; j < S; j++) {
            // The one offset serves both ψ and the result, so the table comes out in the edge's
            // orientation. For S = 3, i = 2, j = 1 it is 2 + 3·1 = 5 along the edge and 1 + 3·2 =
            // 7 against it.
            const std::size_t at = ownerFirst(m, k, i, j);
            if constexpr (Complex) {
                const Real qR = multiplyR(q1R[i], q1I[i], q2R[j], q2I[j]);
                const Real qI = multiplyI(q1R[i], q1I[i], q2R[j], q2I[j]);
                sR[at] = multiplyR(qR, qI, psiR[at], psiI[at]);
                sI[at] = multiplyI(qR, qI, psiR[at], psiI[at]);
                ZR += sR[at];
                ZI += sI[at];
            } else {
                sR[at] = q1R[i] * q2R[j] * psiR[at];
                ZR += sR[at];
            }
        }
    // Normalising waits for a second pass because the divisor is the sum over the whole table.
    for (std::size_t at = 0; at < SS; at++) {
        if constexpr (Complex) {
            // Both quotients are taken before either is stored, since each needs the old real and
            // imaginary parts.
            const Real r = divideR(sR[at], sI[at], ZR, ZI), im = divideI(sR[at], sI[at], ZR, ZI);
            sR[at] = r;
            sI[at] = im;
        } else {
            sR[at] /= ZR;
        }
    }
}

// Forms the tables of the edges whose lower end lies in [firstNode, endNode). Disjoint node ranges
// therefore write disjoint slices and may run at the same time, provided each has its own scratch.
template <bool Complex, typename Real>
void pairwiseIn(const BpModelOf<Real>& m, const Real* belR, const Real* belI, const Real* msgR, const Real* msgI,
                Real* PR, Real* PI, Real* scratch, std::int32_t firstNode, std::int32_t endNode) {
    const StarGraph& g = *m.graph;
    const std::size_t SS = std::size_t(m.nStates) * std::size_t(m.nStates);
    for (std::int32_t n = firstNode; n < endNode; n++)
        for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++) {
            if (g.starE[k] < n) continue;  // each edge once, from its lower end
            const std::size_t e = std::size_t(m.edgeMap[k] - 1);
            pairwiseAt<Complex>(m, belR, belI, msgR, msgI, n, k, PR + e * SS, Complex ? PI + e * SS : nullptr, scratch);
        }
}

// What lowerFirst needs, passed through the void context of LowHighSliceOf. It only points at the
// model and the tables, so both must outlive the sum.
template <typename Real>
struct EdgeSlicesOf {
    const BpModelOf<Real>* m;
    const Real* pair;
};

// Edge of position k (owned by the lower end), i over the lower end's states.
template <typename Real>
LowHighSlices lowerFirst(const void* context, std::int32_t k) {
    const EdgeSlicesOf<Real>& c = *static_cast<const EdgeSlicesOf<Real>*>(context);
    const BpModelOf<Real>& m = *c.m;
    const std::size_t S = std::size_t(m.nStates), e = std::size_t(m.edgeMap[k] - 1);
    // The strides restate ownerFirst: against the edge, i steps by S and j by 1; along it, the
    // other way round. ψ and pair share them because pairwiseAt wrote the table in ψ's
    // orientation.
    const bool against = m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)] != 0;
    return {m.psiR + e * m.psiStride, c.pair + e * S * S, against ? S : 1, against ? 1 : S};
}

}  // namespace

// Turns the run-time flag into the compile-time one and covers all nodes on the calling thread,
// with the caller's scratch.
template <typename Real>
void pairwiseTables(const BpModelOf<Real>& m, bool complex, const Real* belR, const Same<Real>* belI, const Real* msgR,
                    const Same<Real>* msgI, Real* pairR, Same<Real>* pairI, Real* scratch) {
    if (complex)
        pairwiseIn<true>(m, belR, belI, msgR, msgI, pairR, pairI, scratch, 0, m.nNodes);
    else
        pairwiseIn<false>(m, belR, belI, msgR, msgI, pairR, pairI, scratch, 0, m.nNodes);
}

namespace {

// Table entries below which the pairwise step stays on the calling thread.
const std::size_t kPairEntriesPerPart = std::size_t(1) << 16;

// One part's work order. The inputs are shared and only read; scratch is the part's own, and its
// nodes are the half-open range [firstNode, endNode).
template <typename Real>
struct PairwisePartOf {
    const BpModelOf<Real>* m;
    bool complex;
    const Real *belR, *belI, *msgR, *msgI;
    Real *pairR, *pairI, *scratch;
    std::int32_t firstNode, endNode;
};

// The context is the whole array of work orders, of which part p takes entry p.
template <typename Real>
void pairwisePart(void* context, std::int32_t p) {
    const PairwisePartOf<Real>& q = static_cast<const PairwisePartOf<Real>*>(context)[p];
    if (q.complex)
        pairwiseIn<true>(*q.m, q.belR, q.belI, q.msgR, q.msgI, q.pairR, q.pairI, q.scratch, q.firstNode, q.endNode);
    else
        pairwiseIn<false>(*q.m, q.belR, q.belI, q.msgR, q.msgI, q.pairR, q.pairI, q.scratch, q.firstNode, q.endNode);
}

}  // namespace

// Chooses the number of parts, gives each a node range and a piece of scratch, then runs
// pairwiseIn over them. Both blocks are released on success and on failure.
template <typename Real>
const char* pairwiseTablesOver(const BpModelOf<Real>& m, bool complex, const Real* belR, const Same<Real>* belI,
                               const Real* msgR, const Same<Real>* msgI, Real* pairR, Same<Real>* pairI,
                               const Allocator& a, std::int32_t threads) {
    const std::int32_t S = m.nStates;
    // Widened before multiplying, as the product can exceed 32 bits.
    const std::size_t entries = std::size_t(m.nUndirected) * std::size_t(S) * std::size_t(S);
    std::int32_t parts = threads < 1 ? 1 : threads;
    // Each part should have at least 65536 entries: 3000 edges of 10 states make 300000 entries,
    // hence at most 4 parts. A smaller table gives 0 here, which is raised to 1 below.
    if (std::size_t(parts) > entries / kPairEntriesPerPart) parts = std::int32_t(entries / kPairEntriesPerPart);
    // More parts than nodes would only add empty ranges; a graph without nodes gives 0, also
    // raised to 1 below.
    if (parts > m.nNodes) parts = m.nNodes;
    if (parts < 1 || !kThreaded) parts = 1;
    PairwisePartOf<Real>* part = allocZeroed<PairwisePartOf<Real>>(a, std::size_t(parts));
    // 4·S entries per part, the four vectors pairwiseAt lays out.
    Real* scratch = allocZeroed<Real>(a, std::size_t(parts) * 4 * std::size_t(S));
    // Either block may be the missing one; release accepts null, so both are handed back without
    // asking which.
    if (!part || !scratch) {
        release(a, scratch);
        release(a, part);
        return kOutOfMemory;
    }
    // One part's end is the next one's start, so no node is missed or taken twice: 10 nodes in 4
    // parts are cut at 0, 2, 5, 7 and 10. The product is formed in 64 bits to keep it from
    // overflowing.
    for (std::int32_t p = 0; p < parts; p++)
        part[p] = PairwisePartOf<Real>{&m, complex, belR, belI, msgR, msgI, pairR, pairI,
                               scratch + std::size_t(p) * 4 * std::size_t(S),
                               std::int32_t(std::int64_t(m.nNodes) * p / parts),
                               std::int32_t(std::int64_t(m.nNodes) * (p + 1) / parts)};
    WorkerPool* pool = startWorkers(parts);
    runParts(pool, parts, pairwisePart<Real>, part);
    // The parts work in scratch and read part, so the workers must be stopped before either block
    // is released.
    stopWorkers(pool);
    release(a, scratch);
    release(a, part);
    return nullptr;
}

// Runs the same pairwiseAt as the full tables, so the edge gets the same values. Here pairR is the
// single S x S table itself, not the base of an array of slices.
template <typename Real>
void pairwiseTableAt(const BpModelOf<Real>& m, bool complex, const Real* belR, const Same<Real>* belI, const Real* msgR,
                     const Same<Real>* msgI, std::int32_t n, std::int32_t k, Real* pairR, Same<Real>* pairI,
                     Real* scratch) {
    if (complex)
        pairwiseAt<true>(m, belR, belI, msgR, msgI, n, k, pairR, pairI, scratch);
    else
        pairwiseAt<false>(m, belR, belI, msgR, msgI, n, k, pairR, pairI, scratch);
}

double betheLogZOf(const BpModel& m, const double* bel, const double* pair) {
    // This test also covers a null rev, and must come first because the sum relies on a simple
    // graph.
    if (!isSimpleGraph(*m.graph, m.rev)) return std::numeric_limits<double>::quiet_NaN();
    const EdgeSlicesOf<double> slices = {&m, pair};
    return betheLogZSimple(*m.graph, m.nStates, m.NodePotR, bel, &lowerFirst<double>, &slices);
}

// Takes the potentials from the arguments rather than from m, whose own are float; m supplies only
// the graph, the edge map and the strides.
template <typename NodePotT, typename PsiT>
double betheLogZOf(const BpModelOf<float>& m, const NodePotT* NodePot, const PsiT* psi, const float* bel,
                   const float* pair) {
    if (!isSimpleGraph(*m.graph, m.rev)) return std::numeric_limits<double>::quiet_NaN();
    // LowHighSlices holds pointers to double only, so the mixed types need a struct of their own
    // with the same four members.
    struct Slices {
        const PsiT* psi;
        const float* pair;
        std::size_t di, dj;
    };
    const std::size_t S = std::size_t(m.nStates);
    return betheLogZOver(*m.graph, m.nStates, NodePot, bel, [&](std::int32_t k) {
        const std::size_t e = std::size_t(m.edgeMap[k] - 1);
        const bool against = m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)] != 0;
        return Slices{psi + e * m.psiStride, pair + e * S * S, against ? S : 1, against ? 1 : S};
    });
}

// The scores in double whatever Real is (one libm logarithm for both roads;
// the 32-bit hosts' C library has no float one of a version they accept).
template <typename Real>
std::int32_t mapLabelOf(const BpModelOf<Real>& m, const Real* msgR, std::int32_t n, const double* labels, double* score) {
    const StarGraph& g = *m.graph;
    const std::int32_t V = m.nNodes, S = m.nStates, E = m.nEdges;
    // A zero potential scores minus infinity, and adding finite logarithms cannot bring that state
    // back.
    for (std::int32_t s = 0; s < S; s++) score[s] = std::log(double(m.NodePotR[at2(n, V, s)]));
    for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++) {
        const std::int32_t nb = g.starE[k];
        // labels doubles as the record of progress: 0 means not yet labelled, anything else is a
        // 1-based state.
        if (labels[nb] != 0) {  // fixed: ψ(·, x_nb) in place of its message
            const std::int32_t x = std::int32_t(labels[nb]) - 1;
            const Real* psi = m.psiR + std::size_t(m.edgeMap[k] - 1) * m.psiStride;
            for (std::int32_t s = 0; s < S; s++) score[s] += std::log(double(psi[ownerFirst(m, k, s, x)]));
        } else {
            const std::int32_t row = messageRow(m, m.rev[k]);  // nb → n
            for (std::int32_t s = 0; s < S; s++) score[s] += std::log(double(msgR[at2(row, E, s)]));
        }
    }
    std::int32_t best = 0;
    // The strict comparison keeps the lowest state on a tie. The second test is true only for NaN,
    // which would otherwise hold its place against every number: scores NaN, −1, −1 move best to
    // state 1, where it stays, and the label is 2.
    for (std::int32_t s = 1; s < S; s++)
        if (score[s] > score[best] || score[best] != score[best]) best = s;
    return best + 1;
}

// The order array is its own queue: entries from head to tail wait for their neighbours to be
// read, those before head are finished. With the single edge 0–2 among three nodes the order is 0,
// 2, 1.
const char* labelOrder(const StarGraph& g, std::int32_t* order, const Allocator& a) {
    // Zero-filled, so no node starts as queued; the extra entry keeps the request above zero for
    // an empty graph.
    std::uint8_t* queued = allocZeroed<std::uint8_t>(a, std::size_t(g.nNodes) + 1);
    if (!queued) return kOutOfMemory;
    std::int32_t head = 0, tail = 0;
    // Roots are tried in ascending order, so a component is entered at its lowest-numbered node.
    for (std::int32_t root = 0; root < g.nNodes; root++) {
        if (queued[root]) continue;
        queued[root] = 1;
        order[tail++] = root;
        while (head < tail) {
            const std::int32_t n = order[head++];
            for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++)
                if (!queued[g.starE[k]]) {
                    // Marked on entering the queue, not on leaving it; otherwise a node reached
                    // from two waiting neighbours would be listed twice and order would overrun.
                    queued[g.starE[k]] = 1;
                    order[tail++] = g.starE[k];
                }
        }
    }
    release(a, queued);
    return nullptr;
}

namespace {

// A single context read by all parts; each derives its own rows from p, so nothing in it is
// written.
template <typename Real>
struct CopyOutOf {
    const BpModelOf<Real>* m;
    std::int32_t planes, parts;
    const ResultTablesOf<Real>* t;
};

// Part p's share of rows: [rows·p/parts, rows·(p+1)/parts).
std::int32_t partStart(std::int32_t rows, std::int32_t p, std::int32_t parts) {
    return std::int32_t(std::int64_t(rows) * p / parts);
}

// Copies part p's share of nodes and of positions, in each plane, from one pointer per row to the
// column-major output.
template <typename Real>
void copyPart(void* context, std::int32_t p) {
    const CopyOutOf<Real>& c = *static_cast<const CopyOutOf<Real>*>(context);
    const BpModelOf<Real>& m = *c.m;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const std::int32_t n0 = partStart(V, p, c.parts), n1 = partStart(V, p + 1, c.parts);
    // The split is over positions, whose output rows may lie scattered; the parts still do not
    // collide, because each position has its own messageRow.
    const std::int32_t k0 = partStart(E, p, c.parts), k1 = partStart(E, p + 1, c.parts);
    for (std::int32_t plane = 0; plane < c.planes; plane++) {
        Real* const* bel = c.t->bel[plane];
        Real* const* msg = c.t->msg[plane];
        Real* belOut = c.t->belOut[plane];
        Real* msgOut = c.t->msgOut[plane];
        for (std::int32_t n = n0; n < n1; n++)
            for (std::int32_t s = 0; s < S; s++) belOut[at2(n, V, s)] = bel[n][s];
        for (std::int32_t k = k0; k < k1; k++) {
            const std::int32_t row = messageRow(m, k);
            for (std::int32_t s = 0; s < S; s++) msgOut[at2(row, E, s)] = msg[k][s];
        }
    }
}

}  // namespace

// Takes no memory from an allocator, hence no refusal to return. The context lives on this stack
// frame, so the workers are stopped before it goes.
template <typename Real>
void copyResultsOut(const BpModelOf<Real>& m, std::int32_t planes, const ResultTablesOf<Real>& t, std::int32_t threads) {
    const std::size_t entries = (std::size_t(m.nNodes) + std::size_t(m.nEdges)) * std::size_t(m.nStates);
    std::int32_t parts = threads < 1 ? 1 : threads;
    // The node count sets no limit here, so a part may have no nodes: 3 nodes in 4 parts are cut
    // at 0, 0, 1, 2 and 3, and part 0 copies only messages.
    if (std::size_t(parts) > entries / kEntriesPerCopyPart) parts = std::int32_t(entries / kEntriesPerCopyPart);
    if (parts < 1 || !kThreaded) parts = 1;
    CopyOutOf<Real> c{&m, planes, parts, &t};
    WorkerPool* pool = startWorkers(parts);
    runParts(pool, parts, copyPart<Real>, &c);
    stopWorkers(pool);
}

// Fixes the order first, then labels strictly one node after another, as each choice reads the
// labels set before it; the loop cannot be split over threads as it stands.
template <typename Real>
const char* mapLabels(const BpModelOf<Real>& m, const Real* msgR, double* labels, const Allocator& a) {
    const std::int32_t V = m.nNodes;
    std::int32_t* order = allocZeroed<std::int32_t>(a, std::size_t(V) + 1);
    double* score = allocZeroed<double>(a, std::size_t(m.nStates));
    const char* why = order && score ? labelOrder(*m.graph, order, a) : kOutOfMemory;
    if (!why) {
        // All labels are cleared before the first is chosen, because a leftover value would be
        // read as a neighbour already fixed.
        for (std::int32_t n = 0; n < V; n++) labels[n] = 0;
        for (std::int32_t i = 0; i < V; i++) labels[order[i]] = mapLabelOf(m, msgR, order[i], labels, score);
    }
    release(a, score);
    release(a, order);
    return why;
}

// The value types the sweeps run in.
#define STARMRF_RESULTS_OF(Real)                                                                                      \
    template void pairwiseTables(const BpModelOf<Real>&, bool, const Real*, const Same<Real>*, const Real*,          \
                                 const Same<Real>*, Real*, Same<Real>*, Real*);                                      \
    template const char* pairwiseTablesOver(const BpModelOf<Real>&, bool, const Real*, const Same<Real>*,            \
                                            const Real*, const Same<Real>*, Real*, Same<Real>*, const Allocator&,    \
                                            std::int32_t);                                                           \
    template void copyResultsOut(const BpModelOf<Real>&, std::int32_t, const ResultTablesOf<Real>&, std::int32_t);  \
    template void pairwiseTableAt(const BpModelOf<Real>&, bool, const Real*, const Same<Real>*, const Real*,         \
                                  const Same<Real>*, std::int32_t, std::int32_t, Real*, Same<Real>*, Real*);         \
    template const char* mapLabels(const BpModelOf<Real>&, const Real*, double*, const Allocator&);                  \
    template std::int32_t mapLabelOf(const BpModelOf<Real>&, const Real*, std::int32_t, const double*, double*);
// The templates are defined in this file, so other files can link only to the types instantiated
// here; a further value type needs its own line.
STARMRF_RESULTS_OF(double)
STARMRF_RESULTS_OF(float)
#undef STARMRF_RESULTS_OF
template double betheLogZOf(const BpModelOf<float>&, const double*, const double*, const float*, const float*);
// The potentials may each be float or double independently, which makes four pairings.
template double betheLogZOf(const BpModelOf<float>&, const double*, const float*, const float*, const float*);
template double betheLogZOf(const BpModelOf<float>&, const float*, const double*, const float*, const float*);
template double betheLogZOf(const BpModelOf<float>&, const float*, const float*, const float*, const float*);
