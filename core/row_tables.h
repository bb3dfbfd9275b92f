// Offsets into column-major arrays and the row tables of the sweeps: what the
// core and the gateways both index with.
#pragma once

#include "allocator.h"
#include "build_config.h"
#include "worker_pool.h"

#include <cstddef>
#include <cstdint>

// Whether change clears the converged flag: change > tol, and in the Windows
// build also when the comparison is unordered (a NaN).
inline bool clearsConverged(double change, double tol) {
    return kWindowsBuild ? !(tol >= change) : change > tol;
}

// Element offsets in the host's size type: i + d1·j and i + d1·(j + d2·k).
inline std::size_t at2(std::int32_t i, std::int32_t d1, std::int32_t j) {
    return std::size_t(i) + std::size_t(d1) * std::size_t(j);
}
inline std::size_t at3(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t d1, std::int32_t d2) {
    return std::size_t(i) + std::size_t(d1) * (std::size_t(j) + std::size_t(d2) * std::size_t(k));
}

// Row table (rows x cols) into a column-major result: out[r + rows·c] = t[r][c].
inline void copyRowsToColumns(double* const* table, std::int32_t rows, std::int32_t cols, double* out) {
    for (std::int32_t r = 0; r < rows; r++)
        for (std::int32_t c = 0; c < cols; c++) out[at2(r, rows, c)] = table[r][c];
}

// Row tables (rows x cols each) into their column-major results, the rows of
// every table split over up to `threads` parts on workers of their own
// (worker_pool.h) where they hold more than kEntriesPerCopyPart entries a part:
// a permutation of the entries, the same bits for every count.
struct RowsIntoColumns {
    double* const* table;
    std::int32_t rows;
    double* out;
};

// Entries a part below which a copy stays on the calling thread: starting
// workers costs more than they save.
const std::size_t kEntriesPerCopyPart = std::size_t(1) << 17;

struct RowsIntoColumnsParts {
    const RowsIntoColumns* copies;
    std::int32_t count, cols, parts;

    static void run(void* context, std::int32_t p) {
        const RowsIntoColumnsParts& c = *static_cast<const RowsIntoColumnsParts*>(context);
        for (std::int32_t i = 0; i < c.count; i++) {
            const RowsIntoColumns& t = c.copies[i];
            const std::int32_t first = std::int32_t(std::int64_t(t.rows) * p / c.parts);
            const std::int32_t end = std::int32_t(std::int64_t(t.rows) * (p + 1) / c.parts);
            for (std::int32_t r = first; r < end; r++)
                for (std::int32_t col = 0; col < c.cols; col++) t.out[at2(r, t.rows, col)] = t.table[r][col];
        }
    }
};

inline void copyRowsToColumnsOver(const RowsIntoColumns* copies, std::int32_t count, std::int32_t cols,
                                  std::int32_t threads) {
    std::size_t entries = 0;
    for (std::int32_t i = 0; i < count; i++) entries += std::size_t(copies[i].rows) * std::size_t(cols > 0 ? cols : 0);
    std::int32_t parts = threads;
    if (std::size_t(parts) > entries / kEntriesPerCopyPart) parts = std::int32_t(entries / kEntriesPerCopyPart);
    if (parts < 1 || !kThreaded) parts = 1;
    RowsIntoColumnsParts c = {copies, count, cols, parts};
    WorkerPool* pool = startWorkers(parts);
    runParts(pool, parts, &RowsIntoColumnsParts::run, &c);
    stopWorkers(pool);
}

// Row table into row table of the same shape: to[r][c] = from[r][c].
template <typename Real>
inline void copyRowTable(Real* const* from, Real** to, std::int32_t rows, std::int32_t cols) {
    for (std::int32_t r = 0; r < rows; r++)
        for (std::int32_t c = 0; c < cols; c++) to[r][c] = from[r][c];
}

// A row table (one pointer per row, rows of cols entries of Real: double, or
// float on the float road) whose rows lie one
// after another in a single block of a (zero-filled when zeroed), so that a
// sweep streams through memory instead of visiting one small block per row.
// The block's address is kept in one extra entry past the last row;
// exchanging two tables exchanges their blocks with them.  Null where memory
// ran out (nothing then held).
template <typename Real = double>
inline Real** allocRows(const Allocator& a, std::int32_t rows, std::int32_t cols, bool zeroed) {
    Real** table = allocRaw<Real*>(a, std::size_t(rows) + 1);
    Real* block = zeroed ? allocZeroed<Real>(a, std::size_t(rows) * std::size_t(cols))
                         : allocRaw<Real>(a, std::size_t(rows) * std::size_t(cols));
    if (!table || !block) {
        release(a, block);
        release(a, table);
        return nullptr;
    }
    for (std::int32_t r = 0; r < rows; r++) table[r] = block + std::size_t(r) * std::size_t(cols);
    table[rows] = block;
    return table;
}
template <typename Real>
inline void freeRows(const Allocator& a, Real** table, std::int32_t rows) {
    if (!table) return;
    release(a, table[rows]);
    release(a, table);
}

// Exchanges two row tables, their rows going with them: how the sweeps make
// the new values the old ones without copying, where every row is rewritten.
template <typename Real>
inline void exchangeRowTables(Real*** a, Real*** b) {
    Real** t = *a;
    *a = *b;
    *b = t;
}
