// Models in the UAI inference format (.uai, optionally gzip-compressed, with
// an optional evidence file) and the .MAR / .MPE solution files.
#pragma once

#include "model.h"

#include <string>

// A pairwise MARKOV or BAYES model: factors of one or two variables (a
// scope's last variable changes fastest in its table; factors of no variable
// change only Z and are skipped).  Unary factors multiply into NodePot,
// factors on one pair of variables (either order) into one psi per pair, in
// the order of the file.  Variables of fewer states than the largest are
// padded with states of potential 0 (m.cards keeps the counts).  evidence:
// "" or an .evid file (a count and (variable, state) pairs; a leading sample
// count of 1 is accepted) clamping those variables.
Model readUaiModel(const std::string& path, const std::string& evidence);

// "MAR" and one line: nvars, then per variable its state count and marginals.
std::string marText(const Model& m, const Results& r);
// "MPE" and one line: nvars, then per variable its state (0-based).
std::string mpeText(const Model& m, const Results& r);
