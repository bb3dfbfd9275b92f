// Gateway plumbing shared by the inference modules: the error exit, the checks
// that keep a call inside its arrays, reading sizes and scalars, creating and
// handing over results, the status line and the convergence comparison.
#pragma once

#include "build_config.h"
#include "host_api.h"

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

// Whether change clears the converged flag: change > tol, and in the Windows
// build also when the comparison is unordered (a NaN).
inline bool clearsConverged(double change, double tol) {
    return kWindowsBuild ? !(tol >= change) : change > tol;
}

// Zero-filled working memory from the host allocator.
inline double* allocRow(std::int32_t n) {
    return static_cast<double*>(mxCalloc(static_cast<std::size_t>(n), sizeof(double)));
}
inline double** allocRowTable(std::int32_t n) {
    return static_cast<double**>(mxCalloc(static_cast<std::size_t>(n), sizeof(double*)));
}

// A row table (one pointer per row, rows of cols doubles) whose rows lie one
// after another in a single zero-filled block, so that a sweep streams through
// memory instead of visiting one small heap block per row.  The block's
// address is kept in one extra entry past the last row; exchanging two tables
// exchanges their blocks with them.
double** allocRows(std::int32_t rows, std::int32_t cols);
void freeRows(double** table, std::int32_t rows);

// Element offsets in the host's size type: i + d1·j and i + d1·(j + d2·k).
inline std::size_t at2(std::int32_t i, std::int32_t d1, std::int32_t j) {
    return std::size_t(i) + std::size_t(d1) * std::size_t(j);
}
inline std::size_t at3(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t d1, std::int32_t d2) {
    return std::size_t(i) + std::size_t(d1) * (std::size_t(j) + std::size_t(d2) * std::size_t(k));
}

// Row table (rows x cols) into a column-major result: out[r + rows·c] = t[r][c].
void copyRowsToColumns(double* const* table, std::int32_t rows, std::int32_t cols, double* out);

// Row table into row table of the same shape: to[r][c] = from[r][c].
void copyRowTable(double* const* from, double** to, std::int32_t rows, std::int32_t cols);

// Exchanges two row tables, their rows going with them: how the sweeps make
// the new values the old ones without copying, where every row is rewritten.
inline void exchangeRowTables(double*** a, double*** b) {
    double** t = *a;
    *a = *b;
    *b = t;
}
