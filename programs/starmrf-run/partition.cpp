/*
 * Assigns each node a part, by METIS where it can run and otherwise by cutting the node numbers
 * into consecutive ranges of similar weight. Either way the same owner array is then compared
 * across every stored edge to give the cut fraction. One part or no nodes returns early with all
 * zeros and a cut of 0.
 */
#include "partition.h"

#include <metis.h>

#include <type_traits>

static_assert(std::is_same<idx_t, std::int32_t>::value, "METIS built with 32-bit indices expected");

std::vector<std::int32_t> partitionNodes(const StarForm& g, std::int32_t nNodes, std::int32_t parts, double* cut) {
    std::vector<std::int32_t> owner(std::size_t(nNodes), 0);
    *cut = 0;
    if (parts <= 1 || nNodes == 0) return owner;
    std::vector<idx_t> weight(static_cast<std::size_t>(nNodes));
    for (std::int32_t n = 0; n < nNodes; n++) weight[n] = g.starV[std::size_t(n) + 1] - g.starV[n] + 1;
    idx_t nv = nNodes, ncon = 1, np = parts, objval = 0;
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_SEED] = 1;  // the same split on every run
    // METIS_ERROR here only selects the fallback below, which also overwrites owner entirely if
    // METIS itself fails.
    const int status = nNodes >= parts && !g.starE.empty()
                           ? METIS_PartGraphKway(&nv, &ncon, const_cast<idx_t*>(g.starV.data()),
                                                 const_cast<idx_t*>(g.starE.data()), weight.data(), nullptr, nullptr,
                                                 &np, nullptr, nullptr, options, &objval, owner.data())
                           : METIS_ERROR;
    if (status != METIS_OK) {
        // No graph to cut (or fewer nodes than parts): ranges of equal work.
        std::int64_t total = 0, done = 0;
        for (idx_t w : weight) total += w;
        for (std::int32_t n = 0; n < nNodes; n++) {
            // Every weight is at least 1, so done stays below total and the result below parts:
            // three nodes of weight 1 in 2 parts get 0, 0, 1.
            owner[n] = std::int32_t(done * parts / (total ? total : 1));
            done += weight[n];
        }
    }
    std::size_t crossing = 0;
    for (std::int32_t n = 0; n < nNodes; n++)
        for (std::int32_t k = g.starV[n]; k < g.starV[std::size_t(n) + 1]; k++) crossing += owner[g.starE[k]] != owner[n];
    *cut = g.starE.empty() ? 0 : double(crossing) / double(g.starE.size());
    return owner;
}
