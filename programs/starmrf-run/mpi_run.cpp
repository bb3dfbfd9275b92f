#include "mpi_run.h"

#include "partition.h"
#include "sweeps.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#if STARMRF_RUN_MPI
#include <mpi.h>

bool launchedByMpirun() { return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr; }

namespace {

const int kTagPart = 1, kTagCutR = 10, kTagCutI = 11, kTagGather = 20;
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
    std::vector<std::int32_t> head = {p.nOwned, p.nLocal, p.nPositions, p.nStates, p.nUndirected, p.complex,
                                      p.psiShared, std::int32_t(p.peers.size())};
    for (const Part::Peer& q : p.peers) head.insert(head.end(), {q.rank, q.recvFirst, q.recvCount});
    sendVector(head, to);
    for (const Part::Peer& q : p.peers) sendVector(q.send, to);
    for (const auto* v : {&p.starV, &p.starE, &p.edgeMap}) sendVector(*v, to);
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
    p.peers.resize(std::size_t(head[7]));
    for (std::size_t i = 0; i < p.peers.size(); i++) {
        p.peers[i].rank = head[8 + 3 * i];
        p.peers[i].recvFirst = head[9 + 3 * i];
        p.peers[i].recvCount = head[10 + 3 * i];
    }
    for (Part::Peer& q : p.peers) receiveVector(&q.send, from);
    for (auto* v : {&p.starV, &p.starE, &p.edgeMap}) receiveVector(v, from);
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

int runRanks(const Job& job, int rank, int size) {
    RunOptions o = job.o;
    if (o.threads == 0) o.threads = defaultThreads();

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
    if (!ok) {
        MPI_Finalize();
        return 1;
    }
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
    // Peak memory of the ranks but 0 (rank 0 also holds the whole model and
    // the results), taken after the sweeps.
    double peak = rank == 0 ? 0 : peakMegabytes(), peakOthers = 0;
    MPI_Reduce(&peak, &peakOthers, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);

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
    } else {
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
            if (o.verbose > 0) {
                printClosing(res);
                std::fprintf(stderr,
                             "starmrf-run: %d ranks x %d threads, %.3g ms per sweep, %.6g bytes exchanged per sweep, "
                             "cut fraction %.4f, peak memory %.1f MB on rank 0, %.1f MB on the others at most\n",
                             size, o.threads, s.sweeps ? 1e3 * s.seconds / s.sweeps : 0.0,
                             s.sweeps ? double(bytes) / s.sweeps : 0.0, cut, peakMegabytes(), peakOthers);
            }
            writeOutputs(job, in, res);
        } catch (const InputError& e) {
            std::fprintf(stderr, "starmrf-run: %s\n", e.what());
            status = 1;
        }
    }
    MPI_Finalize();
    return status;
}

}  // namespace

// Memory that runs out on any rank ends every rank with a message and a
// nonzero status (no output is left: it is written under a temporary name).
int runMpi(const Job& job) {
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
