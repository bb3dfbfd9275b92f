// Nodes of high degree whose messages are formed by every part of a sweep.
//
// Part of the fast road of sumproduct_engine.h, which includes it where the
// pieces it uses (FlatTablesOf<Real>, PartStateOf<Real>, sendMessage) are defined.
//
// A node's messages of slot j read temp_j = P_j × Q_j, the prefix
//     P_0 = NodePot(n, ·),   P_{j+1} = band(kept(P_j · in_j))
// times the suffix
//     Q_{d−1} = 1,           Q_j     = band(kept(in_{j+1} · Q_{j+1})),
// two folds in a fixed order whose every step is kept in range
// (scaled_rows.h).  On one part they are formed as the slots are visited.
// A node whose run holds more than about half a part's share of the sweep
// is split instead (a hub would hold one part for the whole sweep):
//   - the folds: one part folds the suffix rows Q_0 … Q_{d−1} into a block of
//     the node's own, another the prefix, keeping only P at the first slot of
//     every part's share of the slots (d·p / parts ... d·(p + 1) / parts).
//     They read only the messages into the node, which are whole once a
//     message step ends: so they are formed beside the belief step of the
//     sweep before (the first sweep: beside its own ordinary messages), on
//     parts other than the one holding the node's belief, where possible;
//   - after the message step of the other nodes, a barrier, then every part
//     forms the messages of its share from its start row, carrying the prefix
//     on through its share as the single part does (the next prefix into the
//     suffix row just read).
// Each step is the one the single part takes on the same rows, so every
// message has the same bits for every count of parts.  The node's belief
// stays with the part whose node range holds it.  What stays serial per
// sweep: the longest of the suffix fold, the prefix fold and the node's
// belief (a product over its run in slot order).
#pragma once

#include <cstdint>

namespace sumproduct {

// A split node and the rows of its folds.
template <typename Real>
struct SplitNodeOf {
    std::int32_t node, degree;
    std::int32_t prefixPart, suffixPart;  // the parts that fold its rows
    Real *suffixR, *suffixI;            // degree rows: Q_j
    Real *startR, *startI;              // one row per part: P at the first slot of its share
};

template <typename Real>
struct NodeSplitOf {
    std::int32_t nParts, count;  // parts of the sweep, split nodes
    SplitNodeOf<Real>* nodes;            // in node order; null when none
    // Per part its node range in the message step (first, end), then in the
    // belief step: the folds load the parts of the belief step only.
    std::int32_t* ranges;        // 4 per part; null when no node is split
};

// Below this degree a node is never split: its barrier would cost more than
// its slots gain.
const std::int32_t kSplitLeast = 256;

// Weights against an ordinary node's degree + 1 in the split of the node
// ranges (splitNodes), per 64 slots: each fold of a split node (a kept
// product and a band test per slot), and the split node's own belief (a
// plain product per slot, again kept where that loses an entry); each about
// as dear as an ordinary node of degree 1 per slot on the hub of
// bench-models.md, where both go the kept road.
const std::int64_t kFoldWeight = 48, kSplitBeliefWeight = 48;

// The least degree of a split node, for a sweep of the given parts over nodes
// of total weight Σ (degree + 1): more than half a part's share.  None (the
// largest int) on one part.
inline std::int32_t splitDegree(std::int64_t total, std::int32_t parts) {
    if (parts < 2) return INT32_MAX;
    const std::int64_t half = total / (2 * std::int64_t(parts)) + 1;
    const std::int64_t least = half > kSplitLeast ? half : kSplitLeast;
    return least > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(least);
}

// The parts that fold split node number i (in node order): the last two for
// the first node, the two before them for the next, and so on (the first
// parts hold the low node numbers, where hubs tend to be, with their beliefs).
inline std::int32_t prefixPartOf(std::int32_t i, std::int32_t parts) {
    const std::int64_t at = (std::int64_t(parts) - 2 - 2 * std::int64_t(i)) % parts;
    return static_cast<std::int32_t>(at < 0 ? at + parts : at);
}
inline std::int32_t suffixPartOf(std::int32_t i, std::int32_t parts) {
    const std::int64_t at = (std::int64_t(parts) - 1 - 2 * std::int64_t(i)) % parts;
    return static_cast<std::int32_t>(at < 0 ? at + parts : at);
}

// The weight of one fold of a node of degree d.
inline std::int64_t foldWeight(std::int32_t d) { return (std::int64_t(d) * kFoldWeight) / 64 + 1; }
// The weight of a node in the ranges of the belief step: degree + 1, or for
// a split node its belief; in those of the message step: degree + 1, or none
// for a split node (its messages are every part's).
inline std::int64_t beliefWeight(std::int32_t d, std::int32_t splitFrom) {
    return d >= splitFrom ? (std::int64_t(d) * kSplitBeliefWeight) / 64 + 1 : std::int64_t(d) + 1;
}
inline std::int64_t messageWeight(std::int32_t d, std::int32_t splitFrom) {
    return d >= splitFrom ? 0 : std::int64_t(d) + 1;
}

// The folds' weight on each part (load, parts entries, zero on entry).
inline void beliefLoads(const StarGraph& g, std::int32_t splitFrom, std::int32_t parts, std::int64_t* load) {
    std::int32_t i = 0;
    for (std::int32_t n = 0; n < g.nNodes; n++) {
        const std::int32_t d = runLength(g, n);
        if (d < splitFrom) continue;
        load[prefixPartOf(i, parts)] += foldWeight(d);
        load[suffixPartOf(i++, parts)] += foldWeight(d);
    }
}

// Consecutive node ranges for parts 0 ... parts − 1, each about an equal
// share of the whole weight (every node's weight(degree), and the loads the
// parts carry beside their ranges, load null for none); set(p, first, end)
// receives them.
template <typename Weight, typename Set>
void fillRanges(const StarGraph& g, std::int32_t parts, const std::int64_t* load, Weight weight, Set set) {
    std::int64_t total = 0;
    for (std::int32_t n = 0; n < g.nNodes; n++) total += weight(runLength(g, n));
    for (std::int32_t p = 0; load && p < parts; p++) total += load[p];
    std::int32_t n = 0;
    std::int64_t done = 0;  // the weight of the ranges so far and the loads of their parts
    for (std::int32_t p = 0; p < parts; p++) {
        const std::int32_t first = n;
        if (load) done += load[p];
        const std::int64_t target = total * (p + 1) / parts;
        while (n < g.nNodes && (done < target || p + 1 == parts)) done += weight(runLength(g, n++));
        set(p, first, n);
    }
}

// The parts' node ranges for the message step (step 0) or the belief step (1).
template <typename Real>
inline void useRanges(const NodeSplitOf<Real>& split, PartStateOf<Real>* parts, int step) {
    if (split.count == 0) return;
    for (std::int32_t p = 0; p < split.nParts; p++) {
        parts[p].firstNode = split.ranges[4 * p + 2 * step];
        parts[p].endNode = split.ranges[4 * p + 2 * step + 1];
    }
}

// First slot of part p's share of a run of d slots.
inline std::int32_t shareStart(std::int32_t d, std::int32_t p, std::int32_t parts) {
    return static_cast<std::int32_t>(std::int64_t(d) * p / parts);
}

template <typename Real>
inline void releaseSplit(const Allocator& a, NodeSplitOf<Real>* split) {
    for (std::int32_t i = 0; i < split->count; i++) {
        release(a, split->nodes[i].suffixR);
        release(a, split->nodes[i].suffixI);
    }
    release(a, split->nodes);
    release(a, split->ranges);
    split->nodes = nullptr;
    split->ranges = nullptr;
    split->count = 0;
}

// The split nodes of a sweep over parts whose belief ranges are set
// (splitNodes, splitFrom from splitDegree), their rows and the ranges of both
// steps, from a on the calling thread.  False where memory ran out (nothing
// then held).
template <typename Real>
inline bool allocateSplit(const Allocator& a, const StarGraph& g, std::int32_t nStates, bool complex,
                          const PartStateOf<Real>* partStates, std::int32_t parts, std::int32_t splitFrom, NodeSplitOf<Real>* split) {
    split->nParts = parts;
    split->count = 0;
    split->nodes = nullptr;
    split->ranges = nullptr;
    std::int32_t count = 0;
    for (std::int32_t n = 0; n < g.nNodes; n++) count += runLength(g, n) >= splitFrom;
    if (count == 0) return true;
    split->nodes = allocZeroed<SplitNodeOf<Real>>(a, std::size_t(count));
    split->ranges = allocZeroed<std::int32_t>(a, 4 * std::size_t(parts));
    if (!split->nodes || !split->ranges) {
        releaseSplit(a, split);
        return false;
    }
    std::int32_t* ranges = split->ranges;
    fillRanges(g, parts, nullptr, [&](std::int32_t d) { return messageWeight(d, splitFrom); },
               [&](std::int32_t p, std::int32_t first, std::int32_t end) {
                   ranges[4 * p] = first;
                   ranges[4 * p + 1] = end;
                   ranges[4 * p + 2] = partStates[p].firstNode;
                   ranges[4 * p + 3] = partStates[p].endNode;
               });
    const std::size_t rowS = std::size_t(nStates);
    for (std::int32_t n = 0; n < g.nNodes; n++) {
        const std::int32_t d = runLength(g, n);
        if (d < splitFrom) continue;
        SplitNodeOf<Real>& s = split->nodes[split->count];
        s.node = n;
        s.degree = d;
        s.prefixPart = prefixPartOf(split->count, parts);
        s.suffixPart = suffixPartOf(split->count, parts);
        split->count++;  // released from here on
        const std::size_t rows = std::size_t(d) + std::size_t(parts);
        for (int half = 0; half < (complex ? 2 : 1); half++) {
            Real* block = allocRaw<Real>(a, rows * rowS);  // every row written before it is read
            if (!block) {
                releaseSplit(a, split);
                return false;
            }
            (half ? s.suffixI : s.suffixR) = block;
            (half ? s.startI : s.startR) = block + std::size_t(d) * rowS;
        }
    }
    return true;
}

// The folds part p was given, over the messages msg (rows of nStates): the
// suffix rows, or the prefix at the first slot of every share (each start row
// carried on from the one before in place, the same steps as the single
// part's running prefix).
template <bool Complex, int FixedS, typename Real>
void foldSplitRows(const SumProductModelOf<Real>& m, const Real* msgR, const Same<Real>* msgI, const NodeSplitOf<Real>& split,
                   std::int32_t p) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t rowS = std::size_t(S);
    for (std::int32_t i = 0; i < split.count; i++) {
        const SplitNodeOf<Real>& s = split.nodes[i];
        const std::int32_t base = runStart(g, s.node), d = s.degree;
        auto inR = [&](std::int32_t j) { return msgR + std::size_t(m.rev[base + j]) * rowS; };
        auto inI = [&](std::int32_t j) { return Complex ? msgI + std::size_t(m.rev[base + j]) * rowS : nullptr; };
        if (s.suffixPart == p) {
            Real* lastR = s.suffixR + std::size_t(d - 1) * rowS;
            Real* lastI = Complex ? s.suffixI + std::size_t(d - 1) * rowS : nullptr;
            for (std::int32_t x = 0; x < S; x++) {
                lastR[x] = 1.0;
                if constexpr (Complex) lastI[x] = 0.0;
            }
            for (std::int32_t j = d - 2; j >= 0; j--) {
                Real* rowR = s.suffixR + std::size_t(j) * rowS;
                Real* rowI = Complex ? s.suffixI + std::size_t(j) * rowS : nullptr;
                productKeptRow<Complex>(inR(j + 1), inI(j + 1), rowR + S, Complex ? rowI + S : nullptr, rowR, rowI, S);
                keepRowInBand<Complex>(rowR, rowI, S);
            }
        }
        if (s.prefixPart == p) {
            loadNodePot<Complex>(m, s.node, s.startR, s.startI, S);
            for (std::int32_t q = 1; q < split.nParts; q++) {
                Real* preR = s.startR + std::size_t(q) * rowS;
                Real* preI = Complex ? s.startI + std::size_t(q) * rowS : nullptr;
                for (std::size_t x = 0; x < rowS; x++) {
                    preR[x] = s.startR[(q - 1) * rowS + x];
                    if constexpr (Complex) preI[x] = s.startI[(q - 1) * rowS + x];
                }
                for (std::int32_t j = shareStart(d, q - 1, split.nParts); j < shareStart(d, q, split.nParts); j++) {
                    productKeptRow<Complex>(preR, preI, inR(j), inI(j), preR, preI, S);
                    keepRowInBand<Complex>(preR, preI, S);
                }
            }
        }
    }
}

// The messages of part p's share of every split node's slots.
template <bool Complex, int FixedS, typename Policy, typename Real>
void sendSplitShare(const SumProductModelOf<Real>& m, const FlatTablesOf<Real>& f, const NodeSplitOf<Real>& split, PartStateOf<Real>* part,
                    std::int32_t p) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t rowS = std::size_t(S);
    Real tRl[FixedS ? FixedS : 1], tIl[FixedS ? FixedS : 1], nRl[FixedS ? FixedS : 1], nIl[FixedS ? FixedS : 1];
    Real* tR = FixedS ? tRl : part->tempR;
    Real* tI = FixedS ? tIl : part->tempI;
    Real* nR = FixedS ? nRl : part->newmR;
    Real* nI = FixedS ? nIl : part->newmI;
    const MessageStreamsOf<Real> c = {m.EdgePotR, m.EdgePotI, f.oldMsgR, f.oldMsgI, f.newMsgR, f.newMsgI, m.rev, g.starE, &m};
    bool sent = true;  // every message of the share known to have modulus <= 1 (real sums without a policy)
    for (std::int32_t i = 0; i < split.count; i++) {
        const SplitNodeOf<Real>& s = split.nodes[i];
        const std::int32_t base = runStart(g, s.node), d = s.degree;
        const std::int32_t first = shareStart(d, p, split.nParts), end = shareStart(d, p + 1, split.nParts);
        const Real* preR = s.startR + std::size_t(p) * rowS;
        const Real* preI = Complex ? s.startI + std::size_t(p) * rowS : nullptr;
        for (std::int32_t j = first; j < end; j++) {
            Real* rowR = s.suffixR + std::size_t(j) * rowS;
            Real* rowI = Complex ? s.suffixI + std::size_t(j) * rowS : nullptr;
            productKeptRow<Complex>(preR, preI, rowR, rowI, tR, tI, S);
            if constexpr (kBoundsKnown<Complex, Policy>)
                sent &= sendMessage<Complex, FixedS, Policy>(c, s.node, base + j, tR, tI, nR, nI, S);
            else
                sendMessage<Complex, FixedS, Policy>(c, s.node, base + j, tR, tI, nR, nI, S);
            if (j + 1 < end) {  // the next prefix into suffix row j, no longer needed
                const std::size_t in = std::size_t(m.rev[base + j]) * rowS;
                productKeptRow<Complex>(preR, preI, f.oldMsgR + in, Complex ? f.oldMsgI + in : nullptr, rowR, rowI, S);
                keepRowInBand<Complex>(rowR, rowI, S);
                preR = rowR;
                preI = rowI;
            }
        }
    }
    if constexpr (kBoundsKnown<Complex, Policy>) part->sent = part->sent && sent;
}

}  // namespace sumproduct
