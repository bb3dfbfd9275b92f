// Decoding one fuzz input into one gateway call (the byte layout is in
// layout.h): the graph, then each input as its role makes it, nominal or
// mutated.  Shared by every fuzz target, so that one input means the same call
// to each of them.
#pragma once

#include "layout.h"

#include "standin/host.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace starmrf::fuzz {

namespace host = starmrf::host;

// What a target calls: its inputs by role, its potentials ("real", "complex"
// or "none") and the largest graph it decodes (nodes b % (maxNodes + 1),
// undirected edges b % (maxEdges + 1)).
struct Target {
    std::vector<std::string> roles;
    std::string potentials;
    int maxNodes = 12, maxEdges = 24;
};

// The graph as star lists: node n (from 0) owns the entries starV[n] - 1 up to but not including
// starV[n + 1] - 1 of starE, so starV holds nNodes + 1 values. nEdges counts entries of starE: an
// edge between two different nodes counts twice, a self-loop once.
struct Model {
    std::int32_t nNodes = 0, nStates = 0, nEdges = 0;
    std::vector<std::int32_t> starV, starE;  // 1-based
    std::vector<std::int32_t> edgeMap;       // nEdges x 2, column-major (layout.h)
    std::int32_t nUndirected = 0;
    std::vector<std::int32_t> edgeList;      // nUndirected x 2, column-major, 1-based: the ends of each
};

// Takes three count bytes and then two bytes per edge, builds a neighbour list per node, flattens
// the lists into starV and starE, and last numbers the distinct node pairs. One edge between nodes
// 0 and 1 gives starV {1, 2, 3} and starE {2, 1}.
inline Model readModel(Reader& in, const Target& t) {
    Model m;
    m.nNodes = in.byte() % (t.maxNodes + 1);
    m.nStates = in.byte() % 6;
    int edges = in.byte() % (t.maxEdges + 1);
    std::vector<std::vector<std::int32_t>> nb(static_cast<std::size_t>(m.nNodes));
    for (int e = 0; e < edges; ++e) {
        std::uint8_t a = in.byte(), b = in.byte();
        // The pair is consumed even when there are no nodes, so the number of bytes the graph
        // takes depends on the edge count alone; the skip also keeps the remainders below from
        // dividing by 0.
        if (m.nNodes == 0) continue;
        std::int32_t u = a % m.nNodes, v = b % m.nNodes;
        nb[static_cast<std::size_t>(u)].push_back(v);
        // A self-loop enters its node's list once. Repeated pairs are kept as parallel entries.
        if (u != v) nb[static_cast<std::size_t>(v)].push_back(u);
    }
    // With no nodes the list stays at this single 1; otherwise each node appends the start of the
    // run after its own.
    m.starV.push_back(1);
    for (auto& l : nb) {
        std::sort(l.begin(), l.end());
        for (std::int32_t v : l) m.starE.push_back(v + 1);
        m.starV.push_back(static_cast<std::int32_t>(m.starE.size()) + 1);
    }
    m.nEdges = static_cast<std::int32_t>(m.starE.size());
    // Each position's undirected edge, numbered in order of first appearance.
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    m.edgeMap.assign(2 * m.starE.size(), 0);
    // p is not reset per node: it runs through starE once while n follows as the owner of the
    // current entry.
    for (std::int32_t n = 0, p = 0; n < m.nNodes; ++n)
        for (; p < m.starV[static_cast<std::size_t>(n) + 1] - 1; ++p) {
            const std::int32_t v = m.starE[static_cast<std::size_t>(p)] - 1;
            const std::pair<std::int32_t, std::int32_t> key{std::min(n, v), std::max(n, v)};
            // Both directions of an edge and its parallel copies share one key. The same pair 0, 1
            // drawn twice gives nEdges 4 but nUndirected 1.
            auto at = std::find(seen.begin(), seen.end(), key);
            if (at == seen.end()) at = seen.insert(seen.end(), key);
            m.edgeMap[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(at - seen.begin()) + 1;
            // The second column tells the direction: 0 when the owning node is the lower end (or
            // the edge is a self-loop), 1 when it is the higher.
            m.edgeMap[m.starE.size() + static_cast<std::size_t>(p)] = n == key.first ? 0 : 1;
        }
    m.nUndirected = static_cast<std::int32_t>(seen.size());
    m.edgeList.assign(2 * seen.size(), 0);
    for (std::size_t e = 0; e < seen.size(); ++e)
        m.edgeList[e] = seen[e].first + 1, m.edgeList[seen.size() + e] = seen[e].second + 1;
    return m;
}

// What one input is to be: class, complexity, sparsity, shape.
struct Spec {
    mxClassID cls = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    host::Dims dims;
    bool specialData = false;   // every element a special value (star lists: a few)
    int resize = 0;             // star lists: entries added (or removed)
    std::vector<std::pair<std::uint8_t, std::uint8_t>> overwrites;  // star lists: (position, value)
};

// Gives the well-formed shape and class for a role. Some roles consume one byte here to choose
// between two valid shapes, before any byte of a mutation or of the data is read.
inline Spec nominal(const std::string& role, const Model& m, Reader& in, const Target& t) {
    Spec s;
    auto S = static_cast<std::size_t>(m.nStates);
    if (role == "EdgePot" || role == "NodePot") {
        s.complex = t.potentials == "complex";
        s.dims = role == "EdgePot" ? host::Dims{S, S, static_cast<std::size_t>(m.nEdges)}
                                   : host::Dims{static_cast<std::size_t>(m.nNodes), S};
    } else if (role == "U") {
        s.dims = {static_cast<std::size_t>(m.nNodes), S};
    } else if (role == "C") {
        const bool shared = in.byte() % 2;
        s.dims = shared ? host::Dims{S, S} : host::Dims{S, S, static_cast<std::size_t>(m.nUndirected)};
    } else if (role == "edges") {
        s.cls = mxINT32_CLASS;
        s.dims = {static_cast<std::size_t>(m.nUndirected), 2};
    } else if (role == "Labels") {
        const bool given = in.byte() % 2;
        s.dims = given ? host::Dims{static_cast<std::size_t>(m.nNodes), 1} : host::Dims{0, 0};
    } else if (role == "psi") {
        s.complex = t.potentials == "complex";
        const bool shared = in.byte() % 2;
        s.dims = shared ? host::Dims{S, S} : host::Dims{S, S, static_cast<std::size_t>(m.nUndirected)};
    } else if (role == "Messages") {
        const bool given = in.byte() % 2;
        s.dims = given ? host::Dims{static_cast<std::size_t>(m.nEdges), S} : host::Dims{0, 0};
    } else if (role == "starV" || role == "starE") {
        s.cls = mxINT32_CLASS;
        s.dims = {role == "starV" ? m.starV.size() : m.starE.size(), 1};
    } else if (role == "edgeMap") {
        s.cls = mxINT32_CLASS;
        s.dims = {m.starE.size(), 2};
    } else if (role == "x") {
        s.dims = {xRows(in.byte()), 1};
    } else {
        s.dims = {1, 1};  // scalars, and inputs past the module's count
    }
    return s;
}

// Applies one kind of change to a nominal Spec. Call it with a selector of at least kNominalBelow,
// so that the difference is not negative.
inline void mutate(Spec& s, std::uint8_t selector, Reader& in) {
    static const mxClassID classes[] = {mxSINGLE_CLASS, mxINT32_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS, mxCELL_CLASS,
                                        mxDOUBLE_CLASS /* sparse */, mxINT8_CLASS, mxUINT32_CLASS, mxDOUBLE_CLASS};
    switch ((selector - kNominalBelow) % kMutations) {
        case kClass: {
            std::uint8_t b = in.byte() % (sizeof classes / sizeof classes[0]);
            s.cls = classes[b];
            s.sparse = b == 5;
            // build fills a sparse matrix from one list of real values, so a sparse Spec must not
            // stay complex.
            if (s.sparse) s.complex = false;
            break;
        }
        case kComplexity:
            s.complex = !s.complex;
            break;
        case kShape: {
            s.dims.assign(in.byte() % 6, 0);
            for (auto& d : s.dims) {
                std::uint8_t b = in.byte();
                // Bytes below 200 give small extents of 0 to 7; the rest pick from the huge ones,
                // which capShape later brings back within bounds.
                d = b < 200 ? b % 8 : hugeExtents()[b % hugeExtents().size()];
            }
            break;
        }
        case kEmpty:
            s.dims = {0, 0};
            break;
        case kEntries: {
            s.specialData = true;
            s.resize = in.byte() % 7 - 3;
            int k = in.byte() % 4 + 1;
            for (int i = 0; i < k; ++i) {
                // Read in a statement of its own so the position byte comes before the value byte.
                std::uint8_t p = in.byte();
                s.overwrites.push_back({p, in.byte()});
            }
            break;
        }
    }
}

// Elements of a shape, saturating just past the cap.
inline std::size_t elements(const host::Dims& d) {
    // The zero test must come first, since the loop divides by each extent. A shape without
    // extents counts as empty, not as the product 1.
    if (d.empty() || std::find(d.begin(), d.end(), 0) != d.end()) return 0;
    std::size_t n = 1;
    // Comparing with the quotient before multiplying keeps n from wrapping; once past the cap, it
    // stays at kElementCap + 1.
    for (std::size_t e : d) n = n > kElementCap / e ? kElementCap + 1 : n * e;
    return n;
}

// Must run after the last change of the shape and before build, which allocates whatever
// elements() reports.
inline void capShape(Spec& s) {
    if (s.sparse || s.cls == mxCHAR_CLASS) {  // the host makes these two-dimensional only
        std::size_t rows = s.dims.empty() ? 0 : s.dims[0], cols = 1;
        // Folds the trailing extents into the columns: 2 x 3 x 4 becomes 2 x 12, and for
        // characters then 1 x 24.
        for (std::size_t i = 1; i < s.dims.size(); ++i)
            cols = elements({cols, s.dims[i]});
        if (s.cls == mxCHAR_CLASS) cols = elements({rows, cols}), rows = 1;
        if (s.sparse) rows = std::min(rows, kElementCap), cols = std::min(cols, kElementCap);  // jc has cols + 1 entries
        s.dims = {rows, cols};
    }
    if (s.dims.size() == 0) s.dims = {0, 0};
    while (elements(s.dims) > kElementCap) *std::max_element(s.dims.begin(), s.dims.end()) = 0;
    // A host refuses shapes whose extents multiply past its sizes even when
    // one of them is 0; keep the product of the others within 2^48.
    for (;;) {
        // A double, because the product of huge extents could wrap a size_t. Each further pass
        // zeroes the largest extent, which then counts as 1, so the loop ends: 2^31 x 2^31 x 0
        // starts at 2^62 and passes at 2^31.
        double product = 1;
        for (std::size_t e : s.dims) product *= e ? static_cast<double>(e) : 1.0;
        if (product <= 281474976710656.0) break;
        *std::max_element(s.dims.begin(), s.dims.end()) = 0;
    }
}

template <typename T>
inline T* dataOf(mxArray* a, bool imag) {
    // The cast goes through void* because mxGetPi returns double*, whatever the class. T has to
    // match the array's class.
    return static_cast<T*>(imag ? static_cast<void*>(mxGetPi(a)) : mxGetData(a));
}

// Makes the array and fills it from the input, the whole real part before the imaginary one. The
// Spec must have passed capShape.
inline host::Array build(const std::string& role, const Spec& s, const Model& m, Reader& in) {
    const std::size_t n = elements(s.dims);
    const bool star = role == "starV" || role == "starE" || role == "edgeMap" || role == "edges";
    const bool scalar = isScalarRole(role);

    auto value = [&](std::size_t i) {
        std::uint8_t b = in.byte();
        if (scalar && i == 0) return scalarValue(role, b);
        // Labels run from 1 to nStates: byte 7 with 3 states gives 1 + 7 % 3 = 2. The maximum
        // avoids a remainder by 0 when there are no states.
        if (role == "Labels" && !s.specialData) return 1.0 + b % std::max<std::int32_t>(m.nStates, 1);
        // Setting the top bit moves the byte into 128 to 255, so 5 becomes 133.
        return dataValue(s.specialData ? static_cast<std::uint8_t>(b | 0x80) : b);
    };

    if (s.sparse) {
        std::vector<double> full(n);
        for (std::size_t i = 0; i < n; ++i) full[i] = value(i);
        return host::sparseArray(s.dims[0], s.dims[1], full);
    }
    if (s.cls == mxCHAR_CLASS) {
        std::string text(n, ' ');
        // Maps each byte to a printable character, codes 32 to 126.
        for (auto& c : text) c = static_cast<char>(in.byte() % 95 + 32);
        return host::charArray(text);
    }
    if (s.cls == mxCELL_CLASS) return host::cellArray(s.dims);

    host::Array a = host::numericArray(s.cls, s.complex, s.dims);
    for (int part = 0; part < (s.complex ? 2 : 1); ++part) {
        bool im = part == 1;
        switch (s.cls) {
            case mxDOUBLE_CLASS:
                for (std::size_t i = 0; i < n; ++i) dataOf<double>(a.get(), im)[i] = value(i);
                break;
            case mxSINGLE_CLASS:
                for (std::size_t i = 0; i < n; ++i) dataOf<float>(a.get(), im)[i] = static_cast<float>(value(i));
                break;
            case mxINT32_CLASS: {
                std::int32_t* d = dataOf<std::int32_t>(a.get(), im);
                // Other roles also land on edgeMap here, but the star test in the loop keeps them
                // from reading it.
                const std::vector<std::int32_t>& list = role == "starV"  ? m.starV
                                                        : role == "starE" ? m.starE
                                                        : role == "edges" ? m.edgeList
                                                                          : m.edgeMap;
                // Entries copied from the model consume no byte. A star list's places past its
                // end, and its imaginary part, draw from starValue; other roles get -3 to 20.
                for (std::size_t i = 0; i < n; ++i)
                    d[i] = star && !im && i < list.size() ? list[i]
                           : star ? starValue(in.byte(), m.nNodes, m.nEdges)
                                  : in.byte() % 24 - 3;  // small: a count never runs long
                break;
            }
            case mxUINT32_CLASS:
                for (std::size_t i = 0; i < n; ++i) dataOf<std::uint32_t>(a.get(), im)[i] = in.byte() % 24;
                break;
            case mxINT8_CLASS:
                for (std::size_t i = 0; i < n; ++i) dataOf<std::int8_t>(a.get(), im)[i] = static_cast<std::int8_t>(in.byte());
                break;
            default:  // logical
                for (std::size_t i = 0; i < n; ++i) dataOf<std::uint8_t>(a.get(), im)[i] = in.byte() & 1;
                break;
        }
    }
    // Applied after the fill, to the real part. The position wraps, so 200 in a list of 7 hits
    // index 4, and a later overwrite of the same place wins. An empty list is skipped because the
    // remainder needs n above 0.
    if (star && s.cls == mxINT32_CLASS && n > 0)
        for (auto [p, v] : s.overwrites) dataOf<std::int32_t>(a.get(), false)[p % n] = starValue(v, m.nNodes, m.nEdges);
    return a;
}

// The list an entries mutation resizes: the star list itself, by resize.
inline void applyResize(const std::string& role, Spec& s) {
    // The nominal edgeMap and edges have two columns and so keep their size; in effect starV and
    // starE are resized.
    if ((role == "starV" || role == "starE" || role == "edgeMap" || role == "edges") && s.resize != 0 && s.dims.size() == 2 && s.dims[1] == 1) {
        // Signed arithmetic lets a removal from a short list stop at 0 instead of wrapping: 2
        // entries with resize -3 leave none.
        long rows = static_cast<long>(s.dims[0]) + s.resize;
        s.dims[0] = static_cast<std::size_t>(std::max(0L, rows));
    }
}

struct Call {
    int nlhs = 0;
    Model model;
    std::vector<host::Array> args;

    // The pointers are borrowed from args, so the Call has to outlive their use.
    std::vector<const mxArray*> inputs() const {
        std::vector<const mxArray*> v;
        for (const auto& a : args) v.push_back(a.get());
        return v;
    }
};

// The order of reads is the input format: result count, input count, graph, then per input its
// selector, shape choice, mutation and data. Moving a read changes the meaning of every stored
// input.
inline Call decodeCall(const std::uint8_t* data, std::size_t size, const Target& t) {
    Reader in(data, size);
    Call c;
    c.nlhs = in.byte() % 6;
    const std::uint8_t nb = in.byte();
    // Three quarters of the byte values give the target's own input count; the others give 0 to 9,
    // which can be too few or too many.
    const int nrhs = nb < 192 ? static_cast<int>(t.roles.size()) : nb % 10;
    c.model = readModel(in, t);
    for (int i = 0; i < nrhs; ++i) {
        const std::string role = i < static_cast<int>(t.roles.size()) ? t.roles[static_cast<std::size_t>(i)] : "extra";
        const std::uint8_t selector = in.byte();
        Spec s = nominal(role, c.model, in, t);
        if (selector >= kNominalBelow) mutate(s, selector, in);
        // Resizing comes before the cap so that the final shape is the one checked.
        applyResize(role, s);
        capShape(s);
        c.args.push_back(build(role, s, c.model, in));
    }
    return c;
}

}  // namespace starmrf::fuzz
