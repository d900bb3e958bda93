// The threads that draw a frame's tiles (and fill and present its bands). Starting threads costs
// far more than a small frame, so they are started once, on first use, and kept.
//
// Each thread of a Run first does its own share, a contiguous range of the items: thread t of n
// does [items * t / n, items * (t + 1) / n). With the same items and threads frame after frame a
// worker keeps the same screen region, whose lines stay in its core's caches. A thread that runs
// dry takes items one at a time from the end of another's share, so a slow or late thread never
// holds the frame back.
//
// Between Runs the workers spin for a few microseconds, then sleep on a futex until woken: an
// idle program burns no core. A worker takes part in a Run only by joining it while it is open;
// Run closes it once no item is left to take and returns when every thread that joined has left.
// So no worker touches a Run after the call that made it, and one late from the last Run cannot
// take the next Run's items under the old Run's count.
//
// A thread that cannot be created (a process limit, no address space for its stack) means fewer
// workers, down to the caller alone; never an error. Every handler of the program still runs on
// the thread that called Run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace raster {

class ThreadChoice;

class WorkerPool {
public:
    static constexpr int kMaxThreads = 64;

    // The pool every rasterizer shares.
    static WorkerPool& Shared();
    // The processors this program may run on (at least 1).
    static int HardwareThreads();

    // Starts a worker thread running `body`; throws when no thread can be made. The real one is
    // std::thread; tests pass one that fails.
    using Starter = std::function<std::thread(std::function<void()> body)>;
    explicit WorkerPool(Starter starter = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Calls job(item, thread) once for every item in [0, items), on up to `threads` threads:
    // thread 0 is the caller, 1.. are workers (started here when there are not yet enough).
    // Returns the number of threads that took part (1 when the caller did everything); when
    // returning, every call has returned. One Run at a time: a second caller waits. An exception
    // from any thread's items (the first one thrown) is passed on to the caller once the workers
    // are out of the Run; the items still left are drawn or skipped.
    using Job = std::function<void(int item, int thread)>;
    int Run(int items, int threads, const Job& job);
    // The same with the thread count chosen by `choice` (at most `threads`), which this Run's
    // time is given to. The choice is only used under this pool's lock.
    int Run(int items, int threads, ThreadChoice& choice, const Job& job);

    // Workers started so far.
    int Workers() const;
    // Time the workers (not the callers) have spent at work on Runs' items, in seconds, summed
    // over them since the pool began. A Run's processor time is its caller's time plus what this
    // grew by over the Run: every worker of a Run has added its part when Run returns.
    double WorkerSeconds() const;
    // Time callers have spent inside Run, in seconds, summed since the pool began: what a frame
    // spends outside it is its serial part.
    double CallerSeconds() const;

private:
    struct alignas(64) Share {
        std::atomic<std::uint64_t> range{0};  // next item in the low half, end in the high half
    };
    struct alignas(64) Waker {
        std::atomic<std::uint32_t> word{0};  // Runs posted, times 2; bit 0: the worker sleeps
    };

    void Loop(int index);
    void Work(int thread);
    void WakeChildren(int thread, int n);
    bool Join();
    void Leave();
    void StartWorkers(int wanted);
    int RunLocked(int items, int threads, const Job& job);

    Starter starter_;
    std::mutex run_;  // held through a whole Run
    std::array<Share, kMaxThreads> shares_;
    std::array<Waker, kMaxThreads> wakers_;
    std::array<std::thread, kMaxThreads> threads_;
    std::atomic<int> workers_{0};
    bool startFailed_ = false;  // a thread could not be made: no more are tried
    // The Run's own values: written only while no worker is in a Run, read by joined workers.
    const Job* job_ = nullptr;
    int inRun_ = 0;
    // Bit 0: closed; bit 1: the caller sleeps until the last thread leaves; above: threads joined.
    std::atomic<std::uint32_t> state_{1};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> workerNanos_{0};
    std::mutex errorLock_;  // among the workers of a Run; the caller reads once they have left
    std::exception_ptr workerError_;  // the first a worker's item threw in this Run
    std::atomic<std::uint64_t> callerNanos_{0};
};

} // namespace raster
