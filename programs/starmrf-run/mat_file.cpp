/*
 * Reads a model from a MATLAB .mat file through matio, whole or in shares, and writes results to
 * such a file. The readers go through openModel and a Reader, which checks a variable's header
 * before its data is touched; numbers become doubles and edges 0-based int32. For a share, the
 * Model from readMatShape is passed on to readMatEdges and readMatRows, which reopen the file and
 * read it in bounded slabs. Reading failures throw InputError. MatWriter instead keeps its first
 * failure, skips the writes after it and reports at close.
 */
#include "mat_file.h"

#include <matio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <memory>

namespace {

// matio's own complaints go nowhere: every failure is reported once, by us.
void quietLog(int, char*) {}

// With the two deleters, a refusal thrown halfway through a read still closes the file and frees
// the variables.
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

// One zero dimension makes the count 0, which the callers take as an empty variable with no data
// to expect.
std::size_t countOf(const matvar_t* v) {
    std::size_t n = 1;
    for (int i = 0; i < v->rank; i++) n *= v->dims[i];
    return n;
}

// Words for the refusal in Reader::info, so it names only classes that are turned away there.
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

// from must hold n elements of type T. 64-bit integers beyond 2^53 are rounded, since a double
// cannot hold them all.
template <typename T>
void convert(const void* from, std::size_t n, double* to) {
    const T* p = static_cast<const T*>(from);
    for (std::size_t i = 0; i < n; i++) to[i] = double(p[i]);
}

// Must list the same classes as convertClass, because slab sizes its raw buffer with it and then
// converts from that buffer.
std::size_t elementBytes(matio_classes c) {
    switch (c) {
        case MAT_C_DOUBLE: case MAT_C_INT64: case MAT_C_UINT64: return 8;
        case MAT_C_SINGLE: case MAT_C_INT32: case MAT_C_UINT32: return 4;
        case MAT_C_INT16: case MAT_C_UINT16: return 2;
        case MAT_C_INT8: case MAT_C_UINT8: return 1;
        default: return 0;
    }
}

// n numbers of class c at from, as doubles at to; false for a class that is not numeric.
bool convertClass(matio_classes c, const void* from, std::size_t n, double* to) {
    switch (c) {
        case MAT_C_DOUBLE: convert<double>(from, n, to); break;
        case MAT_C_SINGLE: convert<float>(from, n, to); break;
        case MAT_C_INT8: convert<std::int8_t>(from, n, to); break;
        case MAT_C_UINT8: convert<std::uint8_t>(from, n, to); break;
        case MAT_C_INT16: convert<std::int16_t>(from, n, to); break;
        case MAT_C_UINT16: convert<std::uint16_t>(from, n, to); break;
        case MAT_C_INT32: convert<std::int32_t>(from, n, to); break;
        case MAT_C_UINT32: convert<std::uint32_t>(from, n, to); break;
        case MAT_C_INT64: convert<std::int64_t>(from, n, to); break;
        case MAT_C_UINT64: convert<std::uint64_t>(from, n, to); break;
        default: return false;
    }
    return true;
}

// The real (and imaginary) parts of a full numeric variable as doubles.
bool numbers(const matvar_t* v, std::vector<double>* re, std::vector<double>* im) {
    const std::size_t n = countOf(v);
    // For a complex variable matio's data is not the numbers but a struct of two pointers, one
    // array per part, so both pointers are taken from there.
    const void* parts[2] = {v->data, nullptr};
    if (v->isComplex) {
        const mat_complex_split_t* z = static_cast<const mat_complex_split_t*>(v->data);
        parts[0] = z->Re;
        parts[1] = z->Im;
    }
    for (int p = 0; p < (v->isComplex ? 2 : 1); p++) {
        std::vector<double>* to = p ? im : re;
        // No data is acceptable only for an empty variable.
        if (n > 0 && !parts[p]) return false;
        to->resize(n);
        if (!convertClass(v->class_type, parts[p], n, to->data())) return false;
    }
    // An empty im is the sign of a real variable, and readModel tests for exactly that.
    if (!v->isComplex) im->clear();
    return true;
}

// The largest int32: a dimension that passes this limit can be cast without loss.
const std::size_t kCountLimit = 2147483647u;

// The path is for messages. mat is borrowed, so the MatFile it came from has to outlive the
// Reader.
struct Reader {
    std::string path;
    mat_t* mat;

    [[noreturn]] void refuse(const std::string& what) const { throw InputError(path + ": " + what); }

    // The header of a full numeric variable of at most maxRank dimensions.
    MatVar info(const char* name, int maxRank, const char* needs) const {
        // Reads the header alone, so a wrong type or shape is refused before a large array is
        // loaded.
        MatVar info(Mat_VarReadInfo(mat, name));
        if (!info) refuse(std::string("no variable ") + name + " (it must hold " + needs + ")");
        // Logical needs its own test: matio gives such arrays an integer class plus a flag, so the
        // class alone would let them through as numbers.
        if (info->class_type == MAT_C_SPARSE || info->class_type == MAT_C_CELL ||
            info->class_type == MAT_C_STRUCT || info->class_type == MAT_C_CHAR ||
            info->class_type == MAT_C_EMPTY || info->class_type == MAT_C_FUNCTION ||
            info->class_type == MAT_C_OBJECT || info->isLogical)
            refuse(std::string(name) + " is " + (info->isLogical ? "logical" : className(info->class_type)) +
                   "; it must be a full numeric array: " + needs + (info->class_type == MAT_C_SPARSE ? " (save full(" + std::string(name) + "))" : ""));
        // Trailing dimensions of length 1 do not count, so 5 x 2 x 1 x 1 passes as a matrix.
        // info->rank itself keeps its value of 4, and slab has to cover all of those dimensions.
        int rank = info->rank;
        while (rank > 2 && info->dims[rank - 1] == 1) rank--;
        if (rank > maxRank) refuse(std::string(name) + " is " + shapeOf(info.get()) + "; it must be " + needs);
        for (int i = 0; i < info->rank; i++)
            if (info->dims[i] > kCountLimit) refuse(std::string(name) + " is " + shapeOf(info.get()) + ": dimensions must be below 2^31");
        return info;
    }

    // The same, its data read.
    MatVar variable(const char* name, int maxRank, const char* needs) const {
        // The header is checked again here even if the caller has done so, and it also supplies
        // the shape for the message when the data cannot be read.
        MatVar info = this->info(name, maxRank, needs);
        MatVar v(Mat_VarRead(mat, name));
        if (!v || (countOf(v.get()) > 0 && !v->data))
            refuse(std::string("the data of ") + name + " (" + shapeOf(info.get()) +
                   ") cannot be read: the file is truncated or damaged");
        return v;
    }

    // The block of v from start (count[d] entries along dimension d, the
    // dimensions past those given whole and of length 1) as doubles: real
    // parts in re, imaginary parts in im (left empty for a real variable).
    void slab(matvar_t* v, std::initializer_list<std::size_t> start, std::initializer_list<std::size_t> count,
              std::vector<double>* re, std::vector<double>* im) const {
        // The vectors have one entry per dimension of v, preset to index 0 and length 1 for the
        // trailing ones the caller leaves out. start and count must therefore not name more
        // dimensions than v->rank.
        std::vector<int> from(std::size_t(v->rank), 0), step(std::size_t(v->rank), 1), edge(std::size_t(v->rank), 1);
        std::size_t n = 1, d = 0;
        for (std::size_t x : start) from[d++] = int(x);
        d = 0;
        for (std::size_t x : count) n *= x, edge[d++] = int(x);
        // A complex block puts both parts in one buffer, the real part first: for 4 complex
        // doubles bytes is 32, raw has 64, and the imaginary part starts at byte 32.
        const std::size_t bytes = elementBytes(v->class_type) * n;
        std::vector<unsigned char> raw(v->isComplex ? 2 * bytes : bytes);
        mat_complex_split_t z = {raw.data(), raw.data() + bytes};
        // matio fills a complex block through the struct of two pointers and a real one through a
        // plain buffer.
        void* to = v->isComplex ? static_cast<void*>(&z) : static_cast<void*>(raw.data());
        re->resize(n);
        im->resize(v->isComplex ? n : 0);
        // Left only after re and im have been resized, so an empty block also clears what an
        // earlier slab left in them.
        if (n == 0) return;
        if (Mat_VarReadData(mat, v, to, from.data(), step.data(), edge.data()) != 0 ||
            !convertClass(v->class_type, raw.data(), n, re->data()) ||
            (v->isComplex && !convertClass(v->class_type, raw.data() + bytes, n, im->data())))
            refuse(std::string("the data of ") + v->name + " (" + shapeOf(v) +
                   ") cannot be read: the file is truncated or damaged");
    }
};

// A dimension past the rank has length 1, so an S x S psi reads as S x S x 1, the shared form.
std::size_t dim(const matvar_t* v, int i) { return i < v->rank ? v->dims[i] : 1; }

}  // namespace

namespace {

MatFile openModel(const std::string& path, bool* v73) {
    // Set before the file is opened so that complaints from Mat_Open are caught as well.
    Mat_LogInitFunc("starmrf-run", &quietLog);
    // Opened once with fopen because Mat_Open only returns null: this way a missing or unreadable
    // file is reported with the system's reason, apart from a file that is not a .mat file.
    if (FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        throw InputError(path + ": cannot open the file (" + std::strerror(errno) + ")");
    MatFile file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!file) throw InputError(path + ": not a .mat file that can be read (MATLAB/Octave -v7 or -v7.3), or truncated");
    *v73 = Mat_GetVersion(file.get()) == MAT_FT_MAT73;
    return file;
}

// Rows of edges read at a time where the file is read in slabs.
const std::size_t kSlabRows = std::size_t(1) << 16;

// With kEdges and kShapes the headers of NodePot and psi are still checked, but their values stay
// unread and the vectors for them empty.
enum class Read { kAll, kEdges, kShapes };

// Rows [first, first + rows) of both columns of edges (column-major in e) as
// 0-based node numbers into to (rows x 2, column-major).
void takeEdges(const Reader& in, std::int32_t nNodes, std::size_t first, std::size_t rows, const std::vector<double>& e,
               std::int32_t* to, std::size_t toRows) {
    for (std::size_t c = 0; c < 2; c++)
        for (std::size_t i = 0; i < rows; i++) {
            const double x = e[c * rows + i];
            // Tested as a double before the cast, and written so that NaN fails as well. With 5
            // nodes, 5 is stored as 4, while 0, 6 and 2.5 are refused. first serves only to name
            // the row of the whole list in the message.
            if (!(x >= 1 && x <= nNodes && x == std::floor(x)))
                in.refuse("edges(" + std::to_string(first + i + 1) + ", " + std::to_string(c + 1) +
                          ") must be a node number, a whole number in 1.." + std::to_string(nNodes) +
                          " (rows of NodePot)");
            // The target's columns are toRows long, not rows, so a slab can fill its stretch of
            // both columns. With 100000 edges the second slab starts at to = base + 65536, and its
            // second column lands 100000 entries further on.
            to[c * toRows + i] = std::int32_t(x) - 1;
        }
}

// The model's shapes; its edges unless kShapes; NodePot and psi as well for kAll.
Model readModel(const Reader& in, Read what) {
    // The order matters: NodePot gives the node count that bounds the entries of edges and the
    // state count for psi, and edges gives the m that psi is measured against.
    const bool values = what == Read::kAll;
    Model m;
    MatVar node = in.info("NodePot", 2, "an nNodes x nStates matrix");
    m.nNodes = std::int32_t(dim(node.get(), 0));
    m.nStates = std::int32_t(dim(node.get(), 1));
    if (m.nStates < 1) in.refuse("NodePot is " + shapeOf(node.get()) + "; it needs at least one column (one state)");
    // Stricter by one than the general limit, so that nNodes + 1 fits an int32 too.
    if (std::size_t(m.nNodes) + 1 > kCountLimit) in.refuse("NodePot must have fewer than 2^31 - 1 rows");
    const bool nodeComplex = node->isComplex;
    if (values) {
        node = in.variable("NodePot", 2, "an nNodes x nStates matrix");
        if (!numbers(node.get(), &m.NodePotR, &m.NodePotI)) in.refuse("NodePot cannot be read as numbers");
    }
    // Frees matio's copy before the next variable is loaded, so the two are not held at once.
    node.reset();

    const char* edgesNeed = "an m x 2 list of node numbers (or [] for no edges)";
    MatVar edges = values ? in.variable("edges", 2, edgesNeed) : in.info("edges", 2, edgesNeed);
    if (edges->isComplex) in.refuse("edges must be real node numbers, not complex");
    std::size_t mEdges = 0;
    // The two-column rule holds only for a list with entries: MATLAB's [] is 0 x 0 and means no
    // edges.
    if (countOf(edges.get()) > 0) {
        if (dim(edges.get(), 1) != 2)
            in.refuse("edges is " + shapeOf(edges.get()) + "; it must be m x 2, one row [u v] per undirected edge");
        mEdges = dim(edges.get(), 0);
    }
    // m itself already fits an int32; this keeps 2m within it, the row count of the messages.
    if (2 * mEdges > kCountLimit) in.refuse("edges has too many rows: 2m must be below 2^31");
    // Kept apart from the edges vector, which stays empty under kShapes.
    m.shapeEdges = std::int32_t(mEdges);
    std::vector<double> e, eI;
    if (values) {
        m.edges.resize(2 * mEdges);
        if (!numbers(edges.get(), &e, &eI)) in.refuse("edges cannot be read as numbers");
        if (mEdges) takeEdges(in, m.nNodes, 0, mEdges, e, m.edges.data(), mEdges);
    } else if (what == Read::kEdges) {
        m.edges.resize(2 * mEdges);
        // Slabs hold at most 65536 rows, so e never grows past 131072 doubles however long the
        // list is.
        for (std::size_t first = 0; first < mEdges; first += kSlabRows) {
            const std::size_t rows = std::min(kSlabRows, mEdges - first);
            in.slab(edges.get(), {first, 0}, {rows, 2}, &e, &eI);
            takeEdges(in, m.nNodes, first, rows, e, m.edges.data() + first, mEdges);
        }
    }
    edges.reset();

    const std::string S = std::to_string(m.nStates), M = std::to_string(mEdges);
    const std::string psiShape = S + " x " + S + " (shared) or " + S + " x " + S + " x " + M +
                                 " (one per edge): nStates = columns of NodePot, m = rows of edges";
    MatVar psi = in.info("psi", 3, psiShape.c_str());
    if (dim(psi.get(), 0) != std::size_t(m.nStates) || dim(psi.get(), 1) != std::size_t(m.nStates) ||
        (dim(psi.get(), 2) != 1 && dim(psi.get(), 2) != mEdges))
        in.refuse("psi is " + shapeOf(psi.get()) + "; it must be " + psiShape);
    // With one edge, an S x S x 1 psi fits both descriptions and is treated as shared.
    m.psiShared = dim(psi.get(), 2) == 1;
    // Taken from the headers, so it is known without the values; readMatRows relies on it when it
    // sizes the imaginary parts.
    m.complex = nodeComplex || psi->isComplex;
    if (values) {
        psi = in.variable("psi", 3, psiShape.c_str());
        if (!numbers(psi.get(), &m.psiR, &m.psiI)) in.refuse("psi cannot be read as numbers");
        // If just one of the two variables is complex, the other gets zeros, so both imaginary
        // parts have full length whenever complex is set.
        if (m.complex) {
            if (m.NodePotI.empty()) m.NodePotI.assign(m.NodePotR.size(), 0.0);
            if (m.psiI.empty()) m.psiI.assign(m.psiR.size(), 0.0);
        }
    }
    return m;
}

}  // namespace

Model readMatModel(const std::string& path, bool* v73) {
    MatFile file = openModel(path, v73);
    return readModel(Reader{path, file.get()}, Read::kAll);
}

// Opens the file just for its version, so a file that cannot be read throws here as well.
bool matFileIsV73(const std::string& path) {
    bool v73 = false;
    openModel(path, &v73);
    return v73;
}

Model readMatShape(const std::string& path, bool* v73, bool withEdges) {
    MatFile file = openModel(path, v73);
    return readModel(Reader{path, file.get()}, withEdges ? Read::kEdges : Read::kShapes);
}

// Returns count rows in two columns: for count = 3, entries 0 to 2 are the first ends and 3 to 5
// the second. Of shape only nNodes is used, to check the entries. Rows first to first + count - 1
// must exist in the file.
std::vector<std::int32_t> readMatEdges(const std::string& path, const Model& shape, std::size_t first,
                                       std::size_t count) {
    bool v73 = false;
    MatFile file = openModel(path, &v73);
    const Reader in{path, file.get()};
    MatVar edges = in.info("edges", 2, "an m x 2 list of node numbers (or [] for no edges)");
    std::vector<std::int32_t> out(2 * count);
    std::vector<double> e, eI;
    for (std::size_t done = 0; done < count; done += kSlabRows) {
        const std::size_t rows = std::min(kSlabRows, count - done);
        in.slab(edges.get(), {first + done, 0}, {rows, 2}, &e, &eI);
        takeEdges(in, shape.nNodes, first + done, rows, e, out.data() + done, count);
    }
    return out;
}

// nodes and edges hold 0-based numbers. nodes must be ascending, because a window is sized by its
// last node: with 5, 9, 7 it would end at 7 and node 9 would be looked up beyond it. edges may
// come in any order, and the output keeps the caller's order.
void readMatRows(const std::string& path, const Model& shape, const std::vector<std::int32_t>& nodes,
                 const std::vector<std::int32_t>& edges, MatRows* out) {
    bool v73 = false;
    MatFile file = openModel(path, &v73);
    const Reader in{path, file.get()};
    const std::size_t S = std::size_t(shape.nStates), SS = S * S;
    std::vector<double> re, im;

    // NodePot: windows of whole rows from one wanted node up to the last
    // wanted node that still fits, all columns at once.
    MatVar node = in.info("NodePot", 2, "an nNodes x nStates matrix");
    // Keeps a window near 65536 entries: 10 states give 6553 rows. The minimum of 1 lets the loop
    // advance even when a single row is larger than that.
    const std::size_t rowsPerSlab = std::max<std::size_t>(1, kSlabRows / S);
    const std::size_t n = nodes.size();
    out->NodePotR.assign(n * S, 0.0);
    out->NodePotI.assign(shape.complex ? n * S : 0, 0.0);
    for (std::size_t i = 0; i < n;) {
        // With nodes 3, 4, 9 and windows of 5 rows, first is 3, node 4 fits and node 9 does not,
        // so 2 rows are read and the next window starts at 9. The rows in between are skipped.
        const std::size_t first = std::size_t(nodes[i]);
        std::size_t j = i;
        while (j < n && std::size_t(nodes[j]) - first < rowsPerSlab) j++;
        const std::size_t rows = std::size_t(nodes[j - 1]) - first + 1;
        in.slab(node.get(), {first, 0}, {rows, S}, &re, &im);
        for (; i < j; i++)
            for (std::size_t s = 0; s < S; s++) {
                // Both sides are column-major with different column lengths: n for the output,
                // rows for the slab.
                out->NodePotR[s * n + i] = re[s * rows + std::size_t(nodes[i]) - first];
                // im is empty when NodePot is real and only psi is complex; the zeros assigned
                // above then stay.
                if (!im.empty()) out->NodePotI[s * n + i] = im[s * rows + std::size_t(nodes[i]) - first];
            }
    }
    node.reset();

    // psi: the shared matrix, or the slices of the edges wanted in ascending
    // order, windows as above.
    MatVar psi = in.info("psi", 3, "");
    // A shared matrix serves whichever edges are wanted, so the list of edges is not consulted.
    if (shape.psiShared) {
        in.slab(psi.get(), {0, 0}, {S, S}, &out->psiR, &out->psiI);
        // Covers a real psi next to a complex NodePot.
        if (shape.complex && out->psiI.empty()) out->psiI.assign(SS, 0.0);
        return;
    }
    const std::size_t m = edges.size();
    std::vector<std::int32_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions, not edges: for edges {7, 2} order becomes {1, 0}, so slice 2 is read first
    // and still goes to slot 1 of the output. Ascending numbers are what the windows below need.
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return edges[a] < edges[b]; });
    out->psiR.assign(m * SS, 0.0);
    out->psiI.assign(shape.complex ? m * SS : 0, 0.0);
    // 10 states give 655 slices per window; from 182 states on, it is one slice at a time.
    const std::size_t slicesPerSlab = std::max<std::size_t>(1, kSlabRows / SS);
    for (std::size_t i = 0; i < m;) {
        const std::size_t first = std::size_t(edges[order[i]]);
        std::size_t j = i;
        while (j < m && std::size_t(edges[order[j]]) - first < slicesPerSlab) j++;
        const std::size_t slices = std::size_t(edges[order[j - 1]]) - first + 1;
        in.slab(psi.get(), {0, 0, first}, {S, S, slices}, &re, &im);
        for (; i < j; i++) {
            // from counts slices within the window, to counts them in the caller's order.
            const std::size_t from = (std::size_t(edges[order[i]]) - first) * SS, to = std::size_t(order[i]) * SS;
            std::copy(re.begin() + std::ptrdiff_t(from), re.begin() + std::ptrdiff_t(from + SS),
                      out->psiR.begin() + std::ptrdiff_t(to));
            if (!im.empty())
                std::copy(im.begin() + std::ptrdiff_t(from), im.begin() + std::ptrdiff_t(from + SS),
                          out->psiI.begin() + std::ptrdiff_t(to));
        }
    }
}

// A failure here does not throw: it is kept in ok_ and why_ and comes out at close.
MatWriter::MatWriter(const std::string& path, bool v73) : path_(path), v73_(v73) {
    Mat_LogInitFunc("starmrf-run", &quietLog);
    mat_ = Mat_CreateVer(path.c_str(), nullptr, v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    if (!mat_) ok_ = false, why_ = "cannot create " + path;
}

// Acts only if close was not reached, for instance after an exception, since close sets mat_ to
// null.
MatWriter::~MatWriter() {
    if (mat_) Mat_Close(mat_);
}

// dims needs as many entries as rank, 2 or 3, with the data column-major. A null im writes a real
// variable, and a nonzero appendAlong extends the variable along that dimension instead of writing
// it anew.
void MatWriter::write(const char* name, int rank, const std::size_t* dims, const double* re, const double* im,
                      int appendAlong) {
    // Skipping after a failure keeps why_ at the first cause.
    if (!ok_) return;
    size_t d[3] = {dims[0], dims[1], rank > 2 ? dims[2] : 1};
    // matio takes non-const pointers, hence the casts. The data is not copied, so re and im must
    // stay valid until the write below is done.
    mat_complex_split_t z = {const_cast<double*>(re), const_cast<double*>(im)};
    matvar_t* v = im ? Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rank, d, &z, MAT_F_DONT_COPY_DATA | MAT_F_COMPLEX)
                     : Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rank, d, const_cast<double*>(re),
                                     MAT_F_DONT_COPY_DATA);
    const matio_compression c = v73_ ? MAT_COMPRESSION_NONE : MAT_COMPRESSION_ZLIB;
    ok_ = v && (appendAlong ? Mat_VarWriteAppend(mat_, v, c, appendAlong) : Mat_VarWrite(mat_, v, c)) == 0;
    // Frees only matio's description of the variable; the numbers still belong to the caller.
    if (v) Mat_VarFree(v);
    if (!ok_) why_ = "writing " + path_ + " failed (disk full, or a variable too large for -v7: try --mat-version 7.3)";
}

void MatWriter::flag(const char* name, bool b) {
    if (!ok_) return;
    size_t dims[2] = {1, 1};
    // A logical is stored as one uint8 with the logical flag. The local x is enough because the
    // write is finished before it goes out of scope.
    std::uint8_t x = b;
    matvar_t* v = Mat_VarCreate(name, MAT_C_UINT8, MAT_T_UINT8, 2, dims, &x, MAT_F_DONT_COPY_DATA | MAT_F_LOGICAL);
    ok_ = v && Mat_VarWrite(mat_, v, v73_ ? MAT_COMPRESSION_NONE : MAT_COMPRESSION_ZLIB) == 0;
    if (v) Mat_VarFree(v);
    if (!ok_) why_ = "writing " + path_ + " failed (disk full?)";
}

// Closes the file in the failed case as well. *why is set only on failure.
bool MatWriter::close(std::string* why) {
    if (mat_) Mat_Close(mat_);
    mat_ = nullptr;
    if (!ok_) *why = why_;
    return ok_;
}

// No result is checked between the calls, because the writer remembers a failure itself.
void writeMatScalars(MatWriter* w, const Results& r) {
    w->flag("converged", r.converged);
    w->scalar("sweeps", r.sweeps);
    w->scalar("delta", r.delta);
    w->flag("finite", r.finite);
    w->scalar("logZ", r.logZ);
}

// Imaginary parts are passed only for a complex result; otherwise null makes the variables real.
// pairwise and labels are written only when their option was given, so r must hold them in that
// case. The value returned by close covers all the writes before it.
bool writeMatResults(const std::string& path, const Results& r, const RunOptions& o, bool v73, std::string* why) {
    MatWriter w(path, v73);
    const double* none = nullptr;
    const std::size_t V = std::size_t(r.nNodes), S = std::size_t(r.nStates), m = std::size_t(r.nUndirected);
    w.put("beliefs", {V, S}, r.beliefsR.data(), r.complex ? r.beliefsI.data() : none);
    if (o.pairwise) w.put("pairwise", {S, S, m}, r.pairwiseR.data(), r.complex ? r.pairwiseI.data() : none);
    w.put("messages", {2 * m, S}, r.messagesR.data(), r.complex ? r.messagesI.data() : none);
    writeMatScalars(&w, r);
    if (o.maximize) w.put("labels", {V, 1}, r.labels.data(), none);
    return w.close(why);
}
