// The split of the nodes over ranks: METIS k-way on the graph, each node
// weighted by its work in a sweep (degree + 1).
#pragma once

#include "sweeps.h"

#include <cstdint>
#include <vector>

// owner[n] in 0 ... parts - 1; *cut = the fraction of directed edges whose
// ends lie in different parts.
std::vector<std::int32_t> partitionNodes(const StarForm& g, std::int32_t nNodes, std::int32_t parts, double* cut);
