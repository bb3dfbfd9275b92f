// The fifth result Info of Kestrane, Vossiter and Pannock through the stand-in
// host: made only when five results are asked for, its fields and their
// classes, converged and finite against runs that end in NaN, on their last
// allowed sweep and in an oscillation, delta against the change between two
// runs one sweep apart, and Kestrane's Bethe log Z against the exact log Z on
// trees.  Also the stand-in host's struct and logical arrays themselves.
#include "harness.h"

#include <limits>

namespace {

using namespace starmrf::test;
using host::Array;
using host::CallResult;
using cplx = std::complex<double>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// How each module is called.
struct ModuleKind {
    std::string name;
    bool complex;   // complex potentials and beliefs
    bool maximize;  // seven inputs, Maximize third
    bool logZ;      // Info carries logZ
    int pairOut;    // position of the pairwise beliefs among the results
};

const ModuleKind kKestrane{"Kestrane", false, true, true, 3};
const ModuleKind kVossiter{"Vossiter", true, true, false, 3};
const ModuleKind kPannock{"Pannock", true, false, false, 2};
const std::vector<ModuleKind> kModules{kKestrane, kVossiter, kPannock};

struct Call {
    std::vector<Array> in;
    std::vector<const mxArray*> list() const {
        std::vector<const mxArray*> p;
        for (const auto& a : in) p.push_back(a.get());
        return p;
    }
};

// Inputs of one module: EdgePot S x S x nEdges and NodePot nNodes x S, both
// given as complex values (the imaginary parts dropped for Kestrane).
Call inputs(const ModuleKind& mod, const Star& s, const std::vector<cplx>& edge, const std::vector<cplx>& node,
            int S, double maxIter, double optTol) {
    auto make = [&](const host::Dims& d, const std::vector<cplx>& z) {
        if (mod.complex) return host::complexArray(d, z);
        std::vector<double> re;
        for (cplx v : z) re.push_back(v.real());
        return host::realArray(d, re);
    };
    const std::size_t St = static_cast<std::size_t>(S);
    Call c;
    c.in.push_back(make({St, St, static_cast<std::size_t>(s.nEdges())}, edge));
    c.in.push_back(make({node.size() / St, St}, node));
    if (mod.maximize) c.in.push_back(host::scalar(0));
    c.in.push_back(host::scalar(maxIter));
    c.in.push_back(host::scalar(optTol));
    c.in.push_back(host::int32Column(s.starV));
    c.in.push_back(host::int32Column(s.starE));
    return c;
}

template <typename T>
std::vector<cplx> widen(const std::vector<T>& v) {
    return std::vector<cplx>(v.begin(), v.end());
}

Call inputs(const ModuleKind& mod, const Graph& g, const Potentials<double>& p, double maxIter, double optTol) {
    Star s = starOf(g);
    return inputs(mod, s, widen(edgeArray(g, s, p)), widen(p.phi), p.nStates, maxIter, optTol);
}

CallResult call(const ModuleKind& mod, const std::string& variant, const Call& c, int nlhs = 5) {
    host::Module m(modulePath(mod.name, variant));
    CallResult r = m.call(nlhs, c.list());
    EXPECT_EQ(r.faults(), "") << mod.name << " " << variant;
    return r;
}

// Info read back, with its shape and field classes checked.
struct Info {
    bool converged = false, finite = false;
    double sweeps = kNaN, delta = kNaN, logZ = kNaN;
};

const mxArray* fieldOf(const mxArray* info, const char* name, mxClassID cls) {
    const mxArray* f = mxGetField(info, 0, name);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return nullptr;
    EXPECT_EQ(mxGetClassID(f), cls) << name;
    EXPECT_FALSE(mxIsComplex(f)) << name;
    EXPECT_EQ(host::dims(f), (host::Dims{1, 1})) << name;
    return f;
}

Info readInfo(const ModuleKind& mod, const CallResult& r) {
    Info i;
    EXPECT_EQ(r.out.size(), 5u);
    if (r.out.size() < 5 || !r.out[4]) {
        ADD_FAILURE() << mod.name << ": no Info";
        return i;
    }
    const mxArray* a = r.out[4].get();
    EXPECT_TRUE(mxIsStruct(a));
    EXPECT_EQ(host::dims(a), (host::Dims{1, 1}));
    std::vector<std::string> names;
    for (int f = 0; f < mxGetNumberOfFields(a); ++f) names.push_back(mxGetFieldNameByNumber(a, f));
    std::vector<std::string> want{"converged", "sweeps", "delta", "finite"};
    if (mod.logZ) want.push_back("logZ");
    EXPECT_EQ(names, want) << mod.name;
    if (auto f = fieldOf(a, "converged", mxLOGICAL_CLASS)) i.converged = mxGetLogicals(f)[0] != 0;
    if (auto f = fieldOf(a, "finite", mxLOGICAL_CLASS)) i.finite = mxGetLogicals(f)[0] != 0;
    if (auto f = fieldOf(a, "sweeps", mxDOUBLE_CLASS)) i.sweeps = mxGetPr(f)[0];
    if (auto f = fieldOf(a, "delta", mxDOUBLE_CLASS)) i.delta = mxGetPr(f)[0];
    if (auto f = mod.logZ ? fieldOf(a, "logZ", mxDOUBLE_CLASS) : nullptr) i.logZ = mxGetPr(f)[0];
    EXPECT_EQ(i.sweeps, host::realData(r.out[1].get())[0]) << mod.name << ": sweeps differ from result 2";
    return i;
}

std::vector<cplx> result(const CallResult& r, int i) { return host::complexData(r.out[static_cast<std::size_t>(i)].get()); }

// The two-node model of the worked examples: both slices [2 1; 0 1], node
// potentials all 1; the sum-product run converges on its second sweep.  Mean
// field takes the logarithm of every slice entry, so there the 0 is 0.5.
const Star kTwoNodes{{1, 2, 3}, {2, 1}, {0, 1}};
Call twoNodes(const ModuleKind& mod, double maxIter, std::vector<cplx> node = {1, 1, 1, 1}) {
    const double low = mod.maximize ? 0 : 0.5;
    return inputs(mod, kTwoNodes, {2, low, 1, 1, 2, low, 1, 1}, node, 2, maxIter, 1e-4);
}

class Variant : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Info, Variant, ::testing::Values("linux", "windows", "linux-debug1"));

bool isWindows(const std::string& variant) { return variant.rfind("windows", 0) == 0; }

// Info exists only for five results; the first four are the same either way,
// and nothing is left behind for any count.
TEST_P(Variant, InfoOnlyForFiveResults) {
    for (const ModuleKind& mod : kModules) {
        Call c = twoNodes(mod, 10);
        CallResult five = call(mod, GetParam(), c, 5);
        ASSERT_TRUE(five.ok) << five.error;
        for (int nlhs = 0; nlhs <= 4; ++nlhs) {
            CallResult r = call(mod, GetParam(), c, nlhs);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.out.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
            EXPECT_EQ(r.console, five.console) << mod.name;
            for (std::size_t i = 0; i < r.out.size(); ++i)
                EXPECT_EQ(maxDiff(result(r, int(i)), result(five, int(i))), 0.0) << mod.name << " result " << i;
        }
        Info info = readInfo(mod, five);
        EXPECT_TRUE(info.converged && info.finite) << mod.name;
    }
}

// A NaN in a node potential: every belief it reaches is NaN.  The Linux build
// reports the first sweep as converged; Info says otherwise.
TEST_P(Variant, NaNIsNeverConverged) {
    for (const ModuleKind& mod : kModules) {
        CallResult r = call(mod, GetParam(), twoNodes(mod, 10, {kNaN, 1, 1, 1}));
        ASSERT_TRUE(r.ok) << r.error;
        if (!isWindows(GetParam())) {
            EXPECT_NE(r.console.find("Converged in 1 iterations\n"), std::string::npos) << mod.name;
        }
        Info info = readInfo(mod, r);
        EXPECT_FALSE(info.converged) << mod.name;
        EXPECT_FALSE(info.finite) << mod.name;
        EXPECT_TRUE(std::isnan(info.delta)) << mod.name;
        if (mod.logZ) {
            EXPECT_TRUE(std::isnan(info.logZ));
        }
    }
}

// A NaN tolerance passes every comparison of the Linux test, which then
// stops after one sweep and prints its converged line as ever (the Windows
// test fails every comparison and runs on); Info calls neither converged.
TEST_P(Variant, NaNToleranceIsNeverConverged) {
    for (const ModuleKind& mod : kModules) {
        const double low = mod.maximize ? 0 : 0.5;
        Call c = inputs(mod, kTwoNodes, {2, low, 1, 1, 2, low, 1, 1}, {1, 1, 1, 1}, 2, 10, kNaN);
        CallResult r = call(mod, GetParam(), c);
        ASSERT_TRUE(r.ok) << r.error;
        Info info = readInfo(mod, r);
        EXPECT_FALSE(info.converged) << mod.name;
        EXPECT_TRUE(info.finite) << mod.name;
        if (!isWindows(GetParam())) {
            EXPECT_NE(r.console.find("Converged in 1 iterations\n"), std::string::npos) << mod.name;
            EXPECT_EQ(info.sweeps, 1) << mod.name;
        } else {
            EXPECT_EQ(info.sweeps, 10) << mod.name;
        }
    }
}

// MaxIter equal to the sweeps a run needs: converged, with Sweeps = MaxIter.
// One sweep fewer: stopped.  No sweep: not converged, delta NaN.
TEST_P(Variant, ConvergedOnTheLastAllowedSweep) {
    for (const ModuleKind& mod : {kKestrane, kVossiter}) {
        struct Case { double maxIter; bool converged; double sweeps; };
        for (Case k : {Case{2, true, 2}, Case{1, false, 1}, Case{0, false, 0}}) {
            CallResult r = call(mod, GetParam(), twoNodes(mod, k.maxIter));
            ASSERT_TRUE(r.ok) << r.error;
            Info info = readInfo(mod, r);
            EXPECT_EQ(info.converged, k.converged) << mod.name << " MaxIter " << k.maxIter;
            EXPECT_EQ(info.sweeps, k.sweeps) << mod.name << " MaxIter " << k.maxIter;
            if (k.maxIter == 2) {
                EXPECT_EQ(info.delta, 0.0) << mod.name;  // the second sweep repeats the first
            }
            if (k.maxIter == 0) {
                EXPECT_TRUE(std::isnan(info.delta)) << mod.name;
                // The Linux pairwise beliefs after no sweep are NaN.
                EXPECT_TRUE(isWindows(GetParam()) || !info.finite) << mod.name;
            }
        }
    }
    // Pannock: the same for the sweep count its run needs, whatever it is.
    CallResult free = call(kPannock, GetParam(), twoNodes(kPannock, 100));
    ASSERT_TRUE(free.ok) << free.error;
    Info needed = readInfo(kPannock, free);
    ASSERT_TRUE(needed.converged);
    for (double maxIter : {needed.sweeps, needed.sweeps - 1}) {
        CallResult r = call(kPannock, GetParam(), twoNodes(kPannock, maxIter));
        Info info = readInfo(kPannock, r);
        EXPECT_EQ(info.converged, maxIter == needed.sweeps) << "MaxIter " << maxIter;
        EXPECT_EQ(info.sweeps, maxIter);
    }
}

// Synchronous sum-product on a triangle with strongly repulsive potentials
// swings between two states and never settles: not converged, every sweep
// allowed is run, and the last change stays far above the tolerance.
TEST_P(Variant, AnOscillatingRunIsNotConverged) {
    Graph g{3, {{0, 1}, {1, 2}, {0, 2}}};
    Potentials<double> p;
    p.nStates = 2;
    p.phi = {1, 1, 1.2, 1.2, 1, 1};  // rows (1, 1.2), (1, 1), (1.2, 1)
    p.psi.assign(3, {1e-3, 1, 1, 1e-3});
    for (const ModuleKind& mod : {kKestrane, kVossiter})
        for (double maxIter : {500, 501}) {
            CallResult r = call(mod, GetParam(), inputs(mod, g, p, maxIter, 1e-9));
            ASSERT_TRUE(r.ok) << r.error;
            Info info = readInfo(mod, r);
            EXPECT_FALSE(info.converged) << mod.name;
            EXPECT_EQ(info.sweeps, maxIter) << mod.name;
            EXPECT_GT(info.delta, 1e-3) << mod.name;
            EXPECT_TRUE(info.finite) << mod.name;
        }
}

// delta is the last sweep's change by each module's own measure, checked
// against the beliefs of the same run stopped one sweep earlier (the raw node
// potentials before the first sweep of a sum-product run, the normalised ones
// for mean field).
TEST_P(Variant, DeltaIsTheLastSweepsChange) {
    std::mt19937 rng(5);
    Graph g = randomLoopy(6, 3, rng);
    Star s = starOf(g);
    const int S = 3, V = g.nNodes;
    Potentials<cplx> p = randomPotentials<cplx>(g, S, rng, 0.2, 1.0, 0.3);
    std::vector<cplx> edge = edgeArray(g, s, p);
    for (const ModuleKind& mod : kModules)
        for (int sweeps : {1, 2, 5}) {
            CallResult r = call(mod, GetParam(), inputs(mod, s, edge, p.phi, S, sweeps, 0));
            ASSERT_TRUE(r.ok) << r.error;
            Info info = readInfo(mod, r);
            ASSERT_EQ(info.sweeps, sweeps);
            std::vector<cplx> now = result(r, 0), before;
            if (sweeps > 1) {
                before = result(call(mod, GetParam(), inputs(mod, s, edge, p.phi, S, sweeps - 1, 0)), 0);
            } else {
                before = p.phi;
                if (!mod.complex)
                    for (auto& z : before) z = z.real();
                if (!mod.maximize)  // mean field starts from the normalised potentials
                    for (int n = 0; n < V; ++n) {
                        cplx sum = 0;
                        for (int t = 0; t < S; ++t) sum += before[std::size_t(n + V * t)];
                        for (int t = 0; t < S; ++t) before[std::size_t(n + V * t)] /= sum;
                    }
            }
            double want = 0, eR = 0, eI = 0;
            for (std::size_t i = 0; i < now.size(); ++i) {
                want = std::max(want, std::abs(now[i] - before[i]));
                eR += std::abs(now[i].real() - before[i].real());
                eI += std::abs(now[i].imag() - before[i].imag());
            }
            if (!mod.maximize) want = std::hypot(eR, eI);
            EXPECT_NEAR(info.delta, want, 1e-12 * std::max(1.0, want)) << mod.name << " after " << sweeps;
            EXPECT_FALSE(info.converged);  // no sweep here repeats the one before exactly
        }
}

// On a tree the Bethe free energy at the fixed point is exact: logZ = log Z,
// non-symmetric potentials and nodes of every degree included.
TEST_P(Variant, BetheLogZIsExactOnTrees) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 16; ++trial) {
        const int V = 1 + trial % 7, S = 2 + trial % 3;
        Graph g = trial % 4 == 3 ? star(V) : randomTree(V, rng);
        Potentials<double> p = randomPotentials<double>(g, S, rng, 0.05, 2.0);
        CallResult r = call(kKestrane, GetParam(), inputs(kKestrane, g, p, 100, 1e-14));
        ASSERT_TRUE(r.ok) << r.error;
        Info info = readInfo(kKestrane, r);
        EXPECT_TRUE(info.converged && info.finite) << "trial " << trial;
        EXPECT_NEAR(info.logZ, std::log(exactMarginals(g, p).Z), 1e-10) << "trial " << trial;
    }
    // A zero in a potential: beliefs of 0 enter as 0·log 0 = 0.
    Graph g = chain(3);
    Potentials<double> p = randomPotentials<double>(g, 2, rng);
    p.psi[0][1] = 0;
    p.phi[2] = 0;
    CallResult r = call(kKestrane, GetParam(), inputs(kKestrane, g, p, 100, 1e-14));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(readInfo(kKestrane, r).logZ, std::log(exactMarginals(g, p).Z), 1e-10);
}

// With loops logZ is an estimate; with weak couplings a close one.
TEST_P(Variant, BetheLogZIsCloseOnWeaklyCoupledLoops) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 4; ++trial) {
        Graph g = trial % 2 ? grid(3) : randomLoopy(7, 4, rng);
        Potentials<double> p = randomPotentials<double>(g, 2, rng, 0.9, 1.1);
        for (auto& x : p.phi) x = 0.2 + 4 * x * x;
        CallResult r = call(kKestrane, GetParam(), inputs(kKestrane, g, p, 500, 1e-13));
        ASSERT_TRUE(r.ok) << r.error;
        Info info = readInfo(kKestrane, r);
        ASSERT_TRUE(info.converged);
        EXPECT_NEAR(info.logZ, std::log(exactMarginals(g, p).Z), 1e-3) << "trial " << trial;
    }
}

// Star lists that are no plain simple graph give logZ NaN and nothing worse.
TEST_P(Variant, LogZIsNaNUnlessTheGraphIsSimple) {
    struct Case { const char* what; Star s; };
    const std::vector<Case> cases = {
        {"an entry naming its own node", Star{{1, 3, 4}, {1, 2, 1}, {0, 0, 1}}},
        {"a neighbour listed twice", Star{{1, 3, 5}, {2, 2, 1, 1}, {0, 0, 1, 1}}},
        {"a position in no run", Star{{1, 2, 3}, {2, 1, 2}, {0, 1, -1}}},
    };
    for (const Case& k : cases) {
        const int S = 2, E = k.s.nEdges();
        std::vector<cplx> edge(std::size_t(S * S * E));
        for (std::size_t i = 0; i < edge.size(); ++i) edge[i] = 0.5 + double(i % 3);
        CallResult r = call(kKestrane, GetParam(), inputs(kKestrane, k.s, edge, {1, 2, 1, 1}, S, 10, 1e-9));
        ASSERT_TRUE(r.ok) << k.what << ": " << r.error;
        EXPECT_TRUE(std::isnan(readInfo(kKestrane, r).logZ)) << k.what;
    }
}

// An error exit with five results asked for hands back nothing and leaves
// nothing behind (the host reclaims; the sanitizer build checks the memory).
TEST_P(Variant, ErrorsWithFiveResultsLeaveNothing) {
    for (const ModuleKind& mod : {kKestrane, kVossiter}) {
        Call c = twoNodes(mod, 10);
        c.in[2] = host::scalar(1);  // Maximize
        CallResult r = call(mod, GetParam(), c);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Kestrane only supports sum-product\n");
        for (const auto& a : r.out) EXPECT_EQ(a, nullptr);
        Call missing = inputs(mod, Star{{1, 2, 3}, {2, 2}, {0, 1}}, std::vector<cplx>(8, 1.0), {1, 1, 1, 1}, 2, 10,
                              1e-9);
        r = call(mod, GetParam(), missing);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Could not find Edge Number!");
    }
}

// The stand-in host's struct and logical arrays: a value stored in a field
// belongs to the struct (handed over with it, destroyed with it, reclaimed
// with it on the error exit); a value it replaces is the call's again.
void storeInfoLike(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const char* names[] = {"flag", "value"};
    mxArray* s = mxCreateStructMatrix(1, 1, 2, names);
    mxSetFieldByNumber(s, 0, 0, mxCreateLogicalScalar(1));
    mxSetField(s, 0, "value", mxCreateDoubleScalar(2.5));
    const double mode = nrhs > 0 ? mxGetPr(prhs[0])[0] : 0;
    if (mode == 1) mxSetField(s, 0, "value", mxCreateDoubleScalar(3.5));  // the 2.5 is left over
    if (mode == 2) mexErrMsgTxt("after the struct");
    if (mode == 3) mxDestroyArray(s);
    if (mode != 3) plhs[0] = s;
}

TEST(StandInHost, StructFieldsBelongToTheirStruct) {
    Array zero = host::scalar(0), one = host::scalar(1), two = host::scalar(2), three = host::scalar(3);
    CallResult r = host::callGateway(storeInfoLike, 1, {zero.get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.faults(), "");
    const mxArray* s = r.out[0].get();
    ASSERT_TRUE(mxIsStruct(s));
    EXPECT_EQ(mxGetNumberOfFields(s), 2);
    EXPECT_STREQ(mxGetFieldNameByNumber(s, 1), "value");
    EXPECT_EQ(mxGetFieldNumber(s, "flag"), 0);
    EXPECT_EQ(mxGetField(s, 0, "missing"), nullptr);
    EXPECT_EQ(mxGetFieldByNumber(s, 1, 0), nullptr);  // no element 1
    const mxArray* flag = mxGetFieldByNumber(s, 0, 0);
    ASSERT_TRUE(flag && mxIsLogical(flag));
    EXPECT_EQ(mxGetLogicals(flag)[0], 1);
    EXPECT_EQ(mxGetPr(mxGetField(s, 0, "value"))[0], 2.5);

    r = host::callGateway(storeInfoLike, 1, {one.get()});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.leakedArrays, 1u);  // the replaced value
    EXPECT_EQ(mxGetPr(mxGetField(r.out[0].get(), 0, "value"))[0], 3.5);

    r = host::callGateway(storeInfoLike, 1, {two.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "after the struct");
    EXPECT_EQ(r.out[0], nullptr);

    r = host::callGateway(storeInfoLike, 1, {three.get()});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.faults(), "");  // destroying the struct destroyed its fields
}

}  // namespace
