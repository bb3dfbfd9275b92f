// Models and results in .mat files as MATLAB and Octave save them (-v7 and
// -v7.3), read and written through matio.
#pragma once

#include "model.h"

#include <string>

// NodePot (nNodes x nStates), psi (S x S shared or S x S x m) and edges
// (m x 2 node numbers, or empty) as starmrf_bp takes them; numeric classes
// other than double are converted.  Throws InputError naming the file, the
// variable and the shape it needs.  *v73 tells whether the file is -v7.3.
Model readMatModel(const std::string& path, bool* v73);

// The fields of starmrf_bp's result as variables (R = load(path) gives the
// struct): beliefs, messages, converged, sweeps, delta, finite, logZ, labels
// when maximizing, pairwise when asked for.  Written to path as given (the
// caller renames it into place); false with *why set when matio fails.
bool writeMatResults(const std::string& path, const Results& r, const RunOptions& o, bool v73, std::string* why);
