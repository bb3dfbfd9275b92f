// ln|z| of a complex element, as logR gives it, bit for bit: what the cache of
// edge-potential logarithms calls once per distinct element.
//
// In the Linux builds logR is (double) logl(sqrtl(re² + im²)), and on x86 logl
// is the x87 instruction fyl2x: some 60 ns a call, most of what the cache
// costs.  Here the same extended-precision root s is formed the same way, and
// its logarithm L is approximated in extended precision to within a few units
// in its last place (64-bit significand):
//
//     s = 2^e · m, m in [√2/2, √2);  c = 1 + j/64 the nearest point of that
//     grid to m, |m − c| <= 1/128;  u = (m − c) / (m + c), |u| <= 2^-8;
//     ln m = ln c + 2·atanh u = ln c + 2u·(1 + u²/3 + u⁴/5 + u⁶/7 + ...),
//     L = e·ln 2 + ln c + 2·atanh u,
//
// m − c exact, ln c from a table correctly rounded to extended precision, the
// series cut where its rest is below 2^-67 relative.  The true logarithm, and
// the one logl returns (within about one unit), then lie within L ± |L|·2^-59,
// at least 16 units of the 64-bit significand; when both ends of that interval
// round to the same double, that double is the rounded logl(s).  Otherwise
// (about 2 % of the elements, where L lies near the midpoint of two doubles),
// and for 0, infinities and NaNs, logl itself is called.  The result is
// therefore logR's in every case; the agreement is tested on millions of
// elements (tests/pannock/).
//
// Other builds (the Windows behaviour, whose logR is in double, and targets
// whose long double is not the x87 format) call logR as it stands.
#pragma once

#include "complex_ops.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if !STARMRF_WINDOWS_BUILD && defined(__x86_64__) && LDBL_MANT_DIG == 64
#define PANNOCK_FAST_LOG_MODULUS 1
#else
#define PANNOCK_FAST_LOG_MODULUS 0
#endif

#if PANNOCK_FAST_LOG_MODULUS

// ln(1 + j/64) for j = −19 ... 27, correctly rounded.
static const long double kLogGrid[47] = {
    -3.522205935893520991121429e-1L, -3.302416868705768562794078e-1L, -3.087354816496132696824421e-1L,
    -2.876820724517809274392190e-1L, -2.670627852490452462926872e-1L, -2.468600779315257978846419e-1L,
    -2.270574506353460848586129e-1L, -2.076393647782445016154410e-1L, -1.885911698075500223589236e-1L,
    -1.698990367953974729004249e-1L, -1.515498981272009378406898e-1L, -1.335313926245226231463436e-1L,
    -1.158318155251217050991201e-1L, -9.844007281325251990288857e-2L, -8.134563945395240588734236e-2L,
    -6.453852113757117167292392e-2L, -4.800921918636060775200363e-2L, -3.174869831458030115699628e-2L,
    -1.574835696813916860754951e-2L, 0.0L, 1.550418653596525415085405e-2L,
    3.077165866675368837102821e-2L, 4.580953603129420316667927e-2L, 6.062462181643484258060613e-2L,
    7.522342123758752569860534e-2L, 8.961215868968713261995147e-2L, 1.037967936816435648260618e-1L,
    1.177830356563834545387941e-1L, 1.315763577887192725887161e-1L, 1.451820098444978972819351e-1L,
    1.586050301766385840933712e-1L, 1.718502569266592223400989e-1L, 1.849223384940119926639036e-1L,
    1.978257433299198803625721e-1L, 2.105647691073496376695528e-1L, 2.231435513142097557662951e-1L,
    2.355660713127669090775882e-1L, 2.478361639045812567806028e-1L, 2.599575244369260669720795e-1L,
    2.719337154836417588316695e-1L, 2.837681731306445983469012e-1L, 2.954642128938358763866819e-1L,
    3.070250352949118620751245e-1L, 3.184537311185346158102472e-1L, 3.297532863724679818144228e-1L,
    3.409265869705932103050892e-1L, 3.519764231571781846554475e-1L,
};

// (double) logl(s) for an extended-precision s, bit for bit.
inline double roundedLogOf(long double s) {
    std::uint64_t significand;
    std::uint16_t signAndExponent;
    std::memcpy(&significand, &s, sizeof significand);
    std::memcpy(&signAndExponent, reinterpret_cast<const unsigned char*>(&s) + 8, sizeof signAndExponent);
    // Zero, subnormal, negative, infinite, NaN or unnormal: as logl gives it.
    if (signAndExponent == 0 || signAndExponent >= 0x7fff || !(significand >> 63))
        return static_cast<double>(std::log(s));
    int e = int(signAndExponent) - 16383;
    int j;
    long double w;  // m − c, exact
    if (significand < 0xB504F333F9DE6484ull) {  // m = significand · 2^-63 in [1, √2)
        const std::uint64_t d = significand - (std::uint64_t(1) << 63);
        j = int((d + (std::uint64_t(1) << 56)) >> 57);
        w = static_cast<long double>(std::int64_t(d - (std::uint64_t(j) << 57))) * 0x1p-63L;
    } else {  // m = significand · 2^-64 in [√2/2, 1)
        e += 1;
        const std::uint64_t d = 0 - significand;  // 2^64 − significand
        j = -int((d + (std::uint64_t(1) << 57)) >> 58);
        w = -static_cast<long double>(std::int64_t(d - (std::uint64_t(-j) << 58))) * 0x1p-64L;
    }
    const long double u = w / ((2 + j / 32.0L) + w);  // m + c = 2c + (m − c)
    const long double u2 = u * u;
    const long double twoAtanh = 2 * (u + u * u2 * (1 / 3.0L + u2 * (1 / 5.0L + u2 * (1 / 7.0L))));
    const long double L = (e * 6.931471805599453094172321e-1L + kLogGrid[j + 19]) + twoAtanh;
    const long double margin = std::fabs(L) * 0x1p-59L;
    const double below = static_cast<double>(L - margin), above = static_cast<double>(L + margin);
    if (below != above || L == 0) return static_cast<double>(std::log(s));
    return below;
}

// logR(re, im), bit for bit.
inline double logModulus(double re, double im) {
    Wide r = re, i = im;
    return roundedLogOf(std::sqrt(r * r + i * i));
}

#else

inline double logModulus(double re, double im) { return logR(re, im); }

#endif
