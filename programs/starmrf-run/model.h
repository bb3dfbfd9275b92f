// The model and results of one starmrf-run: what the readers fill and the
// writers take, in the layout of the front door starmrf_bp (column-major,
// node and edge numbers 1-based in files, 0-based here).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A file that cannot be served: the message names the file, the field and
// the shape it needs.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Model {
    std::int32_t nNodes = 0, nStates = 0;
    bool complex = false;
    std::vector<double> NodePotR, NodePotI;  // nNodes x nStates
    bool psiShared = false;                  // one S x S matrix for every edge
    std::vector<double> psiR, psiI;          // S x S (shared) or S x S x m, psi(i, j, e) over (edges(e,0), edges(e,1))
    std::vector<std::int32_t> edges;         // m x 2 column-major, 0-based node numbers
    std::vector<std::int32_t> cards;         // UAI input: each variable's own state count (<= nStates)
    std::int32_t shapeEdges = 0;             // rows of edges in the file (edges may be left unread)
    std::int32_t nUndirected() const { return std::int32_t(edges.size() / 2); }
};

struct RunOptions {
    std::int32_t MaxIter = 100;
    double OptTol = 1e-6;
    double Damping = 0;
    bool maximize = false;
    bool pairwise = false;
    std::int32_t threads = 0;  // 0: the STARMRF_THREADS setting, else every core
    std::int32_t verbose = 0;
};

struct Results {
    std::int32_t nNodes = 0, nStates = 0, nUndirected = 0;
    bool complex = false;
    std::vector<double> beliefsR, beliefsI;    // nNodes x S
    std::vector<double> messagesR, messagesI;  // 2m x S: row e along edge e, row m + e against it
    std::vector<double> pairwiseR, pairwiseI;  // S x S x m in the orientation of psi
    std::vector<double> labels;                // nNodes, 1-based, when maximizing
    bool converged = false, finite = false;
    std::int32_t sweeps = 0;
    double delta = 0, logZ = 0;
};
