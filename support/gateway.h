// Gateway plumbing shared by the inference modules: the error exit, the checks
// that keep a call inside its arrays, reading sizes and scalars, creating and
// handing over results, the status line and the convergence comparison.
#pragma once

#include "allocator.h"
#include "build_config.h"
#include "host_api.h"
#include "row_tables.h"

#include <cstddef>
#include <cstdint>

// Ends the call through the host's error exit.
[[noreturn]] void fail(const char* message);

// Character data, or sparse by either of the host's answers.  The first
// question a gateway asks about a potential: a complex one has its data taken
// first (see gateway.cpp: Octave would otherwise leak on every call).
bool isTextOrSparse(const mxArray* a);

struct ModelSizes {
    std::int32_t nNodes;   // rows of NodePot
    std::int32_t nStates;  // columns of NodePot
    std::int32_t nEdges;   // third dimension of EdgePot
};

// After the fixed validation: both potentials of class double, every dimension
// within the 32-bit counts, and EdgePot nStates x nStates x nEdges.
ModelSizes readModelSizes(const mxArray* EdgePot, const mxArray* NodePot);

// The first element of the real data of a full, non-empty double array (of a
// complex one, its real part): as a double, or truncated toward zero to a
// 32-bit integer (NaN, infinite or out-of-range values refused).  name is used
// in the refusal.
double readRealScalar(const mxArray* a, const char* name);
std::int32_t readIntScalar(const mxArray* a, const char* name);

// A zero-filled double result of two or three dimensions.
mxArray* createResult(std::int32_t d1, std::int32_t d2, bool complex);
mxArray* createResult3(std::int32_t d1, std::int32_t d2, std::int32_t d3, bool complex);

// Stores the first results in the max(nlhs, 1) slots the host supplies and
// destroys those nobody asked for.
void handOver(int nlhs, mxArray* plhs[], mxArray* const results[], int count);

// "Converged in %d iterations\n" or "Stopped after maxIter = %d iterations\n".
// The Windows build puts prefix in front and prints the converged line only
// while DEBUG is non-zero.
void printStatus(const char* prefix, bool converged, std::int32_t sweeps);

// The host's allocator for the core: its blocks are reclaimed by the host
// should the call end through the error exit.
const Allocator& hostAllocator();

// Zero-filled working memory from the host allocator.
inline double* allocRow(std::int32_t n) {
    return static_cast<double*>(mxCalloc(static_cast<std::size_t>(n), sizeof(double)));
}
inline double** allocRowTable(std::int32_t n) {
    return static_cast<double**>(mxCalloc(static_cast<std::size_t>(n), sizeof(double*)));
}

// A zero-filled row table (row_tables.h) from the host allocator.
double** allocRows(std::int32_t rows, std::int32_t cols);
// The same, not zero-filled: for a table written in full before it is read.
double** allocFullRows(std::int32_t rows, std::int32_t cols);
void freeRows(double** table, std::int32_t rows);

