// Loopy belief propagation with the options of the front door starmrf_bp:
// damping, max-product, and the potentials read as the caller has them, one
// S x S matrix shared by every edge or one per undirected edge, never
// expanded to one slice per directed edge.  The module starmrf_bp_mex and the
// program starmrf-run both sweep with it.
//
// The sweeps are those of the sum-product engine (sumproduct_engine.h), varied
// through its policy hooks:
//   ψ of position k     psi_e with e = edgeMap(k, 1), read transposed when
//                       edgeMap(k, 2) = 1 (the owner is the edge's second end);
//   max-product         newm(a) = max_b ψ_k(b, a)·temp(b), then normalised;
//   a shared ψ of a     with Formed and m.psiForm recognised (psi_forms.h): real
//   form (Formed)       messages in O(S), max-product for Potts and the truncated
//                       linear and quadratic forms, sum-product for Potts;
//   damping α           new_msg[k] ← normalise((1 − α)·new_msg[k] + α·old_msg[k]),
//                       skipped entirely for α = 0;
//   after every sweep   Notes::sweepDone(m, report): what the caller keeps or
//                       shows of the sweep (nothing here: the core prints nothing);
//                       false ends the run there (m.stoppedAfter says after which).
#pragma once

#include "psi_forms.h"
#include "sumproduct_engine.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The change of every sweep, as the sweeps report it (kept by the caller's
// Notes).
struct SweepHistory {
    double* delta;
    std::int32_t count, capacity;
};

template <typename Real>
struct BpModelOf : SumProductModelOf<Real> {
    const Real *psiR, *psiI;  // S x S (shared) or S x S x nUndirected; I null in real arithmetic
    std::size_t psiStride;      // entries from one edge's matrix to the next: S², or 0 when shared
    const std::int32_t* edgeMap;  // nEdges x 2, column-major: undirected edge (1-based), reversed (0 or 1)
    std::int32_t nUndirected;
    double Damping;
    bool maximize;
    std::int32_t Threads, Verbose;
    SweepHistory* history;  // null: none kept
    mutable std::int32_t stoppedAfter;  // the sweep after which Notes ended the run, 0: none
    PsiForm psiForm;  // of the shared ψ, for a scheme with Formed (kind Table: none)
};

using BpModel = BpModelOf<double>;

// Row r of the 2m x S message layout for position k: e for a position along
// its edge, m + e for one against it (0-based).
template <typename Real>
inline std::int32_t messageRow(const BpModelOf<Real>& m, std::int32_t k) {
    return m.edgeMap[k] - 1 + m.nUndirected * m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)];
}

// Offset of entry (i, j) of edge k's matrix, i over the states of k's owner
// and j over its neighbour's.
template <typename Real>
inline std::size_t ownerFirst(const BpModelOf<Real>& m, std::int32_t k, std::int32_t i, std::int32_t j) {
    const std::size_t S = std::size_t(m.nStates);
    return m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)] ? std::size_t(j) + S * std::size_t(i)
                                                              : std::size_t(i) + S * std::size_t(j);
}

// Notes that keep nothing.
struct NoSweepNotes {
    template <typename Model>
    static bool sweepDone(const Model&, const SweepReport&) {
        return true;
    }
};

// Real: the value type of the model's tables (BpModelOf<Real>); the O(S)
// forms are served in double.
template <bool Max, typename Notes = NoSweepNotes, bool Formed = false, typename Real = double>
struct BpScheme {
    static constexpr bool kHooks = true;
    static constexpr bool kMax = Max;
    static constexpr bool kFormsMessages = Formed;

    static const BpModelOf<Real>& of(const SumProductModelOf<Real>& m) {
        return static_cast<const BpModelOf<Real>&>(m);
    }

    // ψ_k(b, a), b over the sender's states: psi_e(b, a) along the edge (b at
    // stride 1), psi_e(a, b) against it.
    static bool slice(const SumProductModelOf<Real>& base, std::int32_t, std::int32_t, std::int32_t k, std::int32_t,
                      const Real** R, const Real** I) {
        const BpModelOf<Real>& m = of(base);
        const std::size_t at = std::size_t(m.edgeMap[k] - 1) * m.psiStride;
        *R = m.psiR + at;
        *I = m.psiI ? m.psiI + at : nullptr;
        return m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)] == 0;
    }

    template <int FixedS>
    static bool formMessage(const SumProductModel& base, const double* t, double* newm, double* out,
                            std::int32_t S) {
        return formedMessage<FixedS, Max>(of(base).psiForm, t, newm, out, S);
    }

    static void finishMessage(const SumProductModelOf<Real>& base, Real* newR, Real* newI, const Real* oldR,
                              const Real* oldI, Real* scratchR, Real* scratchI, std::int32_t S) {
        // α and 1 − α as the type holds them (in double: exactly as given)
        const Real alpha = static_cast<Real>(of(base).Damping);
        if (of(base).Damping == 0) return;  // exactly the undamped arithmetic
        const Real keep = static_cast<Real>(1 - of(base).Damping);
        for (std::int32_t s = 0; s < S; s++) {
            scratchR[s] = keep * newR[s] + alpha * oldR[s];
            if (newI) scratchI[s] = keep * newI[s] + alpha * oldI[s];
        }
        if constexpr (std::is_same_v<Real, double>)  // complex messages: double only
            if (newI) {
                sumproduct::normaliseInto<true>(scratchR, scratchI, newR, newI, S);
                return;
            }
        sumproduct::normaliseInto<false>(scratchR, nullptr, newR, nullptr, S);
    }

    static bool sweepDone(const SumProductModelOf<Real>& base, const SweepReport& report) {
        const BpModelOf<Real>& m = of(base);
        if (Notes::sweepDone(m, report)) return true;
        m.stoppedAfter = report.sweeps;
        return false;
    }

    static std::int32_t threadCount(const SumProductModelOf<Real>& base) {
        const std::int32_t n = of(base).Threads;
        return n >= 1 ? (n > 256 ? 256 : n) : threadCountSetting();
    }
};
