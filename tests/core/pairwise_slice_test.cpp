// The complex slices of the Linux pairwise formula: the road with the range
// test cut short (complexQuotientSlice) against the road that tests every step
// of every entry (quotientSlice), byte for byte, NaN bits included, on
// quotient rows and potentials over the whole range of double; and the bound
// that lets the short road skip the test of the first steps, against that
// test itself.
#include "core_test_support.h"

#include "allocator.h"
#include "scaled_rows.h"
#include "star_graph.h"
#include "sumproduct_pairwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace sumproduct;

// A part of a complex number: mostly ordinary values, else one of the values
// that try the range rule (huge, near the bottom of the normal range,
// subnormal, signed zeros, infinities, NaNs of either sign and two payloads).
double drawPart(std::mt19937_64& rng, int extremeOneIn) {
    std::uniform_real_distribution<double> unit(0.25, 2.0);
    const double sign = rng() % 2 ? -1.0 : 1.0;
    if (rng() % std::uint64_t(extremeOneIn) != 0) return sign * unit(rng);
    std::uint64_t nanBits;
    switch (rng() % 9) {
        case 0: return sign * std::ldexp(unit(rng), 900 + int(rng() % 124));
        case 1: return sign * std::ldexp(unit(rng), -1022 - int(rng() % 4) + int(rng() % 120));
        case 2: return sign * std::ldexp(unit(rng), -1074 + int(rng() % 52));
        case 3: return sign * 0.0;
        case 4: return sign * std::numeric_limits<double>::infinity();
        case 5:
            nanBits = (rng() % 2 ? 0xFFF8000000000000ull : 0x7FF8000000000000ull) | (rng() % 2 ? 0x1234ull : 0);
            double nan;
            std::memcpy(&nan, &nanBits, sizeof nan);
            return nan;
        case 6: return sign * std::ldexp(unit(rng), -600 + int(rng() % 1200));
        case 7: return sign * std::ldexp(unit(rng), 500 + int(rng() % 30));  // pairs near the top
        default: return sign * std::ldexp(unit(rng), -520 + int(rng() % 30));  // pairs near the bottom
    }
}

struct SliceCase {
    std::int32_t S;
    std::vector<double> q1R, q1I, q2R, q2I, potR, potI;
};

// Rows of one common scale each (so that whole rows sit near a bound of the
// range), single parts drawn from drawPart.
SliceCase drawCase(std::mt19937_64& rng, std::int32_t S) {
    SliceCase c;
    c.S = S;
    const int extremeOneIn = 2 + int(rng() % 12);
    int scale1 = int(rng() % 2100) - 1050, scale2 = int(rng() % 2100) - 1050, potScale = 0;
    const bool edge = rng() % 4 == 0;  // products q1(i) × q2(j) at a bound of the range, potentials bringing them back
    if (edge) {
        const bool bottom = rng() % 2;
        scale2 = (bottom ? -1022 : 1023) - scale1 + int(rng() % 9) - 4;
        potScale = bottom ? 20 + int(rng() % 80) : -20 - int(rng() % 80);
    }
    auto row = [&](std::vector<double>& R, std::vector<double>& I, int scale, std::size_t n) {
        const bool scaled = edge || rng() % 3 == 0;
        for (std::size_t s = 0; s < n; s++) {
            double r = drawPart(rng, extremeOneIn), i = rng() % 4 ? drawPart(rng, extremeOneIn) : 0.0;
            if (scaled) {
                r = std::ldexp(r, scale);
                i = std::ldexp(i, scale);
            }
            R.push_back(r);
            I.push_back(i);
        }
    };
    row(c.q1R, c.q1I, scale1, std::size_t(S));
    row(c.q2R, c.q2I, scale2, std::size_t(S));
    row(c.potR, c.potI, potScale, std::size_t(S) * std::size_t(S));
    return c;
}

// The slice by both roads (the short one at a state count fixed at compile
// time, FixedS, or run-time with 0), byte for byte.
template <int FixedS>
void expectSameSlice(const SliceCase& c, int caseNumber) {
    const std::int32_t S = c.S;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    const SumProductModel m = {1, S, 1, nullptr, nullptr, c.potR.data(), c.potI.data(), 0, 1, 0.0, nullptr, nullptr};
    std::vector<double> shortR(SS, 7.0), shortI(SS, 7.0), testedR(SS, 7.0), testedI(SS, 7.0);
    SliceScratch shortScratch = {&systemAllocator(), nullptr, false}, testedScratch = shortScratch;
    const QuotientRange a = complexQuotientRange<FixedS>(c.q1R.data(), c.q1I.data(), S);
    const QuotientRange b = complexQuotientRange<FixedS>(c.q2R.data(), c.q2I.data(), S);
    complexQuotientSlice<FixedS>(m, 0, c.q1R.data(), c.q1I.data(), c.q2R.data(), c.q2I.data(), a.zero || b.zero,
                                 complexPairProductsKept(a, b), a.unbounded || b.unbounded, shortR.data(), shortI.data(),
                                 &shortScratch);
    quotientSlice<true, FixedS>(m, 0, c.q1R.data(), c.q1I.data(), c.q2R.data(), c.q2I.data(), testedR.data(),
                                testedI.data(), &testedScratch);
    systemAllocator().release(systemAllocator().context, shortScratch.exponent);
    systemAllocator().release(systemAllocator().context, testedScratch.exponent);
    ASSERT_FALSE(shortScratch.failed || testedScratch.failed);
    EXPECT_EQ(0, std::memcmp(shortR.data(), testedR.data(), SS * sizeof(double))) << "case " << caseNumber << ", S " << S;
    EXPECT_EQ(0, std::memcmp(shortI.data(), testedI.data(), SS * sizeof(double))) << "case " << caseNumber << ", S " << S;
}

TEST(ComplexPairwiseSlice, ShortRoadKeepsEveryBit) {
    std::mt19937_64 rng(20261226);
    for (int n = 0; n < 6000; n++) {
        const std::int32_t S = std::int32_t(1 + rng() % 6);
        const SliceCase c = drawCase(rng, S);
        switch (S) {  // the state counts the modules fix at compile time, and a run-time one
            case 2: expectSameSlice<2>(c, n); break;
            case 4: expectSameSlice<4>(c, n); break;
            default: expectSameSlice<0>(c, n); break;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// Rows that the bound passes never have a first step q1(i) × q2(j) that
// loses its value; rows drawn around both margins, which the bound must
// hold without knowing where in the row each magnitude sits.
TEST(ComplexPairwiseSlice, BoundKeepsEveryFirstStep) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int passed = 0;
    for (int n = 0; n < 20000; n++) {
        const std::int32_t S = std::int32_t(1 + rng() % 4);
        // scales that put least·least and greatest·greatest near the bounds
        const int e1 = rng() % 2 ? -511 - int(rng() % 8) : 509 + int(rng() % 8);
        const int e2 = e1 < 0 ? -508 - int(rng() % 8) : 508 + int(rng() % 8);
        std::vector<double> R1, I1, R2, I2;
        for (std::int32_t s = 0; s < S; s++) {
            R1.push_back(std::ldexp(unit(rng), e1 + int(rng() % 3)));
            I1.push_back(rng() % 3 ? std::ldexp(unit(rng), e1 - int(rng() % 60)) : 0.0);
            R2.push_back(std::ldexp(unit(rng), e2 + int(rng() % 3)));
            I2.push_back(rng() % 3 ? std::ldexp(unit(rng), e2 - int(rng() % 60)) : 0.0);
        }
        const QuotientRange a = complexQuotientRange<0>(R1.data(), I1.data(), S);
        const QuotientRange b = complexQuotientRange<0>(R2.data(), I2.data(), S);
        if (!complexPairProductsKept(a, b)) continue;
        passed++;
        for (std::int32_t i = 0; i < S; i++)
            for (std::int32_t j = 0; j < S; j++) {
                const double xR = multiplyR(R1[i], I1[i], R2[j], I2[j]), xI = multiplyI(R1[i], I1[i], R2[j], I2[j]);
                ASSERT_FALSE(productLost(xR, xI, R1[i], I1[i], R2[j], I2[j]))
                    << "case " << n << " pair " << i << ", " << j;
            }
    }
    EXPECT_GT(passed, 1000);  // the draws reach the bound's side where it passes
}

// After no sweep the Linux formula is given no tables (every belief and
// message 0): its table must be that of zero tables, byte for byte, on potentials over
// the whole range (slices of finite potentials are written as 0/0; those
// with an infinity or a NaN are formed as any other).  A ring of five nodes,
// each pair of slices formed together.
template <bool Complex>
void expectNoSweepAsZeroTables(std::int32_t S, unsigned seed) {
    const std::int32_t V = 5, E = 2 * V;
    std::vector<std::int32_t> starV, starE;
    for (std::int32_t n = 0; n < V; n++) {
        starV.push_back(2 * n + 1);
        const std::int32_t a = (n + V - 1) % V, b = (n + 1) % V;
        starE.push_back(std::min(a, b) + 1);
        starE.push_back(std::max(a, b) + 1);
    }
    starV.push_back(E + 1);
    const Allocator& alloc = systemAllocator();
    StarGraph g{};
    std::int32_t* rev = nullptr;
    ASSERT_EQ(nullptr, convertStarLists(starV.data(), starV.size(), starE.data(), starE.size(), V, E, alloc, &g));
    ASSERT_EQ(nullptr, reverseEdgeTable(g, alloc, &rev));
    std::mt19937_64 rng(seed);
    const std::size_t SS = std::size_t(S) * std::size_t(S), count = SS * std::size_t(E);
    std::vector<double> potR, potI, nodeR(std::size_t(V * S), 1.0), nodeI(nodeR.size(), 0.0);
    for (std::size_t at = 0; at < count; at++) {
        potR.push_back(drawPart(rng, 8));
        potI.push_back(Complex ? drawPart(rng, 8) : 0.0);
    }
    const SumProductModel m = {V, S, E, nodeR.data(), Complex ? nodeI.data() : nullptr, potR.data(),
                               Complex ? potI.data() : nullptr, 0, 0, 0.0, &g, rev};
    std::vector<double> zeros(std::size_t(E) * std::size_t(S), 0.0), rows(4 * std::size_t(S), 0.0);
    auto table = [&](bool none, std::vector<double>* R, std::vector<double>* I) {
        R->assign(count, 7.0);
        I->assign(Complex ? count : 0, 7.0);
        const double* z = none ? nullptr : zeros.data();
        const PairwiseTables t = {z, Complex ? z : nullptr, z, Complex ? z : nullptr,
                                  rows.data(), Complex ? rows.data() + S : nullptr,
                                  rows.data() + 2 * S, Complex ? rows.data() + 3 * S : nullptr};
        const char* refusal = sumProductPairwise<Complex, Quiet>(m, t, R->data(), Complex ? I->data() : nullptr, alloc);
        EXPECT_EQ(nullptr, refusal);
    };
    std::vector<double> noneR, noneI, zeroR, zeroI;
    table(true, &noneR, &noneI);
    table(false, &zeroR, &zeroI);
    EXPECT_EQ(0, std::memcmp(noneR.data(), zeroR.data(), count * sizeof(double))) << "S " << S << ", seed " << seed;
    if (Complex) {
        EXPECT_EQ(0, std::memcmp(noneI.data(), zeroI.data(), count * sizeof(double))) << "S " << S << ", seed " << seed;
    }
    alloc.release(alloc.context, rev);
    freeStarGraph(&g, alloc);
}

TEST(PairwiseAfterNoSweep, NoTablesGiveTheTableOfZeroTables) {
    if (kWindowsBuild) GTEST_SKIP() << "the direct formula always has its tables";
    for (std::int32_t S : {1, 2, 3, 4, 8})
        for (unsigned seed = 1; seed <= 12; seed++) {
            expectNoSweepAsZeroTables<false>(S, seed);
            expectNoSweepAsZeroTables<true>(S, seed);
        }
}

}  // namespace
