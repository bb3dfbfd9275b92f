// The sweeps of starmrf_bp on a model read from a file: the star form built
// from the edge list as starmrf_star builds it, a share of the nodes (all of
// them in one process, one part per rank under MPI) swept by the engine of
// the modules, and the results formed as starmrf_bp_mex forms them.
//
// A share holds its own nodes first (in ascending node number), then the
// ghosts: nodes of other shares next to its own, ordered by (owning rank,
// node number).  An own node's run lists all its neighbours as the global
// run does; a ghost's run lists only its own neighbours.  Each sweep forms
// the messages leaving the own nodes, then the messages along the cut
// (ghost -> own) arrive from the ranks that formed them, then the beliefs of
// the own nodes follow.  Every own node's arithmetic is the one-process
// arithmetic on the same numbers, so the results do not depend on the split.
#pragma once

#include "model.h"
#include "star_form.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A view of count elements from first.
template <typename T>
struct Span {
    T* first = nullptr;
    std::size_t count = 0;
    T& operator[](std::size_t i) const { return first[i]; }
    T* data() const { return first; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T* begin() const { return first; }
    T* end() const { return first + count; }
};

// The star form of the model's edge list (core/star_form.h), its lists from
// the system allocator.
struct StarForm {
    StarLists lists{};
    Span<std::int32_t> starV, starE, edgeMap;  // 0-based; edgeMap 2m x 2: undirected edge (1-based), against it (0, 1)
    StarForm() = default;
    StarForm(StarForm&& o) noexcept { *this = std::move(o); }
    StarForm& operator=(StarForm&& o) noexcept;
    StarForm(const StarForm&) = delete;
    StarForm& operator=(const StarForm&) = delete;
    ~StarForm();
};

// Throws InputError for a self-loop or an edge listed twice, std::bad_alloc
// where memory runs out.
StarForm starFormOf(const Model& m, const std::string& source);
// The message for such a fault of the edge list of source.
std::string edgeFaultText(const std::string& source, const EdgeListFault& fault);

struct Part {
    std::int32_t nOwned = 0, nLocal = 0, nPositions = 0, nStates = 0, nUndirected = 0;
    bool complex = false, psiShared = false;
    std::vector<std::int32_t> starV, starE, edgeMap;  // local numbers; edgeMap's edges local
    std::vector<double> NodePotR, NodePotI, psiR, psiI;  // NodePot: nOwned x S
    struct Peer {
        std::int32_t rank;
        std::vector<std::int32_t> send;       // own positions whose messages it needs, in its order
        std::int32_t recvFirst, recvCount;    // the positions of its ghosts' runs, contiguous
    };
    std::vector<Peer> peers;
    // Where the share lies in the whole model: the global number of each
    // local node and of each local undirected edge (0-based), the global
    // position of each local position, and the whole model's counts.
    std::vector<std::int32_t> globalNode, globalEdge, globalPos;
    std::int32_t nNodesAll = 0, nUndirectedAll = 0;
    // When maximizing: each local node's place in the order of the MAP
    // labels (labelOrder of the whole graph).
    std::vector<std::int32_t> labelPlace;
    // What the sweeps read: this part's vectors, or the model's own arrays.
    const std::int32_t *sV = nullptr, *sE = nullptr, *map = nullptr;
    const double *nodeR = nullptr, *nodeI = nullptr, *pR = nullptr, *pI = nullptr;
    void bindOwn();
    // NodePot (nOwned x S) and psi (shared, or one slice per local edge) of
    // the share, then bound.
    void takeValues(std::vector<double> nodeR, std::vector<double> nodeI, std::vector<double> psiR,
                    std::vector<double> psiI);
};

// The peers of a part whose graph, nodes and ghosts are laid out (ownerOf:
// the rank owning local node i, for the ghosts).
void linkPeers(Part* p, const std::function<std::int32_t(std::int32_t)>& ownerOf);

// All nodes, reading the model's arrays in place.
Part wholePart(const Model& m, const StarForm& g);
// The share of rank r for the node owners owner[n]: its graph alone
// (shape holds the model's counts and kinds; its NodePot and psi are not
// read), then with the values of the model's arrays.
Part partShapeOf(const Model& shape, const StarForm& g, const std::vector<std::int32_t>& owner, std::int32_t r);
Part partOf(const Model& m, const StarForm& g, const std::vector<std::int32_t>& owner, std::int32_t r);

struct SweepOutcome {
    std::int32_t sweeps = 0;
    bool converged = false;
    double delta = 0;
    double seconds = 0;  // the sweeps alone, wall clock
};

// The messages along the cut and the convergence test over all parts; the
// default does nothing (one part).
struct Exchange {
    virtual ~Exchange() = default;
    virtual void post(const Part&, double* /*newMsgR*/, double* /*newMsgI*/) {}
    virtual void complete(const Part&, const double* /*newMsgR*/, const double* /*newMsgI*/) {}
    virtual void reduce(bool* /*done*/, double* /*largest*/) {}
    virtual bool prints() const { return true; }
};

// Final tables, rows of nStates: beliefs of the part's nodes (own first) and
// messages of its positions (own runs first); zero after no sweep.
struct PartTables {
    std::vector<double> belR, belI, msgR, msgI;
};

// Throws std::bad_alloc where memory runs out.
SweepOutcome sweepPart(const Part& p, const RunOptions& o, Exchange& x, PartTables* out);

// What a share gives of the results, each piece under its place in the
// whole (its key), the keys of each list ascending:
//   beliefs   rows of the own nodes (keys globalNode);
//   messages  own positions k (msgPos) under their rows of the 2m x S layout;
//   pairwise  the edges whose lower-numbered end is an own node (pairNode)
//             entered through its position pairPos, under their global
//             numbers, each table formed from that end as one process forms
//             it (sharePairwise, when it is sent);
//   terms     of the Bethe log Z: S per own node (nodeTerms), then S² per
//             edge above (edgeTerms, in the order they are added) under the
//             global position through which the edge enters the sum
//             (termKey; termNode, termPos the local ones).
// finite: beliefs, messages and pairwise tables of the share all finite.
struct ShareGraph;
struct ShareResults {
    std::int32_t nLocal = 0, nPositions = 0, nStates = 0;
    std::vector<double> belR, belI;    // nLocal x S, column-major
    std::vector<double> msgR, msgI;    // nPositions x S, column-major, rows messageRow of the share
    std::vector<std::int32_t> msgKey, msgPos, pairKey, pairNode, pairPos, termKey, termNode, termPos;
    std::shared_ptr<const ShareGraph> graph;  // the share's graph and model
    bool complex = false;
    mutable std::vector<double> scratch;      // for one edge's table
    bool logZ = false;  // the terms are formed (real sum-product)
    bool beliefsFinite = true, finite = true;
};

// t: the part's final tables with the beliefs of its ghosts (rows nOwned
// ... nLocal - 1) from their owners; taken (left empty).  Throws
// std::bad_alloc.
ShareResults shareResults(const Part& p, const RunOptions& o, PartTables* t);
// The places in the order of the MAP labels of every node of the model.
// Throws std::bad_alloc.
std::vector<std::int32_t> labelPlaces(const StarForm& g, std::int32_t nNodes);

// The MAP labels of the share's own nodes (1-based, as mapLabels gives
// them), each formed once the labels of its neighbours before it in the
// order are known.  step(labels): labels (nLocal entries, 0 where not yet
// known, the ghosts' as their owners formed them) the own nodes it can and
// returns how many are still to be labelled.  Throws std::bad_alloc.
class ShareLabels {
public:
    ShareLabels(const Part& p, const ShareResults& r);
    ~ShareLabels();
    ShareLabels(const ShareLabels&) = delete;
    ShareLabels& operator=(const ShareLabels&) = delete;
    std::int32_t step(double* labels);

private:
    struct State;
    State* s_;
};

// Row i of the belief table, message row of own position k, the terms of own
// node i and of entered edge i, into to (S, S, S and S² numbers; real).
void shareBelief(const ShareResults& r, std::int32_t i, bool imag, double* to);
void shareMessage(const Part& p, const ShareResults& r, std::int32_t k, bool imag, double* to);
void nodeTerms(const Part& p, const ShareResults& r, std::int32_t i, double* to);
void edgeTerms(const Part& p, const ShareResults& r, std::int32_t i, double* to);
// The pairwise table (S x S; pairI null when real) of the edge entered
// through position k of own node n, formed from n's end.
void sharePairwise(const ShareResults& r, std::int32_t n, std::int32_t k, double* pairR, double* pairI);

// The results of starmrf_bp from the final tables of all nodes and
// positions (global numbers, rows of nStates).
Results finishResults(const Model& m, const StarForm& g, const RunOptions& o, const SweepOutcome& s,
                      const PartTables& t);
