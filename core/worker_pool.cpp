#include "worker_pool.h"

#include <cstdlib>

#if STARMRF_THREADED
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The rounds of a sweep follow one another within microseconds, so a thread
// between two rounds first watches for the next (or for the last part to
// finish) for a while, and only then sleeps on the condition variable: for as
// long as the last round took, within [kWatchLeast, kWatchMost].  A part
// that finishes early then waits out the others' lag without a wake-up on
// the way, and the watching costs at most one round's time per round.
struct WorkerPool {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake, finished;
    std::atomic<std::uint64_t> round{0};  // one per task handed out
    std::atomic<std::int32_t> running{0};  // parts of the current round not finished
    std::atomic<bool> stop{false};
    void (*task)(void*, std::int32_t) = nullptr;  // set before the round is counted
    void* context = nullptr;
    std::atomic<std::int64_t> watchNs{0};  // how long a thread watches, set by each round's caller
};

namespace {

// The least and the most a thread watches before it sleeps.
const std::chrono::nanoseconds kWatchLeast(20000), kWatchMost(1000000);

template <typename Done>
bool watch(const WorkerPool* pool, Done done) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(pool->watchNs.load(std::memory_order_relaxed));
    for (;;) {
        for (int i = 0; i < 32; i++) {
            if (done()) return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

void workerLoop(WorkerPool* pool, std::int32_t part) {
    std::uint64_t seen = 0;
    auto next = [&] { return pool->stop.load(std::memory_order_acquire) || pool->round.load(std::memory_order_acquire) != seen; };
    for (;;) {
        if (!watch(pool, next)) {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->wake.wait(hold, next);
        }
        if (pool->stop.load(std::memory_order_acquire)) return;
        seen = pool->round.load(std::memory_order_acquire);
        void (*const task)(void*, std::int32_t) = pool->task;
        void* const context = pool->context;
        task(context, part);
        if (pool->running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> hold(pool->lock);
            pool->finished.notify_one();
        }
    }
}

}  // namespace

std::int32_t threadCountSetting() {
    if (const char* text = std::getenv("STARMRF_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1) return n > 256 ? 256 : static_cast<std::int32_t>(n);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware > 256 ? 256 : static_cast<std::int32_t>(hardware);
}

// Where the system refuses a thread, the parts run on the calling thread
// instead: same results, no error.
WorkerPool* startWorkers(std::int32_t parts) {
    if (parts <= 1) return nullptr;
    WorkerPool* pool = nullptr;
    try {
        pool = new WorkerPool;
        pool->watchNs.store(kWatchLeast.count(), std::memory_order_relaxed);
        for (std::int32_t p = 1; p < parts; p++) pool->threads.emplace_back(workerLoop, pool, p);
    } catch (...) {
        stopWorkers(pool);
        return nullptr;
    }
    return pool;
}

void runParts(WorkerPool* pool, std::int32_t parts, void (*task)(void*, std::int32_t), void* context) {
    if (!pool) {
        for (std::int32_t p = 0; p < parts; p++) task(context, p);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->task = task;
        pool->context = context;
        pool->running.store(parts - 1, std::memory_order_relaxed);
        pool->round.fetch_add(1, std::memory_order_release);
    }
    pool->wake.notify_all();
    task(context, 0);
    auto finished = [&] { return pool->running.load(std::memory_order_acquire) == 0; };
    if (!watch(pool, finished)) {
        std::unique_lock<std::mutex> hold(pool->lock);
        pool->finished.wait(hold, finished);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    pool->watchNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(std::clamp(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(took), kWatchLeast, kWatchMost))
                            .count(),
                        std::memory_order_relaxed);
}

void stopWorkers(WorkerPool* pool) {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stop.store(true, std::memory_order_release);
    }
    pool->wake.notify_all();
    for (auto& t : pool->threads) t.join();
    delete pool;
}

#else

struct WorkerPool {};

std::int32_t threadCountSetting() { return 1; }

WorkerPool* startWorkers(std::int32_t) { return nullptr; }

void runParts(WorkerPool*, std::int32_t parts, void (*task)(void*, std::int32_t), void* context) {
    for (std::int32_t p = 0; p < parts; p++) task(context, p);
}

void stopWorkers(WorkerPool*) {}

#endif
