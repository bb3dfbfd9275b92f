// How a fuzz input (a string of bytes) becomes one gateway call.  Read by the
// fuzz targets (gateway_fuzz.cpp) and written by the seed generator
// (make_seeds.cpp); bytes are read front to back and read as 0 once the input
// is used up, so a short input is a plain, well-formed call.
//
//   header   nlhs          b % 6 (0 ... 5 results requested)
//            nrhs          b < 192: the module's count, else b % 10
//            nNodes        b % 13
//            nStates       b % 6
//            edges         b % 25 undirected edges, then two bytes per edge:
//                          its ends u, v (each b % nNodes); u == v lists a
//                          self-loop once
//   inputs   per position: a selector byte (below 160: the nominal input of
//            that position's role, else mutation (b - 160) % kMutations), the
//            role's own bytes (x: its rows), the mutation's bytes, then the
//            data bytes of the array (both parts of a complex one)
//
// Nominal inputs: EdgePot nStates x nStates x nEdges and NodePot nNodes x
// nStates (double, complex where the module's potentials are), the scalars
// (double 1 x 1, from the scalar menu), starV and starE (int32 columns, the
// star form of the decoded graph, neighbours in ascending order), x (a double
// column, rows as xRows).  For starmrf_bp_mex: psi nStates x nStates x m (m
// the undirected edges), or one shared nStates x nStates when its role byte
// is odd; edgeMap (int32 nEdges x 2: each position's undirected edge, in
// order of first appearance, and 1 where the owner is the higher end);
// Messages nEdges x nStates when its role byte is odd, else empty.  For
// starmrf_map_mex: U nNodes x nStates, C as psi, edges (int32 m x 2, the ends
// of each undirected edge, self-loops included), Labels (nNodes x 1 of states
// 1 ... nStates) when its role byte is odd, else empty; form, weight, trunc,
// method, GapTol and BoundTol are scalars.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace starmrf::fuzz {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Every input array holds at most this many elements; a shape past it has
// its largest extent set to 0 (so huge extents appear with empty arrays).
constexpr std::size_t kElementCap = 2048;
constexpr int kNominalBelow = 160;
enum Mutation { kClass, kComplexity, kShape, kEmpty, kEntries, kMutations };

// Extents a shape mutation draws: small ones (b < 200: b % 8) or these.
inline const std::vector<std::size_t>& hugeExtents() {
    static const std::vector<std::size_t> v{46341, 65536, 2147483647u, 2147483648u, 4294967297u, 3000000000u};
    return v;
}

// Element values: b < 128 an ordinary positive value, else a special one.
inline double dataValue(std::uint8_t b) {
    static const double special[] = {0.0, -0.0, -1.0, NAN, INFINITY, -INFINITY, 1e300, -1e300, 4.9e-324,
                                     2147483648.0, -2147483649.0, 0.5, 2.9, -0.5, 1e-12, 100.0};
    if (b < 128) return 0.05 + b / 64.0;
    return special[b % (sizeof special / sizeof special[0])];
}

// Scalar inputs: b == 0 the role's ordinary value, else from this menu.  No
// value here runs more than 20 sweeps: the rest are refused or run none.
inline double scalarValue(const std::string& role, std::uint8_t b) {
    static const double menu[] = {0.0, 1.0, 2.0, 3.0, 20.0, 0.5, 2.9, -0.5, -3.0, NAN, INFINITY, -INFINITY,
                                  2147483648.0, -2147483649.0, -2147483648.5, 1e300, -1e300, 1e-300, 1e-4};
    if (b == 0) return role == "MaxIter"  ? 10.0
                       : role == "OptTol"   ? 1e-4
                       : role == "GapTol"   ? 1e-6
                       : role == "BoundTol" ? 1e-9
                                            : 0.0;
    return menu[b % (sizeof menu / sizeof menu[0])];
}

// Entries written into star lists (and int32 data where a count is harmless).
inline std::int32_t starValue(std::uint8_t b, std::int32_t nNodes, std::int32_t nEdges) {
    const std::int32_t menu[] = {0, -1, 1, nNodes, nNodes + 1, nEdges, nEdges + 1, nEdges + 2,
                                 std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    if (b < 128) return b % 16;
    return menu[b % (sizeof menu / sizeof menu[0])];
}

// Rows of a nominal x: b < 224 few, else long enough that its expansion
// passes the fuzz allocator's limit.
inline std::size_t xRows(std::uint8_t b) {
    static const std::size_t longer[] = {512, 1024, 2048};
    return b < 224 ? b % 48 : longer[b % 3];
}

inline std::vector<std::string> splitRoles(const std::string& inputs) {
    std::istringstream in(inputs);
    std::vector<std::string> roles;
    for (std::string r; in >> r;) roles.push_back(r);
    return roles;
}

inline bool isScalarRole(const std::string& r) {
    return r == "Maximize" || r == "MaxIter" || r == "OptTol" || r == "Damping" || r == "Threads" || r == "Verbose" ||
           r == "form" || r == "weight" || r == "trunc" || r == "method" || r == "GapTol" || r == "BoundTol";
}

}  // namespace starmrf::fuzz
