// Quillet for n = 2,000 (2,003,001 outputs) beside two baselines measured in
// the same run:
//   CopyIntoNewArray   what any one-pass module must at least do: create an
//                      L x 1 result through the same host call and copy L
//                      doubles into it;
//   Memcpy             a plain copy of L doubles between two buffers that
//                      already exist.
// Reported per output element (items/s) so the three read alike.
#include "standin/host.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace host = starmrf::host;

namespace {

constexpr std::size_t kN = 2000;
constexpr std::size_t kL = 1 + kN + kN * (kN + 1) / 2;

std::string modulePath(const std::string& name) {
    return std::string(STARMRF_BUILD_DIR) + "/standin/linux/" + name + ".so";
}

std::vector<double> input() {
    std::vector<double> x(kN);
    for (std::size_t i = 0; i < kN; i++) x[i] = 0.001 * double(i) - 1.0;
    return x;
}

void Quillet(benchmark::State& state) {
    host::Module quillet(modulePath("Quillet"));
    host::Array x = host::realArray({kN, 1}, input());
    for (auto _ : state) {
        host::CallResult r = quillet.call(1, {x.get()});
        if (!r.ok) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(mxGetPr(r.out[0].get()));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kL));
}

// A gateway that creates the same L x 1 result and copies L doubles into it.
std::vector<double> gSource(kL, 0.5);
void copyGateway(int, mxArray* plhs[], int, const mxArray*[]) {
    mxArray* out = mxCreateDoubleMatrix(kL, 1, mxREAL);
    std::memcpy(mxGetPr(out), gSource.data(), kL * sizeof(double));
    plhs[0] = out;
}

void CopyIntoNewArray(benchmark::State& state) {
    host::Array x = host::realArray({kN, 1}, input());
    for (auto _ : state) {
        host::CallResult r = host::callGateway(copyGateway, 1, {x.get()});
        benchmark::DoNotOptimize(mxGetPr(r.out[0].get()));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kL));
}

void Memcpy(benchmark::State& state) {
    std::vector<double> src(kL, 0.5), dst(kL);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kL * sizeof(double));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kL));
}

}  // namespace

BENCHMARK(Quillet)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyIntoNewArray)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
