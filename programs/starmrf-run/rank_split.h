// The split of a -v7.3 model built by the ranks together, no rank holding
// the whole graph: each rank reads a block of rows of edges, the nodes are
// split into ranges of consecutive numbers of about equal work (degree + 1
// per node), and every edge end goes to the rank owning its node, which
// builds its share from them (own runs ascending as in the star form, ghosts
// by owning rank and number, the ghosts' runs holding the edges into its own
// nodes).  A split by ranges keeps a small cut only where the numbering
// follows the graph (the rows of a grid); byGraph redraws it with PT-Scotch
// on the distributed graph of the ranges (METIS needs the whole graph in one
// process) and moves every node and its ends to the rank of its part.
#pragma once

#include "sweeps.h"

#include <string>

// The share of this rank of the model of that shape (NodePot and psi
// unread) in the file path, split by ranges or (byGraph) by PT-Scotch;
// *cut = the fraction of directed edges between ranks.  False when the edge list has a fault, after the rank that read it
// has printed the message (every rank returns false).
bool splitShares(const std::string& path, const Model& shape, int rank, int size, bool byGraph, Part* part,
                 double* cut);
