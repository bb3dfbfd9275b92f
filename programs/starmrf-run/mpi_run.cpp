#include "mpi_run.h"

#include "mat_file.h"
#include "output.h"
#include "partition.h"
#include "rank_split.h"
#include "sweeps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>

#if STARMRF_RUN_MPI
#include <mpi.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

bool launchedByMpirun() { return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr; }

namespace {

const int kTagPart = 1, kTagCutR = 10, kTagCutI = 11, kTagBelief = 30, kTagLabel = 40;
const std::size_t kChunk = std::size_t(1) << 30;  // bytes per message

template <typename T>
void sendVector(const std::vector<T>& v, int to) {
    const unsigned long long n = v.size();
    MPI_Send(&n, 1, MPI_UNSIGNED_LONG_LONG, to, kTagPart, MPI_COMM_WORLD);
    const char* p = reinterpret_cast<const char*>(v.data());
    for (std::size_t done = 0, bytes = n * sizeof(T); done < bytes; done += kChunk)
        MPI_Send(p + done, int(std::min(kChunk, bytes - done)), MPI_BYTE, to, kTagPart, MPI_COMM_WORLD);
}

template <typename T>
void receiveVector(std::vector<T>* v, int from) {
    unsigned long long n = 0;
    MPI_Recv(&n, 1, MPI_UNSIGNED_LONG_LONG, from, kTagPart, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    v->resize(n);
    char* p = reinterpret_cast<char*>(v->data());
    for (std::size_t done = 0, bytes = n * sizeof(T); done < bytes; done += kChunk)
        MPI_Recv(p + done, int(std::min(kChunk, bytes - done)), MPI_BYTE, from, kTagPart, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
}

void sendPart(const Part& p, int to) {
    std::vector<std::int32_t> head = {p.nOwned,    p.nLocal,    p.nPositions, p.nStates,
                                      p.nUndirected, p.complex,  p.psiShared, p.nNodesAll,
                                      p.nUndirectedAll, std::int32_t(p.peers.size())};
    for (const Part::Peer& q : p.peers) head.insert(head.end(), {q.rank, q.recvFirst, q.recvCount});
    sendVector(head, to);
    for (const Part::Peer& q : p.peers) sendVector(q.send, to);
    for (const auto* v : {&p.starV, &p.starE, &p.edgeMap, &p.globalNode, &p.globalEdge, &p.globalPos, &p.labelPlace})
        sendVector(*v, to);
    for (const auto* v : {&p.NodePotR, &p.NodePotI, &p.psiR, &p.psiI}) sendVector(*v, to);
}

Part receivePart(int from) {
    Part p;
    std::vector<std::int32_t> head;
    receiveVector(&head, from);
    p.nOwned = head[0];
    p.nLocal = head[1];
    p.nPositions = head[2];
    p.nStates = head[3];
    p.nUndirected = head[4];
    p.complex = head[5];
    p.psiShared = head[6];
    p.nNodesAll = head[7];
    p.nUndirectedAll = head[8];
    p.peers.resize(std::size_t(head[9]));
    for (std::size_t i = 0; i < p.peers.size(); i++) {
        p.peers[i].rank = head[10 + 3 * i];
        p.peers[i].recvFirst = head[11 + 3 * i];
        p.peers[i].recvCount = head[12 + 3 * i];
    }
    for (Part::Peer& q : p.peers) receiveVector(&q.send, from);
    for (auto* v : {&p.starV, &p.starE, &p.edgeMap, &p.globalNode, &p.globalEdge, &p.globalPos, &p.labelPlace})
        receiveVector(v, from);
    for (auto* v : {&p.NodePotR, &p.NodePotI, &p.psiR, &p.psiI}) receiveVector(v, from);
    p.bindOwn();
    return p;
}

// The messages along the cut: receives straight into the ghost runs of the
// new table, sends packed from the own positions.
struct CutExchange : Exchange {
    int rank;
    std::vector<std::vector<double>> out;  // per peer: R rows, then I rows
    std::vector<MPI_Request> requests;
    unsigned long long bytesSent = 0;

    CutExchange(const Part& p, int r) : rank(r), out(p.peers.size()) {
        const std::size_t S = std::size_t(p.nStates), halves = p.complex ? 2 : 1;
        for (std::size_t i = 0; i < p.peers.size(); i++) out[i].resize(halves * p.peers[i].send.size() * S);
        requests.reserve(4 * p.peers.size());
    }
    void post(const Part& p, double* newR, double* newI) override {
        const std::size_t S = std::size_t(p.nStates);
        requests.clear();
        for (const Part::Peer& q : p.peers) {
            MPI_Request r;
            MPI_Irecv(newR + std::size_t(q.recvFirst) * S, int(std::size_t(q.recvCount) * S), MPI_DOUBLE, q.rank,
                      kTagCutR, MPI_COMM_WORLD, &r);
            requests.push_back(r);
            if (newI) {
                MPI_Irecv(newI + std::size_t(q.recvFirst) * S, int(std::size_t(q.recvCount) * S), MPI_DOUBLE, q.rank,
                          kTagCutI, MPI_COMM_WORLD, &r);
                requests.push_back(r);
            }
        }
    }
    void complete(const Part& p, const double* newR, const double* newI) override {
        const std::size_t S = std::size_t(p.nStates);
        for (std::size_t i = 0; i < p.peers.size(); i++) {
            const Part::Peer& q = p.peers[i];
            const std::size_t n = q.send.size() * S;
            double* buffer = out[i].data();
            for (std::size_t j = 0; j < q.send.size(); j++)
                for (std::size_t s = 0; s < S; s++) {
                    buffer[j * S + s] = newR[std::size_t(q.send[j]) * S + s];
                    if (newI) buffer[n + j * S + s] = newI[std::size_t(q.send[j]) * S + s];
                }
            MPI_Request r;
            MPI_Isend(buffer, int(n), MPI_DOUBLE, q.rank, kTagCutR, MPI_COMM_WORLD, &r);
            requests.push_back(r);
            if (newI) {
                MPI_Isend(buffer + n, int(n), MPI_DOUBLE, q.rank, kTagCutI, MPI_COMM_WORLD, &r);
                requests.push_back(r);
            }
            bytesSent += (newI ? 2 : 1) * n * sizeof(double);
        }
        MPI_Waitall(int(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    }
    // The test over all ranks, by the rules of one pass: converged when no
    // rank saw a change above the tolerance; the change a NaN when any rank
    // saw one, else the largest.  A maximum is exact, so the figures are
    // those of one process.
    void reduce(bool* done, double* largest) override {
        const bool nan = *largest != *largest;
        double mine[3] = {*done ? 0.0 : 1.0, nan ? 1.0 : 0.0, nan ? 0.0 : *largest}, all[3];
        MPI_Allreduce(mine, all, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        *done = all[0] == 0;
        *largest = all[1] != 0 ? std::numeric_limits<double>::quiet_NaN() : all[2];
    }
    bool prints() const override { return rank == 0; }
};

// Threads per rank when none are asked for: the machine's cores shared by
// the ranks on it.
std::int32_t defaultThreads() {
    if (const char* t = std::getenv("STARMRF_THREADS"))
        if (std::atoi(t) >= 1) return 0;  // the setting rules
    const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
    const int ranks = local && std::atoi(local) >= 1 ? std::atoi(local) : 1;
    const int cores = int(std::thread::hardware_concurrency());
    return std::max(1, cores / ranks);
}

}  // namespace

namespace {

// The peak memory of every rank (MB) on rank 0 (rank 0's first).
std::vector<double> peaksByRank(int rank, int size) {
    double mine = peakMegabytes();
    std::vector<double> all(rank == 0 ? std::size_t(size) : 0);
    MPI_Gather(&mine, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return all;
}

void printRun(const Job& job, const RunOptions& o, const Results& res, const SweepOutcome& s, int size,
              unsigned long long bytes, double cut, const std::vector<double>& peaks, bool partWise) {
    if (o.verbose <= 0) return;
    printClosing(res);
    const double others = peaks.size() > 1 ? *std::max_element(peaks.begin() + 1, peaks.end()) : 0.0;
    std::fprintf(stderr,
                 "starmrf-run: %d ranks x %d threads, %.3g ms per sweep, %.6g bytes exchanged per sweep, "
                 "cut fraction %.4f, peak memory %.1f MB on rank 0, %.1f MB on the others at most\n",
                 size, o.threads, s.sweeps ? 1e3 * s.seconds / s.sweeps : 0.0,
                 s.sweeps ? double(bytes) / s.sweeps : 0.0, cut, peaks[0], others);
    std::string line = "starmrf-run: peak memory by rank (MB):";
    for (double p : peaks) {
        char mb[32];
        std::snprintf(mb, sizeof mb, " %.1f", p);
        line += mb;
    }
    std::fprintf(stderr, "%s (%s, %s)\n", line.c_str(), job.model.c_str(),
                 partWise ? "read and written share by share" : "read and written by rank 0");
}

// The road of the whole model on rank 0: it reads the file, hands each rank
// its share with its values, gathers the final tables and forms and writes
// the results as one process does.  For -v7 and UAI files (which cannot be
// read in parts).
int wholeOnRankZero(const Job& job, const RunOptions& o, int rank, int size) {
    Input in;
    StarForm g;
    std::vector<std::int32_t> owner;
    double cut = 0;
    int ok = 1;
    if (rank == 0) {
        try {
            in = readInput(job);
            g = starFormOf(in.model, in.name);
            owner = partitionNodes(g, in.model.nNodes, size, &cut);
        } catch (const InputError& e) {
            std::fprintf(stderr, "starmrf-run: %s\n", e.what());
            ok = 0;
        }
    }
    MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!ok) return 1;
    Part part;
    if (rank == 0) {
        for (int r = 1; r < size; r++) sendPart(partOf(in.model, g, owner, r), r);
        part = partOf(in.model, g, owner, 0);
    } else {
        part = receivePart(0);
    }

    CutExchange x(part, rank);
    PartTables mine;
    const SweepOutcome s = sweepPart(part, o, x, &mine);
    unsigned long long bytes = 0;
    MPI_Reduce(&x.bytesSent, &bytes, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);

    // The own rows of every rank into the global tables on rank 0.
    const std::size_t S = std::size_t(part.nStates), halves = part.complex ? 2 : 1;
    const std::size_t ownPositions = std::size_t(part.starV[std::size_t(part.nOwned)]);
    int status = 0;
    if (rank != 0) {
        std::vector<double> rows;
        rows.reserve(halves * (std::size_t(part.nOwned) + ownPositions) * S);
        rows.insert(rows.end(), mine.belR.begin(), mine.belR.begin() + std::ptrdiff_t(part.nOwned * S));
        rows.insert(rows.end(), mine.msgR.begin(), mine.msgR.begin() + std::ptrdiff_t(ownPositions * S));
        if (part.complex) {
            rows.insert(rows.end(), mine.belI.begin(), mine.belI.begin() + std::ptrdiff_t(part.nOwned * S));
            rows.insert(rows.end(), mine.msgI.begin(), mine.msgI.begin() + std::ptrdiff_t(ownPositions * S));
        }
        sendVector(rows, 0);
        peaksByRank(rank, size);
        return 0;
    }
    const Model& m = in.model;
    PartTables all;
    const std::size_t V = std::size_t(m.nNodes), E = g.starE.size();
    all.belR.assign(V * S, 0.0);
    all.msgR.assign(E * S, 0.0);
    if (m.complex) all.belI.assign(V * S, 0.0), all.msgI.assign(E * S, 0.0);
    for (int r = 0; r < size; r++) {
        std::vector<double> rows;
        if (r) receiveVector(&rows, r);
        // Rank r's own nodes in ascending order, their runs as the global ones.
        std::size_t nOwn = 0, nPos = 0;
        for (std::size_t n = 0; n < V; n++)
            if (owner[n] == r) nOwn++, nPos += std::size_t(g.starV[n + 1] - g.starV[n]);
        const double *belR = r ? rows.data() : mine.belR.data(), *msgR = r ? rows.data() + nOwn * S : mine.msgR.data();
        const double *belI = r ? rows.data() + (nOwn + nPos) * S : mine.belI.data();
        const double *msgI = r ? rows.data() + (2 * nOwn + nPos) * S : mine.msgI.data();
        std::size_t i = 0, k = 0;
        for (std::size_t n = 0; n < V; n++) {
            if (owner[n] != r) continue;
            std::copy(belR + i * S, belR + (i + 1) * S, all.belR.begin() + std::ptrdiff_t(n * S));
            if (m.complex) std::copy(belI + i * S, belI + (i + 1) * S, all.belI.begin() + std::ptrdiff_t(n * S));
            const std::size_t d = std::size_t(g.starV[n + 1] - g.starV[n]), at = std::size_t(g.starV[n]) * S;
            std::copy(msgR + k * S, msgR + (k + d) * S, all.msgR.begin() + std::ptrdiff_t(at));
            if (m.complex) std::copy(msgI + k * S, msgI + (k + d) * S, all.msgI.begin() + std::ptrdiff_t(at));
            i++;
            k += d;
        }
    }
    try {
        const Results res = finishResults(m, g, o, s, all);
        printRun(job, o, res, s, size, bytes, cut, peaksByRank(rank, size), false);
        writeOutputs(job, in, res);
    } catch (const InputError& e) {
        std::fprintf(stderr, "starmrf-run: %s\n", e.what());
        status = 1;
    }
    return status;
}

// Rows of the part's ghosts from their owners: rows nOwned ... nLocal - 1
// of each table (width numbers a row; each owner's ghosts one after another,
// in the order of its own nodes).
void shareGhostRows(const Part& p, std::initializer_list<std::vector<double>*> tables, std::size_t width, int tag) {
    std::vector<std::vector<double>> out(p.peers.size());
    std::vector<MPI_Request> requests;
    const std::int32_t* first = p.starV.data();
    const std::size_t nTables = tables.size();
    for (const Part::Peer& q : p.peers) {
        // Its ghosts: the nodes whose runs fill its positions.
        const std::size_t g0 = std::size_t(std::lower_bound(first + p.nOwned, first + p.nLocal, q.recvFirst) - first);
        const std::size_t g1 =
            std::size_t(std::lower_bound(first + p.nOwned, first + p.nLocal, q.recvFirst + q.recvCount) - first);
        int h = 0;
        for (std::vector<double>* t : tables) {
            MPI_Request r;
            MPI_Irecv(t->data() + g0 * width, int((g1 - g0) * width), MPI_DOUBLE, q.rank, tag + h++, MPI_COMM_WORLD, &r);
            requests.push_back(r);
        }
    }
    for (std::size_t i = 0; i < p.peers.size(); i++) {
        const Part::Peer& q = p.peers[i];
        std::vector<std::int32_t> nodes;  // own nodes next to its own, ascending
        for (std::int32_t k : q.send) {
            const std::int32_t n = std::int32_t(std::upper_bound(first, first + p.nOwned + 1, k) - first) - 1;
            if (nodes.empty() || nodes.back() != n) nodes.push_back(n);
        }
        const std::size_t block = nodes.size() * width;
        out[i].resize(nTables * block);
        int h = 0;
        for (std::vector<double>* t : tables) {
            for (std::size_t j = 0; j < nodes.size(); j++)
                std::copy_n(t->data() + std::size_t(nodes[j]) * width, width, out[i].data() + h * block + j * width);
            MPI_Request r;
            MPI_Isend(out[i].data() + h * block, int(block), MPI_DOUBLE, q.rank, tag + h, MPI_COMM_WORLD, &r);
            requests.push_back(r);
            h++;
        }
    }
    MPI_Waitall(int(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

// The MAP labels of the own nodes (rows of nLocal, the ghosts' from their
// owners): rounds of labelling what can be labelled and passing the labels
// along the cut, until no rank has a node left.
std::vector<double> labelsOf(const Part& p, const ShareResults& share) {
    std::vector<double> labels(std::size_t(p.nLocal), 0.0);
    ShareLabels labeller(p, share);
    for (;;) {
        int left = labeller.step(labels.data());
        MPI_Allreduce(MPI_IN_PLACE, &left, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        shareGhostRows(p, {&labels}, 1, kTagLabel);
        if (left == 0) return labels;
    }
}

// Numbers at most in one window of a gather to rank 0.
const std::size_t kWindow = std::size_t(1) << 16;

// Items of width numbers under keys 0 ... count - 1, each key on at most one
// rank (keys: this rank's, ascending; put(i, to) writes item i's numbers),
// brought to rank 0 a window of keys at a time in ascending order:
// sink(first, n, block, present) there with the window's items as rows of
// block (n x width) and which keys are present.
template <typename Put, typename Sink>
void gatherInOrder(int rank, int size, std::int64_t count, std::size_t width, const std::vector<std::int32_t>& keys,
                   Put put, Sink sink) {
    const std::int64_t perWindow = std::int64_t(std::max<std::size_t>(1, kWindow / std::max<std::size_t>(1, width)));
    const std::size_t ranks = std::size_t(size);
    std::vector<int> counts(ranks), displs(ranks), wCounts(ranks), wDispls(ranks);
    std::vector<std::int32_t> allKeys;
    std::vector<double> values, allValues, block;
    std::vector<unsigned char> present;
    std::size_t i = 0;
    for (std::int64_t a = 0; a < count; a += perWindow) {
        const std::int64_t b = std::min(count, a + perWindow);
        std::size_t j = i;
        while (j < keys.size() && keys[j] < b) j++;
        const int mine = int(j - i);
        values.resize(std::size_t(mine) * width);
        for (std::size_t t = i; t < j; t++) put(t, values.data() + (t - i) * width);
        MPI_Gather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        int total = 0;
        if (rank == 0)
            for (int r = 0; r < size; r++) {
                displs[r] = total;
                wDispls[r] = total * int(width);
                wCounts[r] = counts[r] * int(width);
                total += counts[r];
            }
        allKeys.resize(std::size_t(total));
        allValues.resize(std::size_t(total) * width);
        MPI_Gatherv(keys.data() + i, mine, MPI_INT32_T, allKeys.data(), counts.data(), displs.data(), MPI_INT32_T, 0,
                    MPI_COMM_WORLD);
        MPI_Gatherv(values.data(), mine * int(width), MPI_DOUBLE, allValues.data(), wCounts.data(), wDispls.data(),
                    MPI_DOUBLE, 0, MPI_COMM_WORLD);
        if (rank == 0) {
            const std::size_t n = std::size_t(b - a);
            block.assign(n * width, 0.0);
            present.assign(n, 0);
            for (std::size_t t = 0; t < std::size_t(total); t++) {
                const std::size_t at = std::size_t(allKeys[t] - a);
                present[at] = 1;
                std::copy(allValues.begin() + std::ptrdiff_t(t * width),
                          allValues.begin() + std::ptrdiff_t((t + 1) * width), block.begin() + std::ptrdiff_t(at * width));
            }
            sink(a, n, block.data(), present.data());
        }
        i = j;
    }
}

// The road of -v7.3 files: the ranks split the graph by ranges of node
// numbers from the edges each reads and redraw the split with PT-Scotch
// (rank_split.h; --partition ranges keeps the ranges), or, for MAP labels,
// rank 0 reads the edges alone, splits the graph by METIS and hands each
// rank the shape of its share; every rank reads its own rows of NodePot and
// slices of psi from the file; the results are formed share
// by share and written by rank 0 a window at a time, so that no rank holds
// more than its share (and a window).
int partWise(const Job& job, const RunOptions& o, int rank, int size) {
    Part part;
    double cut = 0;
    int ok = 1;
    if (!o.maximize) {
        // The shapes from rank 0, the split by the ranks themselves.
        Model shape;
        long long head[5] = {0, 0, 0, 0, 0};
        if (rank == 0) {
            try {
                bool v73 = false;
                shape = readMatShape(job.model, &v73, false);
                head[0] = shape.nNodes, head[1] = shape.nStates, head[2] = shape.shapeEdges;
                head[3] = shape.complex, head[4] = shape.psiShared;
            } catch (const InputError& e) {
                std::fprintf(stderr, "starmrf-run: %s\n", e.what());
                ok = 0;
            }
        }
        MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!ok) return 1;
        MPI_Bcast(head, 5, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
        shape.nNodes = std::int32_t(head[0]), shape.nStates = std::int32_t(head[1]);
        shape.shapeEdges = std::int32_t(head[2]), shape.complex = head[3], shape.psiShared = head[4];
        if (!splitShares(job.model, shape, rank, size, !job.partitionByRanges, &part, &cut)) return 1;
    } else {
        // The labels' order needs the whole graph: rank 0 holds it to split
        // it by METIS and to order the nodes.
        Model shape;
        StarForm g;
        std::vector<std::int32_t> owner;
        if (rank == 0) {
            try {
                bool v73 = false;
                shape = readMatShape(job.model, &v73, true);
                g = starFormOf(shape, job.model);
                std::vector<std::int32_t>().swap(shape.edges);  // the star form holds the graph now
                owner = partitionNodes(g, shape.nNodes, size, &cut);
            } catch (const InputError& e) {
                std::fprintf(stderr, "starmrf-run: %s\n", e.what());
                ok = 0;
            }
        }
        MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!ok) return 1;
        if (rank == 0) {
            const std::vector<std::int32_t> places = labelPlaces(g, shape.nNodes);
            auto shapeOf = [&](int r) {
                Part p = partShapeOf(shape, g, owner, r);
                for (std::int32_t n : p.globalNode) p.labelPlace.push_back(places[std::size_t(n)]);
                return p;
            };
            for (int r = 1; r < size; r++) sendPart(shapeOf(r), r);
            part = shapeOf(0);
        } else {
            part = receivePart(0);
        }
    }  // the whole graph freed

    // Every rank its own values.
    try {
        Model shape;
        shape.nStates = part.nStates;
        shape.complex = part.complex;
        shape.psiShared = part.psiShared;
        MatRows rows;
        const std::vector<std::int32_t> own(part.globalNode.begin(), part.globalNode.begin() + part.nOwned);
        readMatRows(job.model, shape, own, part.psiShared ? std::vector<std::int32_t>{} : part.globalEdge, &rows);
        part.takeValues(std::move(rows.NodePotR), std::move(rows.NodePotI), std::move(rows.psiR),
                        std::move(rows.psiI));
    } catch (const InputError& e) {
        std::fprintf(stderr, "starmrf-run: rank %d: %s\n", rank, e.what());
        ok = 0;
    }
    MPI_Allreduce(MPI_IN_PLACE, &ok, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (!ok) return 1;

    CutExchange x(part, rank);
    PartTables tables;
    const SweepOutcome s = sweepPart(part, o, x, &tables);
    unsigned long long bytes = 0;
    MPI_Reduce(&x.bytesSent, &bytes, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
    tables.belR.resize(std::size_t(part.nLocal) * part.nStates, 0.0);
    if (part.complex) {
        tables.belI.resize(tables.belR.size(), 0.0);
        shareGhostRows(part, {&tables.belR, &tables.belI}, std::size_t(part.nStates), kTagBelief);
    } else {
        shareGhostRows(part, {&tables.belR}, std::size_t(part.nStates), kTagBelief);
    }
    const ShareResults share = shareResults(part, o, &tables);

    const std::size_t S = std::size_t(part.nStates), SS = S * S, halves = part.complex ? 2 : 1;
    const std::int64_t V = part.nNodesAll, M = part.nUndirectedAll;
    Results res;
    res.nNodes = std::int32_t(V);
    res.nStates = part.nStates;
    res.nUndirected = std::int32_t(M);
    res.complex = part.complex;
    int flags[2] = {share.beliefsFinite, share.finite};
    MPI_Allreduce(MPI_IN_PLACE, flags, 2, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    res.finite = flags[1];
    res.converged = s.converged && !std::isnan(o.OptTol) && flags[0];  // a NaN OptTol proves nothing
    res.sweeps = s.sweeps;
    res.delta = s.delta;
    // log Z: the terms added on rank 0 in the order of one process.
    res.logZ = std::numeric_limits<double>::quiet_NaN();
    if (share.logZ) {
        double logZ = 0;
        auto add = [&](std::int64_t, std::size_t n, const double* block, const unsigned char* present, std::size_t w) {
            for (std::size_t r = 0; r < n; r++)
                if (present[r])
                    for (std::size_t t = 0; t < w; t++) logZ += block[r * w + t];
        };
        const std::vector<std::int32_t> own(part.globalNode.begin(), part.globalNode.begin() + part.nOwned);
        gatherInOrder(
            rank, size, V, S, own,
            [&](std::size_t i, double* to) { nodeTerms(part, share, std::int32_t(i), to); },
            [&](std::int64_t a, std::size_t n, const double* b, const unsigned char* p) { add(a, n, b, p, S); });
        gatherInOrder(
            rank, size, 2 * M, SS, share.termKey,
            [&](std::size_t i, double* to) { edgeTerms(part, share, std::int32_t(i), to); },
            [&](std::int64_t a, std::size_t n, const double* b, const unsigned char* p) { add(a, n, b, p, SS); });
        res.logZ = logZ;
    }

    std::unique_ptr<PendingFile> file(rank == 0 ? new PendingFile(job.out) : nullptr);
    std::unique_ptr<MatWriter> w(rank == 0 ? new MatWriter(file->temp(), true) : nullptr);
    std::vector<double> colR, colI;
    // Rows of width S (real, then imaginary) appended to a 2-D variable.
    auto rowsTo = [&](const char* name) {
        return [&, name](std::int64_t, std::size_t n, const double* block, const unsigned char*) {
            colR.resize(n * S);
            colI.resize(part.complex ? n * S : 0);
            for (std::size_t r = 0; r < n; r++)
                for (std::size_t c = 0; c < S; c++) {
                    colR[c * n + r] = block[r * halves * S + c];
                    if (part.complex) colI[c * n + r] = block[r * halves * S + S + c];
                }
            w->append(name, {n, S}, colR.data(), part.complex ? colI.data() : nullptr, 1);
        };
    };
    auto emptyTo = [&](const char* name, std::initializer_list<std::size_t> dims) {
        if (rank == 0) w->put(name, dims, nullptr, part.complex ? colI.data() : nullptr);
    };
    // Each variable whole in the order of one process's file.
    const std::vector<std::int32_t> own(part.globalNode.begin(), part.globalNode.begin() + part.nOwned);
    if (V == 0) emptyTo("beliefs", {0, S});
    gatherInOrder(
        rank, size, V, halves * S, own,
        [&](std::size_t i, double* to) {
            shareBelief(share, std::int32_t(i), false, to);
            if (part.complex) shareBelief(share, std::int32_t(i), true, to + S);
        },
        rowsTo("beliefs"));
    if (o.pairwise) {
        if (M == 0) emptyTo("pairwise", {S, S, 0});
        gatherInOrder(
            rank, size, M, halves * SS, share.pairKey,
            [&](std::size_t i, double* to) {
                sharePairwise(share, share.pairNode[i], share.pairPos[i], to, part.complex ? to + SS : nullptr);
            },
            [&](std::int64_t, std::size_t n, const double* block, const unsigned char*) {
                colR.resize(n * SS);
                colI.resize(part.complex ? n * SS : 0);
                for (std::size_t r = 0; r < n; r++)
                    for (std::size_t t = 0; t < SS; t++) {
                        colR[r * SS + t] = block[r * halves * SS + t];
                        if (part.complex) colI[r * SS + t] = block[r * halves * SS + SS + t];
                    }
                w->append("pairwise", {S, S, n}, colR.data(), part.complex ? colI.data() : nullptr, 3);
            });
    }
    if (M == 0) emptyTo("messages", {0, S});
    gatherInOrder(
        rank, size, 2 * M, halves * S, share.msgKey,
        [&](std::size_t i, double* to) {
            shareMessage(part, share, share.msgPos[i], false, to);
            if (part.complex) shareMessage(part, share, share.msgPos[i], true, to + S);
        },
        rowsTo("messages"));
    if (rank == 0) writeMatScalars(w.get(), res);
    if (o.maximize) {
        const std::vector<double> labels = labelsOf(part, share);
        if (V == 0) emptyTo("labels", {0, 1});
        gatherInOrder(
            rank, size, V, 1, own, [&](std::size_t i, double* to) { *to = labels[i]; },
            [&](std::int64_t, std::size_t n, const double* block, const unsigned char*) {
                w->append("labels", {n, 1}, block, nullptr, 1);
            });
    }
    const std::vector<double> peaks = peaksByRank(rank, size);
    if (rank != 0) return 0;
    printRun(job, o, res, s, size, bytes, cut, peaks, true);
    std::string why;
    if (!w->close(&why) || !file->commit(&why)) {
        std::fprintf(stderr, "starmrf-run: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

// Whether the run takes the part-wise road: a -v7.3 model written back as
// -v7.3 (rank 0 decides; a file it cannot open goes the
// other road, whose reader says why).
bool partWiseRoad(const Job& job, int rank) {
    int yes = 0;
    if (rank == 0 && job.evidence.empty() && (job.matVersion == 0 || job.matVersion == 73) &&
        job.model.size() > 4 && job.model.compare(job.model.size() - 4, 4, ".mat") == 0)
        try {
            yes = matFileIsV73(job.model);
        } catch (const InputError&) {
        }
    MPI_Bcast(&yes, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return yes;
}

int runRanks(const Job& job, int rank, int size) {
    RunOptions o = job.o;
    if (o.threads == 0) o.threads = defaultThreads();
    const int status = partWiseRoad(job, rank) ? partWise(job, o, rank, size) : wholeOnRankZero(job, o, rank, size);
    MPI_Finalize();
    return status;
}

}  // namespace

// Memory that runs out on any rank ends every rank with a message and a
// nonzero status (no output is left: it is written under a temporary name).
int runMpi(const Job& job) {
    // A rank waiting for the cut's messages or the test gives its core away
    // instead of spinning: on a machine shared with other work (or with more
    // ranks than cores) spinning ranks take the cores of the ranks still
    // sweeping, and a sweep waits for the slowest.  A setting of the user's
    // (or mpirun's) is kept.
    setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
#ifdef __GLIBC__
    // Large blocks mapped and unmapped on their own: the partitioner's many
    // freed blocks would otherwise raise the threshold and leave the heap in
    // pieces that the shares' tables cannot reuse (a rank's peak 8-12 % above
    // its share on the 1000² grid at P = 4).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    MPI_Init(nullptr, nullptr);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    try {
        return runRanks(job, rank, size);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "starmrf-run: rank %d: out of memory\n", rank);
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    return 1;
}

#else

bool launchedByMpirun() { return false; }
int runMpi(const Job&) { return 1; }

#endif
