/*
 * Loads a whole model file into memory, cuts it into words and checks each number as it is
 * consumed, then fills column-major potential arrays that are indexed from 0. The format lists the
 * scopes of the factors before their tables, so the reader makes two passes over the factors: one
 * stores the scopes, the next multiplies the tables in. Evidence is applied last, by zeroing node
 * potentials. Refusals are thrown as InputError with the path in front of the message. The two
 * text writers go the other way, from results to solution files, and leave out the padded states.
 */
#include "uai_file.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

// The whole file, decompressed where it is gzip (zlib reads plain files as
// they are).
std::string slurp(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw InputError(path + ": cannot open the file (" + std::strerror(errno) + ")");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const int n = gzread(f, buffer, sizeof buffer);
        if (n < 0) {
            int code = 0;
            // The message is copied into a string before gzclose, because zlib's text belongs to
            // the handle and goes with it.
            const std::string why = gzerror(f, &code);
            gzclose(f);
            throw InputError(path + ": cannot be read (" + why + "): damaged or truncated");
        }
        if (n == 0) {
            // A gzip file cut short can also end in a read of 0 bytes, with the error only noted
            // on the handle. Without this check its partial text would pass for a complete file.
            int code = Z_OK;
            const std::string why = gzerror(f, &code);
            if (code != Z_OK) {
                gzclose(f);
                throw InputError(path + ": cannot be read (" + why + "): damaged or truncated");
            }
            break;
        }
        text.append(buffer, std::size_t(n));
    }
    gzclose(f);
    return text;
}

// A cursor over the text: at is the index of the first character not yet consumed. Each read moves
// it on, so the calls must follow the order of the format.
struct Tokens {
    std::string path, text;
    std::size_t at = 0;

    [[noreturn]] void refuse(const std::string& what) const { throw InputError(path + ": " + what); }

    // Returns false at the end of the text and leaves *word as it was. A word handed back has at
    // least one character, which the number readers below count on.
    bool next(std::string* word) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
        if (at == text.size()) return false;
        const std::size_t from = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) at++;
        *word = text.substr(from, at - from);
        return true;
    }
    // A whole number in [lo, hi]; what names it in the message.
    long long whole(const std::string& what, long long lo, long long hi) {
        std::string w;
        if (!next(&w)) refuse("truncated: the file ends where " + what + " should be");
        char* end = nullptr;
        // strtoll reports overflow only through errno and does not clear it on success, so a
        // leftover value would refuse a good number. A word such as "3.0" or "x" leaves *end on a
        // character and is refused too.
        errno = 0;
        const long long v = std::strtoll(w.c_str(), &end, 10);
        if (*end || errno || v < lo || v > hi)
            refuse(what + " must be a whole number in " + std::to_string(lo) + ".." + std::to_string(hi) + ", not '" +
                   w + "'");
        return v;
    }
    double number(const std::string& what) {
        std::string w;
        if (!next(&w)) refuse("truncated: the file ends where " + what + " should be");
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        if (*end || w.empty()) refuse(what + " must be a number, not '" + w + "'");
        // Written as a negation so that NaN, which fails every comparison, is refused along with
        // negatives. A value too large for a double comes back from strtod as infinity and is
        // refused as well.
        if (!(v >= 0) || std::isinf(v)) refuse(what + " must be a finite number >= 0, not '" + w + "'");
        return v;
    }
};

// One below the largest std::int32_t, so the counts checked against it can be narrowed to 32 bits.
const long long kCountLimit = 2147483646;

}  // namespace

Model readUaiModel(const std::string& path, const std::string& evidence) {
    Tokens in{path, slurp(path)};
    std::string kind;
    if (!in.next(&kind)) in.refuse("empty: a UAI model starts with MARKOV or BAYES");
    if (kind != "MARKOV" && kind != "BAYES")
        in.refuse("a UAI model starts with MARKOV or BAYES, not '" + kind + "'");
    Model m;
    m.nNodes = std::int32_t(in.whole("the number of variables", 0, kCountLimit));
    m.cards.resize(std::size_t(m.nNodes));
    // Starts at 1 so that S x S holds at least one element even in a model without variables.
    std::int32_t S = 1;
    for (std::int32_t v = 0; v < m.nNodes; v++) {
        m.cards[v] = std::int32_t(in.whole("the state count of variable " + std::to_string(v), 1, 1 << 16));
        S = std::max(S, m.cards[v]);
    }
    m.nStates = S;
    const long long nFactors = in.whole("the number of factors", 0, kCountLimit);
    // A scope is kept as (a, b), with -1 for an absent variable: (-1, -1) is a constant, (a, -1) a
    // unary factor.
    std::vector<std::pair<std::int32_t, std::int32_t>> scopes(std::size_t(nFactors), {-1, -1});
    for (long long f = 0; f < nFactors; f++) {
        const std::string which = "factor " + std::to_string(f);
        const long long k = in.whole("the scope size of " + which, 0, kCountLimit);
        if (k > 2)
            in.refuse(which + " has " + std::to_string(k) +
                      " variables: only pairwise models (factors of one or two variables) are served");
        std::int32_t v[2] = {-1, -1};
        for (long long i = 0; i < k; i++)
            v[i] = std::int32_t(in.whole("variable " + std::to_string(i) + " of the scope of " + which, 0, m.nNodes - 1LL));
        if (k == 2 && v[0] == v[1]) in.refuse(which + " names variable " + std::to_string(v[0]) + " twice");
        scopes[std::size_t(f)] = {v[0], v[1]};
    }

    const std::size_t SS = std::size_t(S) * std::size_t(S);
    // Element (v, s) sits at v + nNodes·s. Real states start at 1, the neutral value for the
    // products below; padded ones stay 0 whatever is multiplied in. With state counts 2 and 3, S
    // is 3 and element 4 (variable 0, state 2) is padding.
    m.NodePotR.assign(std::size_t(m.nNodes) * std::size_t(S), 0.0);
    for (std::int32_t v = 0; v < m.nNodes; v++)
        for (std::int32_t s = 0; s < m.cards[v]; s++) m.NodePotR[std::size_t(v) + std::size_t(m.nNodes) * s] = 1.0;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> edgeOf;  // (lower, higher) -> edge
    std::vector<std::int32_t> first, second;
    for (long long f = 0; f < nFactors; f++) {
        const std::string which = "the table of factor " + std::to_string(f);
        const auto [a, b] = scopes[std::size_t(f)];
        // Widened before multiplying: two variables of 65536 states need 2^32 entries, more than
        // 32 bits hold.
        const long long want = a < 0 ? 1 : b < 0 ? m.cards[a] : (long long)m.cards[a] * m.cards[b];
        const long long count = in.whole("the entry count of " + which, 0, kCountLimit);
        if (count != want)
            in.refuse(which + " has " + std::to_string(count) + " entries; its scope needs " + std::to_string(want));
        if (a < 0) {  // a constant: only Z changes
            // Read only to move the cursor past the entry and to check it.
            in.number("entry 0 of " + which);
            continue;
        }
        if (b < 0) {
            for (std::int32_t s = 0; s < m.cards[a]; s++)
                m.NodePotR[std::size_t(a) + std::size_t(m.nNodes) * s] *= in.number("entry " + std::to_string(s) + " of " + which);
            continue;
        }
        // Sorting the pair lets scopes (0, 1) and (1, 0) find the same edge. Its orientation is
        // that of the first factor seen.
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto found = edgeOf.find(key);
        if (found == edgeOf.end()) {
            found = edgeOf.emplace(key, std::int32_t(first.size())).first;
            first.push_back(a);
            second.push_back(b);
            const std::vector<double> padded(SS, 0.0);  // states past a card: 0
            m.psiR.insert(m.psiR.end(), padded.begin(), padded.end());
            // Taken after the insert, which may move the storage of psiR.
            double* P = m.psiR.data() + std::size_t(found->second) * SS;
            for (std::int32_t i = 0; i < m.cards[a]; i++)
                for (std::int32_t j = 0; j < m.cards[b]; j++) P[std::size_t(i) + std::size_t(S) * j] = 1.0;
        }
        const std::int32_t e = found->second;
        // Whether this factor lists its variables in the edge's order; if not, row and column swap
        // on storing. With 2 states for variable 0, 3 for variable 1 and S = 3, take x0 = 1, x1 =
        // 2 on edge (0, 1). Scope (0, 1) has it as entry 1·3 + 2 = 5, scope (1, 0) as entry 2·2 +
        // 1 = 5, and both land in P[1 + 3·2] = P[7].
        const bool along = first[std::size_t(e)] == a;
        double* P = m.psiR.data() + std::size_t(e) * SS;
        // entry x_a·card(b) + x_b: the last variable changes fastest
        for (std::int32_t xa = 0; xa < m.cards[a]; xa++)
            for (std::int32_t xb = 0; xb < m.cards[b]; xb++) {
                const double t = in.number("entry " + std::to_string(xa * m.cards[b] + xb) + " of " + which);
                P[along ? std::size_t(xa) + std::size_t(S) * xb : std::size_t(xb) + std::size_t(S) * xa] *= t;
            }
    }
    std::string extra;
    if (in.next(&extra)) in.refuse("unexpected '" + extra + "' after the last factor's table");
    const std::size_t nEdges = first.size();
    // All first ends, then all second ends: edges (0, 1) and (1, 2) become 0 1 1 2.
    m.edges.resize(2 * nEdges);
    for (std::size_t e = 0; e < nEdges; e++) {
        m.edges[e] = first[e];
        m.edges[nEdges + e] = second[e];
    }
    if (nEdges == 0) m.psiR.assign(SS, 0.0), m.psiShared = true;  // psi unused: S x S

    if (!evidence.empty()) {
        Tokens ev{evidence, slurp(evidence)};
        // The words are counted before they are interpreted, since only their number tells the two
        // layouts apart; the text is then rebuilt and the cursor rewound for the checked reads. n
        // pairs and their count make 2n + 1 words, odd; a leading sample count makes it even. "1 2
        // 0 1 3 0" has 6 words, so n = 2 and 2·2 + 1 + 1 = 6 fits. A file without words observes
        // nothing.
        std::vector<std::string> words;
        for (std::string w; ev.next(&w);) words.push_back(w);
        ev.text.clear();
        for (const std::string& w : words) ev.text += w + " ";
        ev.at = 0;
        // "n v x v x ..." or, with a sample count first, "1 n v x v x ..."
        if (words.size() % 2 == 0 && !words.empty()) {
            if (ev.whole("the number of evidence samples", 1, 1) != 1) ev.refuse("only one evidence sample is served");
        }
        const long long n = words.empty() ? 0 : ev.whole("the number of observed variables", 0, m.nNodes);
        if (!words.empty() && words.size() != std::size_t(2 * n + 1 + (words.size() % 2 == 0)))
            ev.refuse("holds " + std::to_string(words.size()) + " numbers; " + std::to_string(n) +
                      " observed variables need a count and one (variable, state) pair each");
        for (long long i = 0; i < n; i++) {
            const std::int32_t v = std::int32_t(ev.whole("observed variable " + std::to_string(i), 0, m.nNodes - 1LL));
            const std::int32_t x = std::int32_t(ev.whole("the state of observed variable " + std::to_string(v), 0, m.cards[v] - 1LL));
            // The observed state keeps the potential its factors gave it; nothing is rescaled.
            for (std::int32_t s = 0; s < S; s++)
                if (s != x) m.NodePotR[std::size_t(v) + std::size_t(m.nNodes) * s] = 0.0;
        }
    }
    return m;
}

namespace {
// 17 significant digits let a double be read back exactly. The leading blank separates it from
// what precedes it.
void appendNumber(std::string* out, double x) {
    char text[40];
    std::snprintf(text, sizeof text, " %.17g", x);
    *out += text;
}
}  // namespace

std::string marText(const Model& m, const Results& r) {
    std::string out = "MAR\n" + std::to_string(m.nNodes);
    for (std::int32_t v = 0; v < m.nNodes; v++) {
        out += " " + std::to_string(m.cards[v]);
        for (std::int32_t s = 0; s < m.cards[v]; s++)
            appendNumber(&out, r.beliefsR[std::size_t(v) + std::size_t(m.nNodes) * s]);
    }
    return out + "\n";
}

std::string mpeText(const Model& m, const Results& r) {
    std::string out = "MPE\n" + std::to_string(m.nNodes);
    // Labels count from 1 and the file from 0, so label 3 is written as 2.
    for (std::int32_t v = 0; v < m.nNodes; v++) out += " " + std::to_string(std::int64_t(r.labels[v]) - 1);
    return out + "\n";
}
