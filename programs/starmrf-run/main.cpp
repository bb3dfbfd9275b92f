// starmrf-run MODEL OUT [options]: the sweeps of starmrf_bp on a model file,
// in one process or, under mpirun, split over the ranks (see job.cpp for the
// command line, sweeps.h for the split, mpi_run.cpp for the exchange).
#include "job.h"
#include "mpi_run.h"
#include "output.h"
#include "sweeps.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    Job job;
    std::string why;
    if (!parseArgs(argc, argv, &job, &why)) {
        std::fprintf(stderr, "starmrf-run: %s\n%s", why.c_str(), kUsage);
        return 2;
    }
    removePendingOnSignals();
    if (launchedByMpirun()) return runMpi(job);
    try {
        const Input in = readInput(job);
        const StarForm g = starFormOf(in.model, in.name);
        const Part whole = wholePart(in.model, g);
        Exchange alone;
        PartTables tables;
        const SweepOutcome s = sweepPart(whole, job.o, alone, &tables);
        const Results r = finishResults(in.model, g, job.o, s, tables);
        if (job.o.verbose > 0) {
            printClosing(r);
            std::fprintf(stderr, "starmrf-run: 1 process, %.3g ms per sweep, peak memory %.1f MB\n",
                         s.sweeps ? 1e3 * s.seconds / s.sweeps : 0.0, peakMegabytes());
        }
        writeOutputs(job, in, r);
    } catch (const InputError& e) {
        std::fprintf(stderr, "starmrf-run: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "starmrf-run: out of memory\n");
        return 1;
    }
    return 0;
}
