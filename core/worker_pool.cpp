#include "worker_pool.h"

#include <cstdlib>

#if STARMRF_THREADED
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct WorkerPool {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake, finished;
    std::uint64_t round = 0;  // one per task handed out
    std::int32_t running = 0;  // parts of the current round not finished
    bool stop = false;
    void (*task)(void*, std::int32_t) = nullptr;
    void* context = nullptr;
};

namespace {

void workerLoop(WorkerPool* pool, std::int32_t part) {
    std::uint64_t seen = 0;
    for (;;) {
        void (*task)(void*, std::int32_t);
        void* context;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->wake.wait(hold, [&] { return pool->stop || pool->round != seen; });
            if (pool->stop) return;
            seen = pool->round;
            task = pool->task;
            context = pool->context;
        }
        task(context, part);
        std::lock_guard<std::mutex> hold(pool->lock);
        if (--pool->running == 0) pool->finished.notify_one();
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
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->task = task;
        pool->context = context;
        pool->running = parts - 1;
        pool->round++;
    }
    pool->wake.notify_all();
    task(context, 0);
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->finished.wait(hold, [&] { return pool->running == 0; });
}

void stopWorkers(WorkerPool* pool) {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stop = true;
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
