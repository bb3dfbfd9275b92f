// Quillet through the stand-in host: the shared table of cases
// (tests/quillet_cases.txt, also run by tests/octave/test_quillet.m), then the
// calls that only this host can stage (input counts, a host that cannot create
// the output, a length whose feature count passes 2^31).
#include "harness.h"

#include <fstream>
#include <sstream>

namespace starmrf::test {
namespace {

struct Case {
    std::string name;
    int nargout = 1;
    std::string cls;
    host::Dims dims;
    std::vector<double> data;
    std::string expected;  // numbers, "oracle" or "error: TEXT"
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    if (trim(text) == "-") return v;
    std::istringstream in(text);
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

std::vector<Case> loadCases() {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.find_last_of('/')) + "/quillet_cases.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) f.push_back(trim(part));
        if (f.size() != 6) throw std::runtime_error("bad case line: " + line);
        Case c;
        c.name = f[0];
        c.nargout = std::stoi(f[1]);
        c.cls = f[2];
        std::istringstream d(f[3]);
        for (std::string ext; std::getline(d, ext, 'x');) c.dims.push_back(std::stoull(ext));
        c.data = numbers(f[4]);
        c.expected = f[5];
        cases.push_back(c);
    }
    return cases;
}

host::Array numericOfClass(mxClassID cls, const host::Dims& dims) {
    std::vector<mwSize> d(dims.begin(), dims.end());
    return host::Array(mxCreateNumericArray(static_cast<mwSize>(d.size()), d.data(), cls, mxREAL));
}

host::Array makeInput(const Case& c) {
    const auto& v = c.data;
    if (c.cls == "double") return host::realArray(c.dims, v);
    if (c.cls == "complex") {
        std::size_t half = v.size() / 2;
        return host::complexArray(c.dims, {v.begin(), v.begin() + long(half)}, {v.begin() + long(half), v.end()});
    }
    if (c.cls == "sparse") return host::sparseArray(c.dims[0], c.dims[1], v);
    if (c.cls == "int32") return host::int32Array(c.dims, {v.begin(), v.end()});
    if (c.cls == "single") return host::singleArray(c.dims, {v.begin(), v.end()});
    if (c.cls == "logical") {
        std::vector<bool> b;
        for (double x : v) b.push_back(x != 0);
        return host::logicalArray(c.dims, b);
    }
    if (c.cls == "char") return host::charArray(std::string(v.begin(), v.end()));
    if (c.cls == "cell") return host::cellArray(c.dims);
    if (c.cls == "struct") return numericOfClass(mxSTRUCT_CLASS, c.dims);
    if (c.cls == "int8" || c.cls == "uint16") {
        host::Array a = numericOfClass(c.cls == "int8" ? mxINT8_CLASS : mxUINT16_CLASS, c.dims);
        for (std::size_t i = 0; i < v.size(); i++) {
            if (c.cls == "int8")
                static_cast<std::int8_t*>(mxGetData(a.get()))[i] = static_cast<std::int8_t>(v[i]);
            else
                static_cast<std::uint16_t*>(mxGetData(a.get()))[i] = static_cast<std::uint16_t>(v[i]);
        }
        return a;
    }
    throw std::runtime_error("unknown class in case table: " + c.cls);
}

// [1; x; x_j·x_k for j <= k], placing each product by its row of the upper
// triangle: row j starts at n + 1 + j·n − j(j−1)/2.
std::vector<double> oracle(const std::vector<double>& x) {
    std::size_t n = x.size();
    std::vector<double> phi(1 + n + n * (n + 1) / 2, NAN);
    phi[0] = 1;
    for (std::size_t i = 0; i < n; i++) phi[1 + i] = x[i];
    for (std::size_t j = 0; j < n; j++)
        for (std::size_t k = j; k < n; k++) phi[n + 1 + j * n - j * (j - 1) / 2 + (k - j)] = x[j] * x[k];
    return phi;
}

const host::Module& quillet() {
    static host::Module m(modulePath("Quillet", "linux"));
    return m;
}

void expectCleanCall(const host::CallResult& r) {
    EXPECT_EQ(r.leakedBlocks, 0u);
    EXPECT_EQ(r.leakedArrays, 0u);
    EXPECT_FALSE(r.slotOverrun);
    EXPECT_FALSE(r.inputsChanged);
    EXPECT_EQ(r.console, "");  // Quillet prints nothing
}

TEST(Quillet, TableOfCases) {
    std::vector<Case> cases = loadCases();
    ASSERT_FALSE(cases.empty()) << "tests/quillet_cases.txt not found or empty";
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + c.name);
        host::Array x = makeInput(c);
        host::CallResult r = quillet().call(c.nargout, {x.get()});
        expectCleanCall(r);
        if (c.expected.rfind("error:", 0) == 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(trim(c.expected.substr(6))), std::string::npos) << r.error;
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.out.size(), 1u);  // max(nargout, 1) slots, output 0 stored in both cases
        ASSERT_TRUE(r.out[0]);
        std::vector<double> want;
        if (c.expected == "oracle") {
            std::size_t n = c.dims[0];
            want = oracle({c.data.begin(), c.data.begin() + long(n)});
        } else {
            want = numbers(c.expected);
        }
        EXPECT_EQ(host::dims(r.out[0].get()), (host::Dims{want.size(), 1}));
        EXPECT_TRUE(host::imagData(r.out[0].get()).empty());
        EXPECT_EQ(host::realData(r.out[0].get()), want);  // products of doubles: exact
    }
}

TEST(Quillet, RequiresExactlyOneInput) {
    host::Array x = host::realArray({2, 1}, {2, 3});
    for (std::vector<const mxArray*> in : {std::vector<const mxArray*>{}, {x.get(), x.get()}}) {
        host::CallResult r = quillet().call(1, in);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Quillet requires exactly ONE input, the column vector x");
        EXPECT_EQ(r.leakedArrays, 0u);
        EXPECT_EQ(r.leakedBlocks, 0u);
    }
}

TEST(Quillet, TwoOutputsRequestedFillsTheFirst) {
    host::Array x = host::realArray({2, 1}, {2, 3});
    host::CallResult r = quillet().call(2, {x.get()});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.size(), 2u);
    EXPECT_EQ(host::realData(r.out[0].get()), (std::vector<double>{1, 2, 3, 4, 6, 9}));
    EXPECT_FALSE(r.out[1]);
    expectCleanCall(r);
}

// n = 2,000 asks for 2,003,001 doubles; with the host's allocator capped below
// that the host refuses the output and the call ends cleanly.
TEST(Quillet, OutputTheHostCannotCreateIsRefused) {
    host::setAllocationLimit(1u << 20);
    host::Array x = host::realArray({2000, 1}, std::vector<double>(2000, 1.5));
    host::CallResult r = quillet().call(1, {x.get()});
    host::setAllocationLimit(std::size_t(8) << 30);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.leakedArrays, 0u);
    EXPECT_FALSE(r.slotOverrun);
}

// n = 65,536: n(n+1) = 2^32 + 2^16 wraps to 2^16 in 32-bit counts, which would
// give a 98,305-element output and then two billion writes past it.  Counted
// wide, L = 2,147,581,953 doubles (16 GiB), which the host refuses.
TEST(Quillet, FeatureCountPast32BitsIsCountedWide) {
    const std::size_t n = 65536;
    host::Array x = host::realArray({n, 1}, std::vector<double>(n, 1.0));
    host::CallResult r = quillet().call(1, {x.get()});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Out of memory");  // the stand-in host's refusal of the 16 GiB output
    EXPECT_EQ(r.leakedArrays, 0u);
    EXPECT_FALSE(r.slotOverrun);
}

}  // namespace
}  // namespace starmrf::test
