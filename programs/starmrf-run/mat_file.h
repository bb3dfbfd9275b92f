// Models and results in .mat files as MATLAB and Octave save them (-v7 and
// -v7.3), read and written through matio.
#pragma once

#include "model.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

struct _mat_t;

// NodePot (nNodes x nStates), psi (S x S shared or S x S x m) and edges
// (m x 2 node numbers, or empty) as starmrf_bp takes them; numeric classes
// other than double are converted.  Throws InputError naming the file, the
// variable and the shape it needs.  *v73 tells whether the file is -v7.3.
Model readMatModel(const std::string& path, bool* v73);

// Whether the .mat file is -v7.3 (HDF5); throws InputError where it cannot
// be opened.
bool matFileIsV73(const std::string& path);

// The shapes of the model (and its edges when withEdges) as readMatModel
// checks and reads them, NodePot and psi left in the file (empty here).  For
// -v7.3 files, whose variables can be read in parts.
Model readMatShape(const std::string& path, bool* v73, bool withEdges);

// Rows [first, first + count) of edges of a -v7.3 model of that shape,
// checked as readMatModel checks them: count x 2, column-major, 0-based.
std::vector<std::int32_t> readMatEdges(const std::string& path, const Model& shape, std::size_t first,
                                       std::size_t count);

// What a share of the nodes reads of a -v7.3 model of that shape: the rows
// of NodePot of the nodes given (ascending), as a nodes.size() x nStates
// matrix, and psi: the shared matrix, or the slices of the edges given (any
// order, 0-based), one after another in that order.  Read by slabs of at
// most 2^16 numbers.  Throws InputError.
struct MatRows {
    std::vector<double> NodePotR, NodePotI, psiR, psiI;
};
void readMatRows(const std::string& path, const Model& shape, const std::vector<std::int32_t>& nodes,
                 const std::vector<std::int32_t>& edges, MatRows* out);

// A .mat file being written: whole variables, or variables written in
// pieces (each piece appended along one dimension, -v7.3 only).  The first
// failure is kept and reported by close.
class MatWriter {
public:
    MatWriter(const std::string& path, bool v73);
    ~MatWriter();
    MatWriter(const MatWriter&) = delete;
    MatWriter& operator=(const MatWriter&) = delete;
    // A real (im null) or complex double array of dims (2 or 3 of them).
    void put(const char* name, std::initializer_list<std::size_t> dims, const double* re, const double* im) {
        write(name, int(dims.size()), dims.begin(), re, im, 0);
    }
    // The same appended to the variable along dimension along (1-based).
    void append(const char* name, std::initializer_list<std::size_t> dims, const double* re, const double* im,
                int along) {
        write(name, int(dims.size()), dims.begin(), re, im, along);
    }
    void scalar(const char* name, double x) { put(name, {1, 1}, &x, nullptr); }
    void flag(const char* name, bool b);
    bool close(std::string* why);

private:
    void write(const char* name, int rank, const std::size_t* dims, const double* re, const double* im,
               int appendAlong);
    _mat_t* mat_ = nullptr;
    std::string path_, why_;
    bool v73_, ok_ = true;
};

// converged, sweeps, delta, finite, logZ: the scalars of the result.
void writeMatScalars(MatWriter* w, const Results& r);

// The fields of starmrf_bp's result as variables (R = load(path) gives the
// struct): beliefs, messages, converged, sweeps, delta, finite, logZ, labels
// when maximizing, pairwise when asked for.  Written to path as given (the
// caller renames it into place); false with *why set when matio fails.
bool writeMatResults(const std::string& path, const Results& r, const RunOptions& o, bool v73, std::string* why);
