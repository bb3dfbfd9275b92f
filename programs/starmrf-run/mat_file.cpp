#include "mat_file.h"

#include <matio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// matio's own complaints go nowhere: every failure is reported once, by us.
void quietLog(int, char*) {}

struct MatCloser {
    void operator()(mat_t* m) const { Mat_Close(m); }
};
struct VarFreer {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using MatFile = std::unique_ptr<mat_t, MatCloser>;
using MatVar = std::unique_ptr<matvar_t, VarFreer>;

std::string shapeOf(const matvar_t* v) {
    std::string s;
    for (int i = 0; i < v->rank; i++) s += (i ? " x " : "") + std::to_string(v->dims[i]);
    return s;
}

std::size_t countOf(const matvar_t* v) {
    std::size_t n = 1;
    for (int i = 0; i < v->rank; i++) n *= v->dims[i];
    return n;
}

const char* className(matio_classes c) {
    switch (c) {
        case MAT_C_CELL: return "a cell array";
        case MAT_C_STRUCT: return "a struct";
        case MAT_C_CHAR: return "text";
        case MAT_C_SPARSE: return "sparse";
        case MAT_C_FUNCTION: return "a function handle";
        case MAT_C_OBJECT: return "an object";
        default: return "not numeric";
    }
}

template <typename T>
void convert(const void* from, std::size_t n, std::vector<double>* to) {
    const T* p = static_cast<const T*>(from);
    to->resize(n);
    for (std::size_t i = 0; i < n; i++) (*to)[i] = double(p[i]);
}

// The real (and imaginary) parts of a full numeric variable as doubles.
bool numbers(const matvar_t* v, std::vector<double>* re, std::vector<double>* im) {
    const std::size_t n = countOf(v);
    const void* parts[2] = {v->data, nullptr};
    if (v->isComplex) {
        const mat_complex_split_t* z = static_cast<const mat_complex_split_t*>(v->data);
        parts[0] = z->Re;
        parts[1] = z->Im;
    }
    for (int p = 0; p < (v->isComplex ? 2 : 1); p++) {
        std::vector<double>* to = p ? im : re;
        if (n > 0 && !parts[p]) return false;
        switch (v->class_type) {
            case MAT_C_DOUBLE: convert<double>(parts[p], n, to); break;
            case MAT_C_SINGLE: convert<float>(parts[p], n, to); break;
            case MAT_C_INT8: convert<std::int8_t>(parts[p], n, to); break;
            case MAT_C_UINT8: convert<std::uint8_t>(parts[p], n, to); break;
            case MAT_C_INT16: convert<std::int16_t>(parts[p], n, to); break;
            case MAT_C_UINT16: convert<std::uint16_t>(parts[p], n, to); break;
            case MAT_C_INT32: convert<std::int32_t>(parts[p], n, to); break;
            case MAT_C_UINT32: convert<std::uint32_t>(parts[p], n, to); break;
            case MAT_C_INT64: convert<std::int64_t>(parts[p], n, to); break;
            case MAT_C_UINT64: convert<std::uint64_t>(parts[p], n, to); break;
            default: return false;
        }
    }
    if (!v->isComplex) im->clear();
    return true;
}

const std::size_t kCountLimit = 2147483647u;

struct Reader {
    std::string path;
    mat_t* mat;

    [[noreturn]] void refuse(const std::string& what) const { throw InputError(path + ": " + what); }

    // A full numeric variable of at most maxRank dimensions, its data read.
    MatVar variable(const char* name, int maxRank, const char* needs) const {
        MatVar info(Mat_VarReadInfo(mat, name));
        if (!info) refuse(std::string("no variable ") + name + " (it must hold " + needs + ")");
        if (info->class_type == MAT_C_SPARSE || info->class_type == MAT_C_CELL ||
            info->class_type == MAT_C_STRUCT || info->class_type == MAT_C_CHAR ||
            info->class_type == MAT_C_EMPTY || info->class_type == MAT_C_FUNCTION ||
            info->class_type == MAT_C_OBJECT || info->isLogical)
            refuse(std::string(name) + " is " + (info->isLogical ? "logical" : className(info->class_type)) +
                   "; it must be a full numeric array: " + needs + (info->class_type == MAT_C_SPARSE ? " (save full(" + std::string(name) + "))" : ""));
        int rank = info->rank;
        while (rank > 2 && info->dims[rank - 1] == 1) rank--;
        if (rank > maxRank) refuse(std::string(name) + " is " + shapeOf(info.get()) + "; it must be " + needs);
        for (int i = 0; i < info->rank; i++)
            if (info->dims[i] > kCountLimit) refuse(std::string(name) + " is " + shapeOf(info.get()) + ": dimensions must be below 2^31");
        MatVar v(Mat_VarRead(mat, name));
        if (!v || (countOf(v.get()) > 0 && !v->data))
            refuse(std::string("the data of ") + name + " (" + shapeOf(info.get()) +
                   ") cannot be read: the file is truncated or damaged");
        return v;
    }
};

std::size_t dim(const matvar_t* v, int i) { return i < v->rank ? v->dims[i] : 1; }

}  // namespace

Model readMatModel(const std::string& path, bool* v73) {
    Mat_LogInitFunc("starmrf-run", &quietLog);
    if (FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        throw InputError(path + ": cannot open the file (" + std::strerror(errno) + ")");
    MatFile file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!file) throw InputError(path + ": not a .mat file that can be read (MATLAB/Octave -v7 or -v7.3), or truncated");
    *v73 = Mat_GetVersion(file.get()) == MAT_FT_MAT73;
    const Reader in{path, file.get()};
    Model m;

    MatVar node = in.variable("NodePot", 2, "an nNodes x nStates matrix");
    if (!numbers(node.get(), &m.NodePotR, &m.NodePotI)) in.refuse("NodePot cannot be read as numbers");
    m.nNodes = std::int32_t(dim(node.get(), 0));
    m.nStates = std::int32_t(dim(node.get(), 1));
    if (m.nStates < 1) in.refuse("NodePot is " + shapeOf(node.get()) + "; it needs at least one column (one state)");
    if (std::size_t(m.nNodes) + 1 > kCountLimit) in.refuse("NodePot must have fewer than 2^31 - 1 rows");
    node.reset();

    MatVar edges = in.variable("edges", 2, "an m x 2 list of node numbers (or [] for no edges)");
    std::vector<double> e, eI;
    if (!numbers(edges.get(), &e, &eI)) in.refuse("edges cannot be read as numbers");
    if (!eI.empty()) in.refuse("edges must be real node numbers, not complex");
    std::size_t mEdges = 0;
    if (!e.empty()) {
        if (dim(edges.get(), 1) != 2)
            in.refuse("edges is " + shapeOf(edges.get()) + "; it must be m x 2, one row [u v] per undirected edge");
        mEdges = dim(edges.get(), 0);
    }
    if (2 * mEdges > kCountLimit) in.refuse("edges has too many rows: 2m must be below 2^31");
    edges.reset();
    m.edges.resize(2 * mEdges);
    for (std::size_t i = 0; i < 2 * mEdges; i++) {
        const double x = e[i];
        if (!(x >= 1 && x <= m.nNodes && x == std::floor(x)))
            in.refuse("edges(" + std::to_string(i % mEdges + 1) + ", " + std::to_string(i / mEdges + 1) +
                      ") must be a node number, a whole number in 1.." + std::to_string(m.nNodes) + " (rows of NodePot)");
        m.edges[i] = std::int32_t(x) - 1;
    }

    const std::string S = std::to_string(m.nStates), M = std::to_string(mEdges);
    const std::string psiShape = S + " x " + S + " (shared) or " + S + " x " + S + " x " + M +
                                 " (one per edge): nStates = columns of NodePot, m = rows of edges";
    MatVar psi = in.variable("psi", 3, psiShape.c_str());
    if (dim(psi.get(), 0) != std::size_t(m.nStates) || dim(psi.get(), 1) != std::size_t(m.nStates) ||
        (dim(psi.get(), 2) != 1 && dim(psi.get(), 2) != mEdges))
        in.refuse("psi is " + shapeOf(psi.get()) + "; it must be " + psiShape);
    if (!numbers(psi.get(), &m.psiR, &m.psiI)) in.refuse("psi cannot be read as numbers");
    m.psiShared = dim(psi.get(), 2) == 1;
    m.complex = !m.NodePotI.empty() || !m.psiI.empty();
    if (m.complex) {
        if (m.NodePotI.empty()) m.NodePotI.assign(m.NodePotR.size(), 0.0);
        if (m.psiI.empty()) m.psiI.assign(m.psiR.size(), 0.0);
    }
    return m;
}

namespace {

struct Writer {
    mat_t* mat;
    matio_compression compression;
    bool ok = true;

    void put(const char* name, int rank, std::size_t d0, std::size_t d1, std::size_t d2, const double* re,
             const double* im) {
        if (!ok) return;
        size_t dims[3] = {d0, d1, d2};
        mat_complex_split_t z = {const_cast<double*>(re), const_cast<double*>(im)};
        matvar_t* v = im ? Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rank, dims, &z,
                                         MAT_F_DONT_COPY_DATA | MAT_F_COMPLEX)
                         : Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rank, dims, const_cast<double*>(re),
                                         MAT_F_DONT_COPY_DATA);
        ok = v && Mat_VarWrite(mat, v, compression) == 0;
        if (v) Mat_VarFree(v);
    }
    void scalar(const char* name, double x) { put(name, 2, 1, 1, 0, &x, nullptr); }
    void flag(const char* name, bool b) {
        if (!ok) return;
        size_t dims[2] = {1, 1};
        std::uint8_t x = b;
        matvar_t* v = Mat_VarCreate(name, MAT_C_UINT8, MAT_T_UINT8, 2, dims, &x, MAT_F_DONT_COPY_DATA | MAT_F_LOGICAL);
        ok = v && Mat_VarWrite(mat, v, compression) == 0;
        if (v) Mat_VarFree(v);
    }
};

}  // namespace

bool writeMatResults(const std::string& path, const Results& r, const RunOptions& o, bool v73, std::string* why) {
    Mat_LogInitFunc("starmrf-run", &quietLog);
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    if (!mat) {
        *why = "cannot create " + path;
        return false;
    }
    Writer w{mat, v73 ? MAT_COMPRESSION_NONE : MAT_COMPRESSION_ZLIB};
    const double* none = nullptr;
    const std::size_t V = std::size_t(r.nNodes), S = std::size_t(r.nStates), m = std::size_t(r.nUndirected);
    w.put("beliefs", 2, V, S, 0, r.beliefsR.data(), r.complex ? r.beliefsI.data() : none);
    if (o.pairwise) w.put("pairwise", 3, S, S, m, r.pairwiseR.data(), r.complex ? r.pairwiseI.data() : none);
    w.put("messages", 2, 2 * m, S, 0, r.messagesR.data(), r.complex ? r.messagesI.data() : none);
    w.flag("converged", r.converged);
    w.scalar("sweeps", r.sweeps);
    w.scalar("delta", r.delta);
    w.flag("finite", r.finite);
    w.scalar("logZ", r.logZ);
    if (o.maximize) w.put("labels", 2, V, 1, 0, r.labels.data(), none);
    Mat_Close(mat);
    if (!w.ok) *why = "writing " + path + " failed (disk full, or a variable too large for -v7: try --v73)";
    return w.ok;
}
