/*
 * Turns the command line into a Job, loads the model it names and writes the results in the format
 * that fits the input. parseArgs fills the Job, readInput picks a reader by the suffix of the
 * model's name, and the flags it leaves in Input steer writeOutputs later. A bad command line is
 * reported through the return value and *why, while reading and writing throw InputError. The
 * closing line and the memory figure serve the verbose report on stderr.
 */
#include "job.h"

#include "mat_file.h"
#include "output.h"
#include "uai_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

// The defaults quoted here have to agree with the initial values of RunOptions, which parseArgs
// leaves alone when an option is absent.
const char* const kUsage =
    "usage: starmrf-run MODEL OUT [--max-iter N] [--opt-tol T] [--damping A] [--maximize] [--threads T]\n"
    "                   [--verbose K] [--pairwise] [--evid FILE] [--mat-version 7|7.3]\n"
    "                   [--partition scotch|ranges]\n"
    "  MODEL  a .mat file (-v7 or -v7.3) holding NodePot, psi and edges as starmrf_bp takes them,\n"
    "         or a pairwise model in the UAI format (.uai or .uai.gz; evidence from --evid FILE\n"
    "         or MODEL.evid when it exists)\n"
    "  OUT    for .mat input a .mat file with the fields of starmrf_bp's result (R = load(OUT));\n"
    "         for UAI input OUT.MAR and, with --maximize, OUT.MPE (a trailing .MAR is dropped)\n"
    "  defaults: --max-iter 100 --opt-tol 1e-6 --damping 0; --threads 0 (STARMRF_THREADS, else every\n"
    "  core; under mpirun the cores shared by the ranks of a machine); --verbose 0 (quiet)\n"
    "  under mpirun -np P the nodes are split over P ranks; the results are those of one process\n"
    "  --partition: how the ranks split a -v7.3 model read share by share: by PT-Scotch on the\n"
    "  distributed graph (scotch, the default) or by ranges of node numbers (ranges)\n";

namespace {

// The length test comes first because the subtraction would wrap for a string shorter than the
// tail. Case matters.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// strtoll stops at the first character it cannot use, so "12x" is caught by *end and "" by *text.
// Overflow shows only in errno, which strtoll does not clear, hence the reset before the call. *v
// is written even when the answer is false.
bool wholeNumber(const char* text, long long lo, long long hi, long long* v) {
    char* end = nullptr;
    errno = 0;
    *v = std::strtoll(text, &end, 10);
    return *text && !*end && !errno && *v >= lo && *v <= hi;
}

// Accepts "nan" and "inf" as strtod does, and "1e999" comes back as infinity, so the callers have
// to test the range.
bool realNumber(const char* text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text, &end);
    return *text && !*end;
}

// True for whatever stat can reach, a directory included.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Options and file names may come in any order, and a repeated option keeps its last value. The
// Job is filled along the way, so after false it may be partly set.
bool parseArgs(int argc, char** argv, Job* job, std::string* why) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Takes the next word and moves i past it, so the loop does not see it again. A word
        // starting with a dash is taken as well: "--damping -1" fails the range test, not the
        // option lookup.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                *why = a + " needs a value: " + what;
                return nullptr;
            }
            return argv[++i];
        };
        long long n = 0;
        double x = 0;
        if (a == "--maximize") {
            job->o.maximize = true;
        } else if (a == "--pairwise") {
            job->o.pairwise = true;
        } else if (a == "--max-iter" || a == "--threads" || a == "--verbose") {
            const char* v = value("a whole number >= 0");
            if (!v) return false;
            // The upper limit is the largest int32, which makes the cast below exact.
            if (!wholeNumber(v, 0, 2147483647LL, &n)) {
                *why = a + " must be a whole number >= 0, not '" + v + "'";
                return false;
            }
            (a == "--max-iter" ? job->o.MaxIter : a == "--threads" ? job->o.threads : job->o.verbose) = std::int32_t(n);
        } else if (a == "--opt-tol") {
            const char* v = value("a real number >= 0");
            if (!v) return false;
            // Written as !(x >= 0) because every comparison with NaN is false, so NaN is refused
            // too. Infinity passes that test and needs its own.
            if (!realNumber(v, &x) || !(x >= 0) || std::isinf(x)) {
                *why = a + " must be a real number >= 0, not '" + v + "'";
                return false;
            }
            job->o.OptTol = x;
        } else if (a == "--damping") {
            const char* v = value("a real number in [0, 1)");
            if (!v) return false;
            if (!realNumber(v, &x) || !(x >= 0 && x < 1)) {
                *why = a + " must be a real number in [0, 1), not '" + v + "'";
                return false;
            }
            job->o.Damping = x;
        } else if (a == "--evid") {
            const char* v = value("an evidence file");
            if (!v) return false;
            job->evidence = v;
        } else if (a == "--mat-version") {
            const char* v = value("7 or 7.3");
            if (!v) return false;
            if (std::strcmp(v, "7") && std::strcmp(v, "7.3")) {
                *why = std::string("--mat-version must be 7 or 7.3, not '") + v + "'";
                return false;
            }
            // strcmp gives 0 for equal text, so "7" stores 7 and the one other value left at this
            // point, "7.3", stores 73. The initial 0 stays as the mark for "not given".
            job->matVersion = std::strcmp(v, "7") ? 73 : 7;
        } else if (a == "--partition") {
            const char* v = value("scotch or ranges");
            if (!v) return false;
            if (std::strcmp(v, "scotch") && std::strcmp(v, "ranges")) {
                *why = std::string("--partition must be scotch or ranges, not '") + v + "'";
                return false;
            }
            job->partitionByRanges = std::strcmp(v, "ranges") == 0;
        } else if (a.size() > 1 && a[0] == '-') {
            *why = "unknown option '" + a + "'";
            return false;
        } else {
            // A lone "-" lands here too, since an option needs at least two characters.
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        *why = "MODEL and OUT expected";
        return false;
    }
    job->model = positional[0];
    job->out = positional[1];
    return true;
}

// The suffix alone decides the reader; v73 is set only for a .mat file and stays false for UAI
// input.
Input readInput(const Job& job) {
    Input in;
    in.name = job.model;
    const std::string& p = job.model;
    if (endsWith(p, ".uai") || endsWith(p, ".uai.gz") || endsWith(p, ".UAI")) {
        in.uai = true;
        std::string evidence = job.evidence;
        // A file given with --evid wins. Otherwise the name is built from the model without .gz:
        // for grid.uai.gz the candidate is grid.uai.evid. If that does not exist, the empty name
        // goes to the reader.
        if (evidence.empty()) {
            const std::string bare = endsWith(p, ".gz") ? p.substr(0, p.size() - 3) : p;
            if (exists(bare + ".evid")) evidence = bare + ".evid";
        }
        in.model = readUaiModel(p, evidence);
    } else if (endsWith(p, ".mat")) {
        in.model = readMatModel(p, &in.v73);
    } else {
        throw InputError(p + ": a model is a .mat file or a UAI file (.uai, .uai.gz)");
    }
    // These two tests need in.uai, which is known only once a branch above was taken, so an error
    // in the model itself is reported first.
    if (!job.evidence.empty() && !in.uai) throw InputError("--evid applies to UAI models only");
    if (in.uai && job.o.pairwise) throw InputError("--pairwise applies to .mat output only");
    return in;
}

void writeOutputs(const Job& job, const Input& in, const Results& r) {
    std::string why;
    if (!in.uai) {
        PendingFile f(job.out);
        // An explicit --mat-version decides; with 0 the output takes the version of the input
        // file.
        const bool v73 = job.matVersion ? job.matVersion == 73 : in.v73;
        if (!writeMatResults(f.temp(), r, job.o, v73, &why) || !f.commit(&why)) throw InputError(why);
        return;
    }
    // OUT given as run or as run.MAR leads to the same base, and so to run.MAR and run.MPE.
    const std::string base = endsWith(job.out, ".MAR") ? job.out.substr(0, job.out.size() - 4) : job.out;
    PendingFile mar(base + ".MAR");
    // Null without --maximize, which is why each use below tests mpe first.
    std::unique_ptr<PendingFile> mpe(job.o.maximize ? new PendingFile(base + ".MPE") : nullptr);
    // Both texts are written before the first commit, so a failed write throws while neither file
    // has been committed.
    if (!writeText(mar, marText(in.model, r), &why) || (mpe && !writeText(*mpe, mpeText(in.model, r), &why)))
        throw InputError(why);
    if (!mar.commit(&why) || (mpe && !mpe->commit(&why))) throw InputError(why);
}

void printClosing(const Results& r) {
    const char* sweeps = r.sweeps == 1 ? "sweep" : "sweeps";
    if (r.converged)
        std::fprintf(stderr, "starmrf-run: converged in %d %s, change %.3g\n", r.sweeps, sweeps, r.delta);
    else
        std::fprintf(stderr, "starmrf-run: stopped after %d %s, not converged, change %.3g\n", r.sweeps, sweeps,
                     r.delta);
}

double peakMegabytes() {
    // Zeroed so that a failing call, whose return value is not looked at, yields 0.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}
