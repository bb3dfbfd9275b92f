// The ten scalar functions, compiled with the Linux and the Windows switch.
#include "complex_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ComplexOps, AbsoluteDifference) {
    EXPECT_EQ(absoluteDif(3, 5), 2);
    EXPECT_EQ(absoluteDif(5, 3), 2);
    EXPECT_EQ(absoluteDif(4, 4), 0);
    EXPECT_TRUE(std::isnan(absoluteDif(kNaN, 1)));
    EXPECT_TRUE(std::isnan(absoluteDif(1, kNaN)));
}

TEST(ComplexOps, ProductAndQuotient) {
    EXPECT_EQ(multiplyR(1, 2, 3, 4), -5);
    EXPECT_EQ(multiplyI(1, 2, 3, 4), 10);
    EXPECT_NEAR(divideR(1, 2, 3, 4), 0.44, 1e-15);
    EXPECT_NEAR(divideI(1, 2, 3, 4), 0.08, 1e-15);
    for (double ar : {1.0, 0.0}) {  // anything over (0, 0) is NaN in both halves
        EXPECT_TRUE(std::isnan(divideR(ar, 0, 0, 0)));
        EXPECT_TRUE(std::isnan(divideI(ar, 0, 0, 0)));
    }
}

TEST(ComplexOps, ModulusLogarithmExponential) {
    EXPECT_EQ(absSquared(3, 4), 25);
    EXPECT_DOUBLE_EQ(logR(3, 4), 1.6094379124341003);
    EXPECT_EQ(logR(0, 0), -INFINITY);
    EXPECT_EQ(logI(0, 0), 0);
    EXPECT_DOUBLE_EQ(logI(0, 1), kPi / 2);
    EXPECT_DOUBLE_EQ(logI(-1, +0.0), kPi);
    EXPECT_DOUBLE_EQ(logI(-1, -0.0), -kPi);
    EXPECT_TRUE(std::isnan(logR(kNaN, 1)));
    EXPECT_NEAR(expR(0, kPi), -1, 1e-15);
    EXPECT_NEAR(expI(0, kPi / 2), 1, 1e-15);
    EXPECT_TRUE(std::isnan(expI(710, 0)));  // exp(710) is infinite, times sin 0
}

// Parts past 1e154 overflow re² + im² in double; the Linux builds hold it wider.
TEST(ComplexOps, HugeParts) {
    const double big = 1e200;
    if (kWindowsBuild) {
        EXPECT_EQ(logR(big, 0), INFINITY);
        EXPECT_TRUE(std::isnan(divideR(big, 0, big, 0)));
    } else {
        EXPECT_NEAR(logR(big, 0), 200 * std::log(10.0), 1e-12);
        EXPECT_DOUBLE_EQ(divideR(big, 0, big, 0), 1.0);
    }
}

}  // namespace
