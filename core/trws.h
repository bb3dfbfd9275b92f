// MAP labelling of a pairwise model by sequential tree-reweighted message
// passing, with a lower bound on the minimum energy that holds however the
// run ends; and the iterated conditional modes as a refinement of labels.
//
//   E(x) = Σ_n θ_n(x_n) + Σ_e θ_e(x_a, x_b),   (a, b) = edges(e, :)
//
// Costs are doubles; +Inf marks a forbidden state or pair.  The model is read
// where it lies (nothing is copied but the unaries, once, into rows); every
// working array is allocated before the first iteration.  Nothing here calls
// a host: results come back in MapResult, a refusal as its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace starmrf {

enum class PairwiseKind { General, Potts, TruncLinear, TruncQuad };

// θ_e(i, j):
//   General      table[e·tableStride + i + S·j] (tableStride 0: one shared table)
//   Potts        offset + w_e·[i ≠ j]
//   TruncLinear  offset + w_e·min(|i − j|, trunc)
//   TruncQuad    offset + w_e·min((i − j)², trunc)
// with w_e = weight[e·weightStride] ≥ 0 and trunc > 0 (+Inf: untruncated).
struct PairwiseForm {
    PairwiseKind kind = PairwiseKind::General;
    const double* table = nullptr;
    std::size_t tableStride = 0;
    const double* weight = nullptr;
    std::size_t weightStride = 0;
    double trunc = 0;
    double offset = 0;
};

struct MapModel {
    std::int32_t nNodes = 0, nStates = 0, nEdges = 0;
    const double* unary = nullptr;       // nNodes x nStates, column-major: θ_n(s) = unary[n + nNodes·s]
    const std::int32_t* edges = nullptr;  // nEdges x 2, column-major, node numbers from edgeBase
    std::int32_t edgeBase = 1;
    PairwiseForm pair;
};

enum class MapMethod { Trws, Icm };

// Called on the calling thread after every reportEvery-th iteration.
using MapProgress = void (*)(void* context, std::int32_t iteration, double energy, double bound, double seconds);

struct MapOptions {
    MapMethod method = MapMethod::Trws;
    std::int32_t maxIter = 500;
    double gapTol = 1e-6;     // converged when energy − bound ≤ gapTol·|energy|
    double boundTol = 1e-9;   // ... or the bound rose by ≤ boundTol·max(1, |bound|) over 10 iterations
                              //     while the labels stayed the same
    std::int32_t threads = 1;
    const double* startLabels = nullptr;    // nNodes, 1-based (as the host holds them), or null
    const double* startMessages = nullptr;  // 2m x nStates column-major as MapResult::messages, or null
    double* messagesOut = nullptr;  // where the final messages go (2m x nStates, column-major); null: into
                                    // MapResult::messages
    MapProgress progress = nullptr;
    void* progressContext = nullptr;
    std::int32_t reportEvery = 0;
};

struct MapResult {
    std::string refusal;  // non-empty: the input cannot be served, nothing else is set
    std::vector<std::int32_t> labels;  // 0-based
    double energy = 0, bound = 0, gap = 0, seconds = 0;
    std::int32_t iterations = 0;
    bool converged = false;
    std::vector<double> historyEnergy, historyBound;  // after every iteration: the best so far
    std::vector<double> passBounds;  // TRW-S: the bound of each pass itself (forward, backward, ...)
    std::vector<double> messages;  // 2m x nStates column-major: row e along edge e, row m + e against it
    std::int32_t threads = 1;      // threads the passes ran on
};

// Reads a shared S x S cost table as one of the fast forms where it is one
// (to within a few units in the last place of its largest entry); otherwise
// kind General.  The form refers to weightOut, which must outlive it.
PairwiseForm recognisePairwise(const double* table, std::int32_t S, double* weightOut);

// The name of a form: "general", "potts", "trunclinear", "truncquad".
const char* pairwiseName(PairwiseKind kind);

MapResult solveMap(const MapModel& model, const MapOptions& options);

// E(labels) for 0-based labels; +Inf when a forbidden state or pair is used.
double energyOf(const MapModel& model, const std::int32_t* labels);

}  // namespace starmrf
