// Complex scalar arithmetic on (real, imaginary) pairs of doubles.  Each
// operation is two functions, R for the real half and I for the imaginary
// half, taking the same arguments: a = ar + i·ai first, b = br + i·bi second.
// Schoolbook forms, no rescaling; the modules are built without contraction,
// so no product is fused into a sum.
#pragma once

#include "build_config.h"

#include <cmath>

// |x − y|, and NaN when either side is NaN.
inline double absoluteDif(double x, double y) { return x > y ? x - y : y - x; }

// a·b
inline double multiplyR(double ar, double ai, double br, double bi) { return ar * br - ai * bi; }
inline double multiplyI(double ar, double ai, double br, double bi) { return ar * bi + ai * br; }

// Intermediate precision of the quotient and the logarithm: the Linux builds
// hold sums such as re² + im² in extended precision, so that parts past 1e154
// do not overflow them; the Windows builds round them to double.
#if STARMRF_WINDOWS_BUILD
typedef double Wide;
#else
typedef long double Wide;
#endif

// |b|² as the quotients below form it: formed once, it divides a whole row
// by one b with the same results as divideR and divideI entry by entry.
inline Wide divisorNorm(double br, double bi) {
    Wide c = br, d = bi;
    return c * c + d * d;
}
inline double divideByR(double ar, double ai, double br, double bi, Wide norm) {
    Wide a = ar, b = ai, c = br, d = bi;
    return static_cast<double>((a * c + b * d) / norm);
}
inline double divideByI(double ar, double ai, double br, double bi, Wide norm) {
    Wide a = ar, b = ai, c = br, d = bi;
    return static_cast<double>((b * c - a * d) / norm);
}

// a/b over |b|²; b = 0 gives NaN in both halves.
inline double divideR(double ar, double ai, double br, double bi) {
    return divideByR(ar, ai, br, bi, divisorNorm(br, bi));
}
inline double divideI(double ar, double ai, double br, double bi) {
    return divideByI(ar, ai, br, bi, divisorNorm(br, bi));
}

// |z|²
inline double absSquared(double re, double im) { return re * re + im * im; }

// Principal logarithm: ln|z| + i·arg z, arg in [−π, π].
inline double logR(double re, double im) {
    Wide r = re, i = im;
    return static_cast<double>(std::log(std::sqrt(r * r + i * i)));
}
inline double logI(double re, double im) { return std::atan2(im, re); }

// exp(re)·(cos im + i·sin im), with exp(re) rounded to double first.
inline double expR(double re, double im) { return std::exp(re) * std::cos(im); }
inline double expI(double re, double im) { return std::exp(re) * std::sin(im); }
