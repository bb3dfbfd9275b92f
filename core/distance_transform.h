// Min-sum messages through the pairwise forms that allow them in O(S):
//
//   out(y) = min_x h(x) + w·f(x, y)
//
//   Potts             f = [x ≠ y]              out = min(h(y), min h + w)
//   truncated linear  f = min(|x − y|, t)      two sweeps of out(y) = min(out(y), out(y ∓ 1) + w),
//                                              then min with min h + w·t
//   truncated quad.   f = min((x − y)², t)     the lower envelope of the parabolas
//                                              h(x) + w·(y − x)², then min with min h + w·t
//
// h holds finite values or +Inf (a state that no labelling can take); out is
// +Inf where no finite h reaches.  w ≥ 0 and t > 0 (t may be +Inf).  Nothing is
// allocated: the envelope's two index rows come from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace starmrf {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Four running minima side by side, so that the comparisons need not wait
// for one another.
inline double minOf(const double* h, std::int32_t S) {
    double a = kInfinity, b = kInfinity, c = kInfinity, d = kInfinity;
    std::int32_t x = 0;
    for (; x + 4 <= S; x += 4) {
        a = h[x] < a ? h[x] : a;
        b = h[x + 1] < b ? h[x + 1] : b;
        c = h[x + 2] < c ? h[x + 2] : c;
        d = h[x + 3] < d ? h[x + 3] : d;
    }
    for (; x < S; x++) a = h[x] < a ? h[x] : a;
    a = b < a ? b : a;
    c = d < c ? d : c;
    return c < a ? c : a;
}

// w·t with 0·Inf read as 0 (a zero weight costs nothing however far apart).
inline double truncatedCost(double w, double t) { return w == 0 ? 0 : w * t; }

inline void capAt(double* out, std::int32_t S, double cap) {
    for (std::int32_t y = 0; y < S; y++) out[y] = cap < out[y] ? cap : out[y];
}

inline void pottsMessage(const double* h, double* out, std::int32_t S, double w) {
    const double cap = minOf(h, S) + w;
    for (std::int32_t y = 0; y < S; y++) out[y] = h[y] < cap ? h[y] : cap;
}

inline void truncLinearMessage(const double* h, double* out, std::int32_t S, double w, double t) {
    const double lo = minOf(h, S);
    out[0] = h[0];
    for (std::int32_t y = 1; y < S; y++) {
        const double v = out[y - 1] + w;
        out[y] = v < h[y] ? v : h[y];
    }
    for (std::int32_t y = S - 2; y >= 0; y--) {
        const double v = out[y + 1] + w;
        out[y] = v < out[y] ? v : out[y];
    }
    capAt(out, S, lo + truncatedCost(w, t));
}

// The lower envelope of the parabolas h(q) + w·(y − q)² over the q with
// finite h (w > 0): v (S indices) and z (S + 1 breakpoints) are its rows,
// parabola v[k] lowest on [z[k], z[k + 1]], z[count] = +Inf; returns count.
inline std::int32_t lowerEnvelope(const double* h, std::int32_t S, double w, std::int32_t* v, double* z) {
    std::int32_t k = -1;
    for (std::int32_t q = 0; q < S; q++) {
        if (h[q] == kInfinity) continue;
        const double fq = h[q] + w * double(q) * double(q);
        double s = -kInfinity;
        while (k >= 0) {
            const std::int32_t r = v[k];
            s = (fq - (h[r] + w * double(r) * double(r))) / (2 * w * double(q - r));
            if (s > z[k]) break;
            k--;
        }
        if (k < 0) s = -kInfinity;
        k++;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kInfinity;
    }
    return k + 1;
}

// v and z are the envelope's rows (lowerEnvelope).
inline void truncQuadMessage(const double* h, double* out, std::int32_t S, double w, double t, std::int32_t* v,
                             double* z) {
    const double lo = minOf(h, S);
    if (lo == kInfinity || w == 0) {
        for (std::int32_t y = 0; y < S; y++) out[y] = lo;
        return;
    }
    lowerEnvelope(h, S, w, v, z);
    std::int32_t k = 0;
    for (std::int32_t y = 0; y < S; y++) {
        while (z[k + 1] < double(y)) k++;
        const double d = double(y - v[k]);
        out[y] = h[v[k]] + w * d * d;
    }
    capAt(out, S, lo + truncatedCost(w, t));
}

// The general road, O(S²): out(y) = min_x h(x) + T(y, x), T column-major
// S x S (column x runs over y), states that no labelling can take skipped.
inline void generalMessage(const double* h, const double* T, double* out, std::int32_t S) {
    for (std::int32_t y = 0; y < S; y++) out[y] = kInfinity;
    for (std::int32_t x = 0; x < S; x++) {
        const double hx = h[x];
        if (hx == kInfinity) continue;
        const double* c = T + std::size_t(S) * x;
        for (std::int32_t y = 0; y < S; y++) {
            const double t = hx + c[y];
            out[y] = t < out[y] ? t : out[y];
        }
    }
}

}  // namespace starmrf
