// One call of Kestrane, Vossiter or Pannock on a benchmark model, for an
// instruction count: valgrind --tool=callgrind build/bench/one_call MODULE.so
// grid|hub SIZE S SWEEPS [complex]; the count of SWEEPS less that of 0 sweeps,
// over SWEEPS·nEdges, is the cost per directed edge per sweep (docs/range.md).
// A module whose file name holds "Pannock" takes its own inputs (no Maximize,
// complex potentials always).
#include "bench_models.h"

#include "standin/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace starmrf;

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: one_call MODULE.so grid|hub SIZE S SWEEPS [complex]\n");
        return 2;
    }
    const bool pannock = std::strstr(argv[1], "Pannock") != nullptr;
    const bool complex = pannock || (argc > 6 && std::strcmp(argv[6], "complex") == 0);
    const int size = std::atoi(argv[3]), S = std::atoi(argv[4]), sweeps = std::atoi(argv[5]);
    const bench::BenchModel m = std::string(argv[2]) == "hub" ? bench::hubModel(size, S, complex)
                                                              : bench::gridModel(size, S, complex);
    host::setInputChecks(false);
    host::setFreshFill(false);
    host::Module module(argv[1]);
    const std::size_t s = std::size_t(S), E = std::size_t(m.nEdges), V = std::size_t(m.nNodes);
    host::Array edge = complex ? host::complexArray({s, s, E}, m.edgeRe, m.edgeIm) : host::realArray({s, s, E}, m.edgeRe);
    host::Array node = complex ? host::complexArray({V, s}, m.nodeRe, m.nodeIm) : host::realArray({V, s}, m.nodeRe);
    host::Array maximize = host::scalar(0), maxIter = host::scalar(sweeps);
    // A tolerance that never stops the run: Vossiter compares squares, so -1 would act as 1.
    host::Array optTol = host::scalar(complex ? 0 : -1);
    host::Array starV = host::int32Column(m.starV), starE = host::int32Column(m.starE);
    const host::CallResult r =
        pannock ? module.call(4, {edge.get(), node.get(), maxIter.get(), optTol.get(), starV.get(), starE.get()})
                : module.call(4, {edge.get(), node.get(), maximize.get(), maxIter.get(), optTol.get(), starV.get(),
                                  starE.get()});
    if (!r.ok) std::fprintf(stderr, "%s\n", r.error.c_str());
    std::printf("edges %d\n", m.nEdges);
    if (r.ok && r.out.size() > 1) std::printf("sweeps %.0f\n", mxGetPr(r.out[1].get())[0]);
    return r.ok ? 0 : 1;
}
