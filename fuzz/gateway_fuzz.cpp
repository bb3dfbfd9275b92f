// libFuzzer target: one gateway call per input, through the stand-in host.
//
// Built once per module (fuzz/CMakeLists.txt) with the module's sources linked
// in, and told the module by
//   FUZZ_MODULE      its name
//   FUZZ_INPUTS      its inputs by position (roles: EdgePot NodePot Maximize
//                    MaxIter OptTol starV starE x)
//   FUZZ_OUTPUTS     the results it fills
//   FUZZ_POTENTIALS  "real", "complex" or "none"
// The bytes decode as fuzz/layout.h describes.  Beside what the sanitizers
// catch, a call fails the run when it breaks a host rule (CallResult::faults),
// leaves a requested result slot empty on a normal return, or an inference
// module returns without exactly one status line (FUZZ_STATUS_LINE 1; a
// quiet module, 0, must print none unless its Verbose asks).  With FUZZ_VERBOSE set in
// the environment, every call's outcome is printed (for replaying findings).
#include "layout.h"

#include "standin/host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using namespace starmrf::fuzz;
namespace host = starmrf::host;

const std::vector<std::string> kRoles = splitRoles(FUZZ_INPUTS);
const std::string kPotentials = FUZZ_POTENTIALS;

struct Model {
    std::int32_t nNodes = 0, nStates = 0, nEdges = 0;
    std::vector<std::int32_t> starV, starE;  // 1-based
    std::vector<std::int32_t> edgeMap;       // nEdges x 2, column-major (layout.h)
    std::int32_t nUndirected = 0;
};

Model readModel(Reader& in) {
    Model m;
    m.nNodes = in.byte() % 13;
    m.nStates = in.byte() % 6;
    int edges = in.byte() % 25;
    std::vector<std::vector<std::int32_t>> nb(static_cast<std::size_t>(m.nNodes));
    for (int e = 0; e < edges; ++e) {
        std::uint8_t a = in.byte(), b = in.byte();
        if (m.nNodes == 0) continue;
        std::int32_t u = a % m.nNodes, v = b % m.nNodes;
        nb[static_cast<std::size_t>(u)].push_back(v);
        if (u != v) nb[static_cast<std::size_t>(v)].push_back(u);
    }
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
    for (std::int32_t n = 0, p = 0; n < m.nNodes; ++n)
        for (; p < m.starV[static_cast<std::size_t>(n) + 1] - 1; ++p) {
            const std::int32_t v = m.starE[static_cast<std::size_t>(p)] - 1;
            const std::pair<std::int32_t, std::int32_t> key{std::min(n, v), std::max(n, v)};
            auto at = std::find(seen.begin(), seen.end(), key);
            if (at == seen.end()) at = seen.insert(seen.end(), key);
            m.edgeMap[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(at - seen.begin()) + 1;
            m.edgeMap[m.starE.size() + static_cast<std::size_t>(p)] = n == key.first ? 0 : 1;
        }
    m.nUndirected = static_cast<std::int32_t>(seen.size());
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

Spec nominal(const std::string& role, const Model& m, Reader& in) {
    Spec s;
    auto S = static_cast<std::size_t>(m.nStates);
    if (role == "EdgePot" || role == "NodePot") {
        s.complex = kPotentials == "complex";
        s.dims = role == "EdgePot" ? host::Dims{S, S, static_cast<std::size_t>(m.nEdges)}
                                   : host::Dims{static_cast<std::size_t>(m.nNodes), S};
    } else if (role == "psi") {
        s.complex = kPotentials == "complex";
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

void mutate(Spec& s, std::uint8_t selector, Reader& in) {
    static const mxClassID classes[] = {mxSINGLE_CLASS, mxINT32_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS, mxCELL_CLASS,
                                        mxDOUBLE_CLASS /* sparse */, mxINT8_CLASS, mxUINT32_CLASS, mxDOUBLE_CLASS};
    switch ((selector - kNominalBelow) % kMutations) {
        case kClass: {
            std::uint8_t b = in.byte() % (sizeof classes / sizeof classes[0]);
            s.cls = classes[b];
            s.sparse = b == 5;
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
                std::uint8_t p = in.byte();
                s.overwrites.push_back({p, in.byte()});
            }
            break;
        }
    }
}

// Elements of a shape, saturating just past the cap.
std::size_t elements(const host::Dims& d) {
    if (d.empty() || std::find(d.begin(), d.end(), 0) != d.end()) return 0;
    std::size_t n = 1;
    for (std::size_t e : d) n = n > kElementCap / e ? kElementCap + 1 : n * e;
    return n;
}

void capShape(Spec& s) {
    if (s.sparse || s.cls == mxCHAR_CLASS) {  // the host makes these two-dimensional only
        std::size_t rows = s.dims.empty() ? 0 : s.dims[0], cols = 1;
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
        double product = 1;
        for (std::size_t e : s.dims) product *= e ? static_cast<double>(e) : 1.0;
        if (product <= 281474976710656.0) break;
        *std::max_element(s.dims.begin(), s.dims.end()) = 0;
    }
}

template <typename T>
T* dataOf(mxArray* a, bool imag) {
    return static_cast<T*>(imag ? static_cast<void*>(mxGetPi(a)) : mxGetData(a));
}

host::Array build(const std::string& role, const Spec& s, const Model& m, Reader& in) {
    const std::size_t n = elements(s.dims);
    const bool star = role == "starV" || role == "starE" || role == "edgeMap";
    const bool scalar = isScalarRole(role);

    auto value = [&](std::size_t i) {
        std::uint8_t b = in.byte();
        if (scalar && i == 0) return scalarValue(role, b);
        return dataValue(s.specialData ? static_cast<std::uint8_t>(b | 0x80) : b);
    };

    if (s.sparse) {
        std::vector<double> full(n);
        for (std::size_t i = 0; i < n; ++i) full[i] = value(i);
        return host::sparseArray(s.dims[0], s.dims[1], full);
    }
    if (s.cls == mxCHAR_CLASS) {
        std::string text(n, ' ');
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
                const std::vector<std::int32_t>& list = role == "starV" ? m.starV : role == "starE" ? m.starE : m.edgeMap;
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
    if (star && s.cls == mxINT32_CLASS && n > 0)
        for (auto [p, v] : s.overwrites) dataOf<std::int32_t>(a.get(), false)[p % n] = starValue(v, m.nNodes, m.nEdges);
    return a;
}

// The list an entries mutation resizes: the star list itself, by resize.
void applyResize(const std::string& role, Spec& s) {
    if ((role == "starV" || role == "starE" || role == "edgeMap") && s.resize != 0 && s.dims.size() == 2 && s.dims[1] == 1) {
        long rows = static_cast<long>(s.dims[0]) + s.resize;
        s.dims[0] = static_cast<std::size_t>(std::max(0L, rows));
    }
}

std::size_t count(const std::string& text, const char* what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Larger requests take the "Out of memory" exit: small enough that results
    // built from the inputs reach it (a feature expansion of 1,024 entries
    // needs 4.2 MB).
    host::setAllocationLimit(std::size_t(4) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const int nlhs = in.byte() % 6;
    const std::uint8_t nb = in.byte();
    const int nrhs = nb < 192 ? static_cast<int>(kRoles.size()) : nb % 10;
    const Model m = readModel(in);

    std::vector<host::Array> args;
    for (int i = 0; i < nrhs; ++i) {
        const std::string role = i < static_cast<int>(kRoles.size()) ? kRoles[static_cast<std::size_t>(i)] : "extra";
        const std::uint8_t selector = in.byte();
        Spec s = nominal(role, m, in);
        if (selector >= kNominalBelow) mutate(s, selector, in);
        applyResize(role, s);
        capShape(s);
        args.push_back(build(role, s, m, in));
    }
    std::vector<const mxArray*> inputs;
    for (const auto& a : args) inputs.push_back(a.get());

    host::CallResult r = host::callGateway(mexFunction, nlhs, inputs);

    static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;  // replaying: say what each call did
    if (verbose)
        std::fprintf(stderr, "nlhs %d, nrhs %d: %s\n", nlhs, nrhs, r.ok ? r.console.c_str() : r.error.c_str());

    std::string faults = r.faults();
    if (r.ok) {
        std::size_t filled = std::min<std::size_t>(r.out.size(), FUZZ_OUTPUTS);
        for (std::size_t i = 0; i < filled; ++i)
            if (!r.out[i]) faults += (faults.empty() ? "" : ", ") + std::string("left a requested result unset");
        const std::size_t lines = count(r.console, "Converged in ") + count(r.console, "Stopped after maxIter = ");
        if (kPotentials != "none" && FUZZ_STATUS_LINE && lines != 1)
            faults += (faults.empty() ? "" : ", ") + std::string("did not print exactly one status line");
        if (!FUZZ_STATUS_LINE && lines != 0)
            faults += (faults.empty() ? "" : ", ") + std::string("printed a status line");
    }
    if (!faults.empty()) {
        std::fprintf(stderr, "%s broke a host rule: %s\n  nlhs %d, nrhs %d, %s\n  console: %s\n", FUZZ_MODULE,
                     faults.c_str(), nlhs, nrhs, r.ok ? "returned" : ("error: " + r.error).c_str(),
                     r.console.c_str());
        std::abort();
    }
    return 0;
}
