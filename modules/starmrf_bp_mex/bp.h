// starmrf_bp_mex on the sweeps of core/bp_scheme.h (damping, max-product, ψ
// read as the caller has it) and the results of core/bp_results.h; what the
// host adds: the change of every sweep kept for R.history, the progress
// line every Verbose sweeps on the console, and Ctrl-C noticed between sweeps
// (Octave), which ends the run there.  The schedules that send one
// message at a time run on the same arithmetic (schedules.cpp,
// core/sequential_bp.h).
#pragma once

#include "bp_results.h"
#include "bp_scheme.h"
#include "gateway.h"
#include "star_graph_host.h"

#include <cstddef>
#include <cstdint>

// The change of every sweep, grown by doubling on the calling thread between
// sweeps, so a run of n sweeps allocates about log2(n) times and never inside
// one.
inline void recordSweep(SweepHistory* h, double delta) {
    if (h->count == h->capacity) {
        const std::int32_t grown = h->capacity < 64 ? 64 : (h->capacity > (1 << 29) ? h->capacity + (1 << 29)
                                                                                      : 2 * h->capacity);
        double* delta = static_cast<double*>(mxCalloc(std::size_t(grown), sizeof(double)));
        for (std::int32_t i = 0; i < h->count; i++) delta[i] = h->delta[i];
        mxFree(h->delta);
        h->delta = delta;
        h->capacity = grown;
    }
    h->delta[h->count++] = delta;
}

// Whether the user has pressed Ctrl-C since the call began, where the host
// offers a MEX file a way to ask (Octave); always false elsewhere.  Clears
// the host's pending interrupt: the call then ends through its error exit.
// Main thread only.
bool interruptRequested();

struct HostSweepNotes {
    // On the calling thread between sweeps, the workers idle: the history,
    // progress, and false (the run ends) where Ctrl-C was pressed.
    template <typename Model>
    static bool sweepDone(const Model& m, const SweepReport& report) {
        recordSweep(m.history, report.delta);
        if (m.Verbose > 0 && report.sweeps % m.Verbose == 0)
            mexPrintf("starmrf_bp: sweep %d, change %.3g\n", report.sweeps, report.delta);
        return !interruptRequested();
    }
};

template <bool Max, bool Formed = false, typename Real = double>
using HostBpScheme = BpScheme<Max, HostSweepNotes, Formed, Real>;

// Sweeps of the schedule 1 ('sequential') or 2 ('residual'), on one thread,
// leaving the tables as runSumProduct does: the new tables hold the last
// sweep's beliefs and messages, untouched after zero sweeps.
SweepReport runScheduled(const BpModel& m, bool complex, std::int32_t schedule, SumProductTables* t);
