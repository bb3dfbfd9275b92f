// Running products of messages kept inside the range of double.
//
// A product of many messages (a node of high degree: 2,000 factors of about
// 1/4 each is 2^-4000) leaves the range of double although its normalised
// value is an ordinary number.  So every running product is held as a row v
// standing for v·2^e: whenever the largest magnitude in v leaves the safe
// range [2^-256, 2^256], v is multiplied by an exact power of two that brings
// it into [1/2, 1).  Scaling by a power of two changes no bit of a normal
// number, and a product of two rows of the safe range stays normal, so where
// the plain product never leaves the range the results are bit for bit those
// of the plain product; where it would, they are now the finite, correct
// ones.  Every such product is normalised before use, so a row's power of two
// drops out; only products of separately scaled scalars (one per pair of
// states) carry their exponent, and are brought to a common one before they
// are summed (alignExponents).
//
// The magnitude of a complex entry is max(|re|, |im|), within a factor √2 of
// its modulus: enough for a range test.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

const double kSafeHigh = 0x1p256;
const double kSafeLow = 0x1p-256;

inline bool inSafeRange(double largest) { return largest >= kSafeLow && largest <= kSafeHigh; }

// Largest |v[s]| (NaN entries are passed over).
inline double largestMagnitude(const double* v, std::int32_t S) {
    double big = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const double a = std::fabs(v[s]);
        big = a > big ? a : big;
    }
    return big;
}

inline double largestMagnitude(const double* re, const double* im, std::int32_t S) {
    double big = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const double a = std::fabs(re[s]), b = std::fabs(im[s]);
        big = a > big ? a : big;
        big = b > big ? b : big;
    }
    return big;
}

// The power of two to take out of a row whose largest magnitude is big: 0
// inside the safe range, and 0 where no power of two helps (all zero, an
// infinity, only NaN).
inline int excessExponent(double big) {
    if (inSafeRange(big) || !(big > 0) || !(big <= 1.7976931348623157e308)) return 0;
    int e;
    std::frexp(big, &e);
    return e;
}

// v ← v·2^-e with e = excessExponent(largest |v|); returns e.
inline int keepInRange(double* v, std::int32_t S) {
    const int e = excessExponent(largestMagnitude(v, S));
    if (e != 0)
        for (std::int32_t s = 0; s < S; s++) v[s] = std::ldexp(v[s], -e);
    return e;
}

inline int keepInRange(double* re, double* im, std::int32_t S) {
    const int e = excessExponent(largestMagnitude(re, im, S));
    if (e != 0)
        for (std::int32_t s = 0; s < S; s++) {
            re[s] = std::ldexp(re[s], -e);
            im[s] = std::ldexp(im[s], -e);
        }
    return e;
}

// A scalar running product x·2^(*e), and its complex form.
inline void keepScalarInRange(double* x, int* e) { *e += keepInRange(x, 1); }
inline void keepScalarInRange(double* re, double* im, int* e) { *e += keepInRange(re, im, 1); }

// Brings count scalars x[i]·2^e[i] to the largest exponent among the non-zero
// ones, so that they can be summed and divided by their sum:
// x[i] ← x[i]·2^(e[i] − max e).  Zeros and NaN carry no magnitude and are
// left as they are.  A no-op when every exponent is 0.
inline void alignExponents(double* x, const int* e, std::size_t count) {
    int top = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; i++)
        if (x[i] != 0 && x[i] == x[i] && (!any || e[i] > top)) {
            top = e[i];
            any = true;
        }
    for (std::size_t i = 0; i < count; i++)
        if (e[i] != top) x[i] = std::ldexp(x[i], e[i] - top);
}

inline void alignExponents(double* re, double* im, const int* e, std::size_t count) {
    int top = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; i++)
        if ((re[i] != 0 || im[i] != 0) && re[i] == re[i] && im[i] == im[i] && (!any || e[i] > top)) {
            top = e[i];
            any = true;
        }
    for (std::size_t i = 0; i < count; i++)
        if (e[i] != top) {
            re[i] = std::ldexp(re[i], e[i] - top);
            im[i] = std::ldexp(im[i], e[i] - top);
        }
}
