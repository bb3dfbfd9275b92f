// The schedules that send one message at a time ('sequential', 'residual'),
// run by core/sequential_bp.h on the arithmetic of the parallel sweeps: each
// message formed by the engine's formNewm with the policy's ψ and max-product,
// normalised as the engine normalises, damped by the policy's finishMessage;
// with a recognised form of ψ (PsiForm) by its O(S) road.
#include "bp.h"

#include "../../core/sequential_bp.h"

namespace {

template <bool Complex, bool Max, int FixedS>
struct BpOps {
    const BpModel& m;

    void form(std::int32_t n, std::int32_t k, const double* tR, const double* tI, double* outR, double* outI,
              double* newmR, double* newmI) const {
        if constexpr (!Complex)  // a recognised form's own road (the schedules' normalising)
            if (m.psiForm.kind != PsiKind::Table && formedMessage<FixedS, Max>(m.psiForm, tR, newmR, outR, m.nStates))
                return;
        sumproduct::formNewm<Complex, FixedS, HostBpScheme<Max>>(m, n, m.graph->starE[k], k, tR, tI, newmR, newmI, m.nStates);
        sumproduct::normaliseInto<Complex>(newmR, newmI, outR, outI, m.nStates);
    }
    void damp(double* newR, double* newI, const double* oldR, const double* oldI, double* scratchR,
              double* scratchI) const {
        HostBpScheme<Max>::finishMessage(m, newR, newI, oldR, oldI, scratchR, scratchI, m.nStates);
    }
    void nodePot(std::int32_t n, double* R, double* I) const { sumproduct::loadNodePot<Complex>(m, n, R, I, m.nStates); }
    void normalise(const double* vR, const double* vI, double* outR, double* outI) const {
        sumproduct::normaliseInto<Complex>(vR, vI, outR, outI, m.nStates);
    }
    bool clears(double change, double tol) const { return clearsConverged(change, tol); }
    bool sweepDone(std::int32_t sweeps, double delta) const {
        return HostBpScheme<Max>::sweepDone(m, SweepReport{sweeps, false, delta, nullptr});
    }
};

// With the state count fixed at compile time where the parallel sweeps fix
// it (the same sums in the same order, unrolled).
template <bool Complex, bool Max>
scheduled::Report runWith(const BpModel& m, scheduled::Schedule schedule, const scheduled::Graph& g,
                          const scheduled::Tables& t, const scheduled::Work& w) {
    return withFixedStates(m.nStates, [&](auto S) {
        return scheduled::run<Complex>(g, BpOps<Complex, Max, decltype(S)::value>{m}, schedule, m.MaxIter, m.OptTol,
                                       t, w);
    });
}

}  // namespace

SweepReport runScheduled(const BpModel& m, bool complex, std::int32_t schedule, SumProductTables* t) {
    if (m.MaxIter < 1) return SweepReport{0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const StarGraph& sg = *m.graph;
    const scheduled::Graph g = {V, E, S, sg.starV, sg.starE, m.rev, maxRunLength(sg)};
    const std::size_t rows = scheduled::scheduledRows(g) * std::size_t(S), cells = std::size_t(E) * std::size_t(S);
    const bool residual = schedule == scheduled::kResidual;

    // The messages are sent in place in the new table, from the start in the
    // old one, whose block then holds the residual schedule's new values.
    scheduled::Tables tables{};
    scheduled::Work work{};
    tables.msgR = t->new_msgR[E];
    tables.candR = t->old_msgR[E];
    tables.belR[0] = t->old_belR[V];
    tables.belR[1] = t->new_belR[V];
    for (std::size_t i = 0; i < cells; i++) tables.msgR[i] = tables.candR[i];
    work.rowsR = static_cast<double*>(mxCalloc(rows, sizeof(double)));
    if (complex) {
        tables.msgI = t->new_msgI[E];
        tables.candI = t->old_msgI[E];
        tables.belI[0] = t->old_belI[V];
        tables.belI[1] = t->new_belI[V];
        for (std::size_t i = 0; i < cells; i++) tables.msgI[i] = tables.candI[i];
        work.rowsI = static_cast<double*>(mxCalloc(rows, sizeof(double)));
    }
    if (residual) {
        work.residual = static_cast<double*>(mxCalloc(std::size_t(E) + 1, sizeof(double)));
        work.heap = static_cast<std::int32_t*>(mxCalloc(std::size_t(E) + 1, sizeof(std::int32_t)));
        work.where = static_cast<std::int32_t*>(mxCalloc(std::size_t(E) + 1, sizeof(std::int32_t)));
    }
    const auto which = static_cast<scheduled::Schedule>(schedule);
    const scheduled::Report r = complex      ? runWith<true, false>(m, which, g, tables, work)
                                : m.maximize ? runWith<false, true>(m, which, g, tables, work)
                                             : runWith<false, false>(m, which, g, tables, work);
    // The last beliefs into the new table.
    if (r.last == 0) {
        exchangeRowTables(&t->old_belR, &t->new_belR);
        if (complex) exchangeRowTables(&t->old_belI, &t->new_belI);
    }
    mxFree(work.rowsR);
    mxFree(work.rowsI);
    mxFree(work.residual);
    mxFree(work.heap);
    mxFree(work.where);
    return SweepReport{r.sweeps, r.converged, r.delta, nullptr};
}
