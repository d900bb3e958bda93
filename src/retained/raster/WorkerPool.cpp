#include "retained/raster/WorkerPool.h"

#include "retained/pixels/CpuFeatures.h"

#include <sched.h>

namespace raster {

namespace {

// Rounds of polling before a waiting thread sleeps: some tens of microseconds.
constexpr int kSpins = 4000;

inline void Relax()
{
#if MORVATH_BUILD_SSE2
    _mm_pause();  // eases the core while this thread polls
#endif
}

} // namespace

WorkerPool& WorkerPool::Shared()
{
    static WorkerPool pool;
    return pool;
}

int WorkerPool::HardwareThreads()
{
    // The processors this program may run on (taskset, a container's cpuset), not every one
    // the machine has: more polling workers than processors would only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::Work(std::uint64_t gen, int items, const Job& job, int thread)
{
    const std::uint64_t tag = (gen & 0xffffffffu) << 32;
    std::uint64_t state = next_.load(std::memory_order_acquire);
    for (;;) {
        // An item is taken only while the counter still belongs to this generation.
        if ((state & ~0xffffffffull) != tag || int(state & 0xffffffffu) >= items)
            return;
        if (!next_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel))
            continue;
        job(int(state & 0xffffffffu), thread);
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == items) {
            std::lock_guard<std::mutex> lock(m_);
            done_.notify_one();
        }
        state = next_.load(std::memory_order_acquire);
    }
}

void WorkerPool::Run(int items, int threads, const Job& job)
{
    if (items <= 0)
        return;
    if (threads <= 1 || items == 1) {
        for (int i = 0; i < items; ++i)
            job(i, 0);
        return;
    }
    std::lock_guard<std::mutex> running(run_);
    while (int(threads_.size()) < threads - 1) {
        // A new worker waits for the generation after the current one: this Run's.
        const int index = int(threads_.size()) + 1;
        const std::uint64_t seen = generation_.load(std::memory_order_relaxed);
        threads_.emplace_back([this, index, seen] { Loop(index, seen); });
    }
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = &job;
        items_ = items;
        threadsWanted_ = threads;
        finished_.store(0, std::memory_order_relaxed);
        gen = generation_.load(std::memory_order_relaxed) + 1;
        next_.store((gen & 0xffffffffu) << 32, std::memory_order_release);
        generation_.store(gen, std::memory_order_release);
    }
    wake_.notify_all();
    Work(gen, items, job, 0);
    for (int i = 0; i < kSpins && finished_.load(std::memory_order_acquire) != items; ++i)
        Relax();
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == items; });
}

void WorkerPool::Loop(int index, std::uint64_t seen)
{
    for (;;) {
        for (int i = 0; i < kSpins && generation_.load(std::memory_order_acquire) == seen; ++i)
            Relax();
        std::uint64_t gen;
        int items;
        const Job* job;
        {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != seen; });
            if (stop_)
                return;
            gen = seen = generation_.load(std::memory_order_relaxed);
            if (index >= threadsWanted_)
                continue;
            items = items_, job = job_;
        }
        Work(gen, items, *job, index);
    }
}

} // namespace raster
