// The worker pool runs each item of a Run exactly once and returns, whatever came before: small
// Runs (the presentation's bands) followed by larger ones (a frame's tiles), on several threads;
// and with threads that cannot be created, on the threads it has, down to the caller alone.
#include "RenderFixture.h"
#include "support/ThreadLimit.h"

#include "retained/raster/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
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

// Counts how often each item ran; true when each ran once.
struct Counted {
    std::vector<std::atomic<int>> counts;
    std::atomic<int> highestThread{0};
    explicit Counted(int items) : counts(static_cast<std::size_t>(items)) {}
    raster::WorkerPool::Job Job()
    {
        return [this](int item, int thread) {
            counts[std::size_t(item)].fetch_add(1);
            for (int h = highestThread.load(); thread > h && !highestThread.compare_exchange_weak(h, thread);) {
            }
        };
    }
    bool EachOnce() const
    {
        for (const auto& c : counts)
            if (c.load() != 1)
                return false;
        return true;
    }
};

// A Run's items that each wait (a bounded while) until every thread of the Run has begun one.
class AllBegin {
public:
    explicit AllBegin(int threads) : seen_(std::size_t(threads)), threads_(threads) {}
    // `thread` is at an item: counted the first time, then it waits up to `bound` for the others.
    void Arrive(int thread, Clock::duration bound)
    {
        if (!seen_[std::size_t(thread)].exchange(true))
            begun_.fetch_add(1);
        const auto until = Clock::now() + bound;
        while (begun_.load() < threads_ && Clock::now() < until)
            std::this_thread::yield();
    }
    int Begun() const { return begun_.load(); }

private:
    std::vector<std::atomic<bool>> seen_;
    std::atomic<int> begun_{0};
    int threads_;
};

TEST(WorkerPoolTest, EachThreadStartsOnItsOwnShareRunAfterRun)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // Thread t of n owns the items [items * t / n, items * (t + 1) / n) and takes them from the
    // front; others take only from the end, and only when dry. Every item waits (a bounded
    // while) until each thread has begun one, so no thread runs dry before all have begun:
    // each thread's first item is then the front of its own share, Run after Run.
    raster::WorkerPool pool;
    const int items = 40, threads = 4;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::atomic<int>> first(threads);
        for (auto& f : first)
            f.store(-1);
        AllBegin all(threads);
        EXPECT_EQ(pool.Run(items, threads, [&](int item, int thread) {
            int none = -1;
            first[std::size_t(thread)].compare_exchange_strong(none, item);
            all.Arrive(thread, std::chrono::seconds(5));
        }), threads);
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(first[std::size_t(t)].load(), items * t / threads) << "thread " << t << ", Run " << round;
    }
}

// A worker still polling when the next Run is posted starts at once and wakes its children in
// the tree; a child asleep since it finished early must by then have been posted too, or it
// takes that wake-up for nothing and sleeps through the Run. Here the thread that wakes the
// others last in each Run is the one that keeps working longest, and the next Run follows at
// once, so it is polling while its children sleep. Every item waits (a bounded while) until
// each thread has begun one: a thread that sleeps through a Run shows.
TEST(WorkerPoolTest, AThreadThatFinishedEarlyWakesForTheNextRun)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    raster::WorkerPool pool;
    const int threads = 7;
    int slept = 0;
    for (int run = 0; run < 2000 && slept == 0; ++run) {
        AllBegin all(threads);
        pool.Run(threads, threads, [&](int item, int thread) {
            all.Arrive(thread, std::chrono::milliseconds(100));
            // Thread 1's share: the parent of 3 and 4 is the last to finish, by 20 us.
            if (item == 1)
                for (const auto end = Clock::now() + std::chrono::microseconds(20); Clock::now() < end;) {
                }
        });
        slept += all.Begun() < threads;
    }
    EXPECT_EQ(slept, 0) << "a worker slept through a Run";
}

// A worker's item that throws (a tile's bins out of memory) is the caller's error, as its own
// items' are, not the end of the program; and the pool goes on working after it.
TEST(WorkerPoolTest, AnExceptionFromAWorkersItemReachesTheCaller)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    raster::WorkerPool pool;
    const int items = 64, threads = 4;
    for (int round = 0; round < 3; ++round) {
        AllBegin all(threads);
        const auto run = [&] {
            pool.Run(items, threads, [&](int, int thread) {
                // Every thread begins before any throws, so a worker surely does.
                all.Arrive(thread, std::chrono::seconds(5));
                if (thread == threads - 1)
                    throw std::bad_alloc();
            });
        };
        EXPECT_THROW(run(), std::bad_alloc) << "round " << round;
        EXPECT_EQ(all.Begun(), threads);
        std::vector<std::atomic<int>> counts(items);
        pool.Run(items, threads, [&](int item, int) { counts[std::size_t(item)].fetch_add(1); });
        for (int i = 0; i < items; ++i)
            EXPECT_EQ(counts[std::size_t(i)].load(), 1) << "item " << i << " after round " << round;
    }
}

TEST(WorkerPoolTest, CountsTheWorkersTimeAtWork)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // The thread choice weighs a Run's processor time: the caller's own plus what the workers
    // spent at work. Each of two items waits until both have begun, so the worker surely does one.
    raster::WorkerPool pool;
    const double before = pool.WorkerSeconds();
    std::atomic<int> begun{0};
    std::atomic<int> byWorker{0};
    pool.Run(2, 2, [&](int, int thread) {
        begun.fetch_add(1);
        if (thread != 0)
            byWorker.fetch_add(1);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (begun.load() < 2 && Clock::now() < until)
            std::this_thread::yield();
    });
    ASSERT_EQ(byWorker.load(), 1);
    EXPECT_GT(pool.WorkerSeconds(), before);
    const double after = pool.WorkerSeconds();
    pool.Run(3, 1, [](int, int) {});
    EXPECT_EQ(pool.WorkerSeconds(), after) << "the caller's own time is not the workers'";
}

// Processor time of the whole process, in seconds.
double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(WorkerPoolTest, IdleWorkersSleepAfterARun)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // Between frames the workers burn nothing: after a Run they poll for microseconds, then
    // sleep. The caller sleeps too, so the process's time is the workers' polling.
    raster::WorkerPool pool;
    std::atomic<int> done{0};
    pool.Run(64, 4, [&](int, int) { done.fetch_add(1); });
    ASSERT_EQ(done.load(), 64);
    const double before = ProcessSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Three workers polling all along would take 0.9 s.
    EXPECT_LT(ProcessSeconds() - before, 0.05);
}

TEST(WorkerPoolTest, ThreadsThatCannotBeStartedMeanFewerWorkers)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // A starter that makes `allowed` threads and then throws what std::thread throws.
    for (const int allowed : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << allowed << " threads can be made");
        int made = 0, asked = 0;
        raster::WorkerPool pool([&](std::function<void()> body) {
            ++asked;
            if (made == allowed)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++made;
            return std::thread(std::move(body));
        });
        for (int round = 0; round < 3; ++round) {
            Counted counted(100);
            EXPECT_EQ(pool.Run(100, 8, counted.Job()), 1 + allowed);
            EXPECT_TRUE(counted.EachOnce());
            EXPECT_LE(counted.highestThread.load(), allowed);
        }
        EXPECT_EQ(pool.Workers(), allowed);
        EXPECT_EQ(asked, allowed + 1) << "a refused thread is not asked for again each Run";
    }
}

// In a child under a real limit: the shared pool and a tiled frame drawn on 8 threads.
TEST(WorkerPoolLimitChild, RunsAndDrawsOnTheCallerAlone)
{
    const char* limit = threadlimit::Limit();
    if (!limit)
        GTEST_SKIP() << "run by WorkerPoolTest.WithoutThreadsTheCallerDoesEverything";
    threadlimit::Take(limit);
    Counted counted(64);
    EXPECT_EQ(raster::WorkerPool::Shared().Run(64, 8, counted.Job()), 1);
    EXPECT_TRUE(counted.EachOnce());
    EXPECT_EQ(counted.highestThread.load(), 0);

    const auto draw = [](RasterOptions raster) {
        DeviceOptions options{D3DRMCOLORMODEL::RGB, true, true};
        options.pipeline.raster = raster;
        rendertest::Scene s(300, 200, PixelFormat::X8R8G8B8, options);
        s.Light(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.8f, 0.7f, {0.3f, -0.5f, 1});
        s.Add(rendertest::Sphere(12, 8, 3, 0xffc08040), D3DRMRENDER_GOURAUD, {0, 0, 10});
        s.Draw();
        return s.memory;
    };
    RasterOptions tiled, untiled;
    tiled.tiling = Tiling::Always, tiled.threads = 8, tiled.tileSize = 16;
    untiled.tiling = Tiling::Off, untiled.threads = 1;
    EXPECT_TRUE(draw(tiled) == draw(untiled));
}

TEST(WorkerPoolTest, WithoutThreadsTheCallerDoesEverything)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    // "nproc": this user may have one process (the child itself), as `prlimit --nproc` sets;
    // "as": no address space for a thread's stack, as `ulimit -v` leaves at large sizes.
    for (const std::string limit : {"nproc", "as"}) {
        SCOPED_TRACE(limit);
        if (limit == "as" && threadlimit::Sanitized())
            continue;  // a sanitizer's shadow memory needs address space of its own
        const int status = threadlimit::RunChild("WorkerPoolLimitChild.RunsAndDrawsOnTheCallerAlone", limit);
        if (status == threadlimit::kNoLimit)
            GTEST_SKIP() << "threads can still be made under " << limit;
        EXPECT_EQ(status, 0);
    }
}

} // namespace
