// The worker pool runs each item of a Run exactly once and returns, whatever came before: small
// Runs (the presentation's bands) followed by larger ones (a frame's tiles), on several threads.
#include "retained/raster/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The pool's tests draw nothing: the tiled reruns of this program (tests/CMakeLists.txt) would
// only repeat them.
bool TiledRerun()
{
    return std::getenv("MORVATH_TEST_TILED_THREADS") != nullptr;
}

// Longer than any Run takes, even sanitized on a busy machine.
constexpr auto kHung = std::chrono::seconds(30);

// Runs `body` on a thread of its own and waits for it at most `limit`. A pool that hangs cannot
// be destroyed: on a hang the pool and the thread are left behind, and the test fails.
template <typename Body>
bool FinishesWithin(Clock::duration limit, Body body)
{
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread t([shared, body]() mutable {
        body();
        std::lock_guard<std::mutex> lock(shared->m);
        shared->done = true;
        shared->cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) {
        t.detach();
        return false;
    }
    lock.unlock();
    t.join();
    return true;
}

TEST(WorkerPoolTest, AlternatingSmallAndLargeRunsEachRunEveryItemOnce)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // A worker late from a small Run must not take items of the next, larger one. The race
    // window is nanoseconds wide, so the test alternates for a few seconds; late wakers are most
    // of the threads of a two-item Run, hence many threads.
    struct Case {
        int threads, small, large;
    };
    const Case cases[] = {{6, 2, 16}, {8, 2, 64}, {3, 2, 8}};
    const auto stressFor = std::chrono::seconds(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, Runs of " << c.small << " and " << c.large);
        auto* pool = new raster::WorkerPool;  // left behind if it hangs
        auto counts = std::make_shared<std::vector<std::atomic<int>>>(std::size_t(c.large));
        auto wrong = std::make_shared<std::atomic<long>>(0);
        auto rounds = std::make_shared<std::atomic<long>>(0);
        const bool finished = FinishesWithin(stressFor + kHung, [=] {
            const auto end = Clock::now() + stressFor;
            while (Clock::now() < end) {
                for (const int n : {c.small, c.large}) {
                    for (int i = 0; i < n; ++i)
                        (*counts)[std::size_t(i)].store(0, std::memory_order_relaxed);
                    pool->Run(n, c.threads, [&](int item, int) {
                        (*counts)[std::size_t(item)].fetch_add(1, std::memory_order_relaxed);
                    });
                    for (int i = 0; i < n; ++i)
                        if ((*counts)[std::size_t(i)].load(std::memory_order_relaxed) != 1)
                            wrong->fetch_add(1);
                }
                rounds->fetch_add(1);
            }
        });
        ASSERT_TRUE(finished) << "a Run never returned, after " << rounds->load() << " rounds";
        delete pool;
        EXPECT_EQ(wrong->load(), 0) << "items run twice or not at all, in " << rounds->load() << " rounds";
    }
}

TEST(WorkerPoolTest, RunsFromSeveralCallersAreEachComplete)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // One Run at a time: callers on other threads wait their turn, and each gets its own items.
    auto* pool = new raster::WorkerPool;  // left behind if it hangs
    auto wrong = std::make_shared<std::atomic<long>>(0);
    const bool finished = FinishesWithin(kHung, [=] {
        std::vector<std::thread> callers;
        for (int k = 0; k < 3; ++k)
            callers.emplace_back([=] {
                for (int round = 0; round < 2000; ++round) {
                    const int n = 1 + (round * 7 + k) % 40;
                    std::vector<std::atomic<int>> counts(static_cast<std::size_t>(n));
                    pool->Run(n, 2 + k, [&](int item, int thread) {
                        if (thread < 0 || thread >= 2 + k)
                            wrong->fetch_add(1);
                        counts[std::size_t(item)].fetch_add(1, std::memory_order_relaxed);
                    });
                    for (const auto& c : counts)
                        if (c.load() != 1)
                            wrong->fetch_add(1);
                }
            });
        for (std::thread& t : callers)
            t.join();
    });
    ASSERT_TRUE(finished) << "a Run never returned";
    delete pool;
    EXPECT_EQ(wrong->load(), 0);
}

} // namespace
