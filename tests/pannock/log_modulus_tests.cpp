// logModulus against logR, which it must equal bit for bit: special values,
// the edges of its reduction, and millions of elements drawn from the ranges
// potentials take and from every binade.
#include "log_modulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Comparing bytes tells 0.0 from -0.0, which == would not, and lets a NaN match only a NaN with
// the same sign and payload.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult agrees(double re, double im) {
    const double want = logR(re, im), got = logModulus(re, im);
    if (sameBits(want, got)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "logR(" << std::hexfloat << re << ", " << im << ") = " << want
                                         << ", logModulus gives " << got;
}

TEST(PannockLogModulus, AgreesOnSpecialValues) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min(), huge = std::numeric_limits<double>::max();
    // The squares of {1e154, 1e154} are 1e308 each and fit, but their sum exceeds the largest
    // double, about 1.8e308; the square of 1e-160 is subnormal.
    const double cases[][2] = {
        {0, 0}, {-0.0, 0}, {0, -0.0}, {1, 0}, {-1, 0}, {0, 1}, {1, 1e-300}, {inf, 0}, {0, -inf}, {nan, 1},
        {1, nan}, {tiny, 0}, {tiny, tiny}, {huge, 0}, {huge, huge}, {2, 0}, {0.5, 0}, {0x1p-1022, 0},
        {std::sqrt(2.0), 0}, {std::sqrt(0.5), 0}, {std::nextafter(std::sqrt(2.0), 0.0), 0},
        {1 + 0x1p-52, 0}, {1 - 0x1p-53, 0}, {1, 0x1p-30}, {3, 4}, {0.75, -0.25}, {1e154, 1e154}, {1e-160, 0},
    };
    for (const auto& c : cases) EXPECT_TRUE(agrees(c[0], c[1]));
    // Every grid point c = 1 + j/64 and its neighbours, in many binades.
    for (int j = -19; j <= 27; ++j)
        for (int e : {-1074, -600, -1, 0, 1, 40, 1000})
            for (double d : {-0x1p-60, 0.0, 0x1p-60, 1.0 / 128, -1.0 / 128}) {
                // With e = -1074, ldexp rounds each of these values, 0.695 to 1.43 times the
                // smallest subnormal, to that subnormal.
                const double x = std::ldexp(1 + j / 64.0 + d, e);
                EXPECT_TRUE(agrees(x, 0)) << j << " " << e;
                // At x = 1 the real part contributes nothing, so the whole result, about 5e-19,
                // comes from the imaginary part.
                EXPECT_TRUE(agrees(x, x * 1e-9)) << j << " " << e;
            }
}

TEST(PannockLogModulus, AgreesOnMillionsOfElements) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> re(0.5, 1.5), im(-0.3, 0.3), exponent(-1074, 1024), unit(-1, 1);
    long mismatches = 0;
    for (long i = 0; i < 3000000; ++i) {
        double a, b;
        switch (i % 4) {
            case 0: a = re(rng); b = im(rng); break;                      // benchmark potentials
            // Here i % 60 takes only 1, 5, ..., 57, and at 57 the offset is too small to move a
            // from 1; i % 37 takes every shift from 0 to 36.
            case 1: a = 1 + std::ldexp(unit(rng), -int(i % 60)); b = std::ldexp(unit(rng), -int(i % 37)); break;  // near 1
            case 2: a = std::ldexp(unit(rng), int(exponent(rng))); b = std::ldexp(unit(rng), int(exponent(rng))); break;
            default: {  // any bits
                // Raw bits also yield infinities, subnormals and NaNs with arbitrary payloads.
                std::uint64_t x = rng(), y = rng();
                std::memcpy(&a, &x, sizeof a);
                std::memcpy(&b, &y, sizeof b);
            }
        }
        // The counter advances only on a disagreement, and just the first five are printed; later
        // ones still reach the final total.
        if (!agrees(a, b) && ++mismatches <= 5) ADD_FAILURE() << agrees(a, b).message();
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
