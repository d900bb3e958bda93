#include "retained/raster/WorkerPool.h"

#include "retained/pixels/CpuFeatures.h"
#include "retained/raster/ThreadChoice.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace raster {

namespace {

constexpr std::uint32_t kClosed = 1, kCallerSleeps = 2, kJoined = 4;

// How long a waiting thread polls before it sleeps. In a busy loop the next Run comes within
// microseconds; past that, polling only burns a core another program could use.
constexpr auto kSpin = std::chrono::microseconds(4);

inline void Relax()
{
#if MORVATH_BUILD_SSE2
    _mm_pause();  // eases the core while this thread polls
#endif
}

// Polls `done` for up to kSpin; true once it holds.
template <typename Done>
bool Spin(Done done)
{
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 32; ++i) {
        if (done())
            return true;
        Relax();
    }
    const auto end = Clock::now() + kSpin;
    do {
        for (int i = 0; i < 32; ++i) {
            if (done())
                return true;
            Relax();
        }
    } while (Clock::now() < end);
    return done();
}

// Sleeps while `word` still holds `value` (or until a spurious wake-up: callers check again).
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Waits until `done` holds for `word`, polling briefly first. `sleeps` is the bit the waiter
// sets before it sleeps, so that whoever changes the word next knows to wake it.
template <typename Done>
void WaitOn(std::atomic<std::uint32_t>& word, std::uint32_t sleeps, Done done)
{
    if (Spin([&] { return done(word.load(std::memory_order_acquire)); }))
        return;
    for (;;) {
        std::uint32_t v = word.load(std::memory_order_acquire);
        if (done(v))
            return;
        if (!(v & sleeps) && !word.compare_exchange_weak(v, v | sleeps, std::memory_order_acq_rel))
            continue;
        FutexWait(word, v | sleeps);
    }
}

std::uint64_t Range(int begin, int end)
{
    return std::uint64_t(std::uint32_t(begin)) | std::uint64_t(std::uint32_t(end)) << 32;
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
    // the machine has: more workers than processors would only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

WorkerPool::WorkerPool(Starter starter) : starter_(std::move(starter)) {}

WorkerPool::~WorkerPool()
{
    stop_.store(true, std::memory_order_release);
    const int workers = workers_.load(std::memory_order_relaxed);
    for (int k = 1; k <= workers; ++k) {
        if (wakers_[std::size_t(k)].word.fetch_add(2, std::memory_order_acq_rel) & 1)
            FutexWake(wakers_[std::size_t(k)].word);
    }
    for (int k = 1; k <= workers; ++k)
        threads_[std::size_t(k)].join();
}

int WorkerPool::Workers() const
{
    return workers_.load(std::memory_order_acquire);
}

double WorkerPool::WorkerSeconds() const
{
    return double(workerNanos_.load(std::memory_order_acquire)) * 1e-9;
}

double WorkerPool::CallerSeconds() const
{
    return double(callerNanos_.load(std::memory_order_acquire)) * 1e-9;
}

void WorkerPool::StartWorkers(int wanted)
{
    while (!startFailed_ && workers_.load(std::memory_order_relaxed) < wanted) {
        const int index = workers_.load(std::memory_order_relaxed) + 1;
        try {
            std::function<void()> body = [this, index] { Loop(index); };
            threads_[std::size_t(index)] = starter_ ? starter_(std::move(body)) : std::thread(std::move(body));
        } catch (const std::exception&) {
            // No thread now (a process limit, no address space for a stack): the pool stays as it
            // is, and the frames are drawn by the threads it has.
            startFailed_ = true;
            return;
        }
        workers_.store(index, std::memory_order_release);
    }
}

void WorkerPool::WakeChildren(int thread, int n)
{
    for (int child = 2 * thread + 1; child <= 2 * thread + 2 && child < n; ++child) {
        std::atomic<std::uint32_t>& word = wakers_[std::size_t(child)].word;
        if (word.load(std::memory_order_acquire) & 1)
            FutexWake(word);
    }
}

bool WorkerPool::Join()
{
    std::uint32_t s = state_.load(std::memory_order_acquire);
    do {
        if (s & kClosed)
            return false;
    } while (!state_.compare_exchange_weak(s, s + kJoined, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

void WorkerPool::Leave()
{
    const std::uint32_t old = state_.fetch_sub(kJoined, std::memory_order_acq_rel);
    if ((old & kCallerSleeps) && old / kJoined == 1)
        FutexWake(state_);
}

void WorkerPool::Work(int thread)
{
    const int n = inRun_;
    const Job& job = *job_;
    // Its own share from the front, then the others' from their ends, so each keeps its front.
    std::atomic<std::uint64_t>& own = shares_[std::size_t(thread)].range;
    for (std::uint64_t r = own.load(std::memory_order_relaxed);;) {
        const std::uint32_t next = std::uint32_t(r), end = std::uint32_t(r >> 32);
        if (next >= end)
            break;
        if (own.compare_exchange_weak(r, r + 1, std::memory_order_relaxed)) {
            job(int(next), thread);
            r = own.load(std::memory_order_relaxed);
        }
    }
    for (int k = 1; k < n; ++k) {
        std::atomic<std::uint64_t>& other = shares_[std::size_t((thread + k) % n)].range;
        for (std::uint64_t r = other.load(std::memory_order_relaxed);;) {
            const std::uint32_t next = std::uint32_t(r), end = std::uint32_t(r >> 32);
            if (next >= end)
                break;
            if (other.compare_exchange_weak(r, r - (std::uint64_t(1) << 32), std::memory_order_relaxed)) {
                job(int(end - 1), thread);
                r = other.load(std::memory_order_relaxed);
            }
        }
    }
}

int WorkerPool::Run(int items, int threads, const Job& job)
{
    if (items <= 0)
        return 0;
    std::lock_guard<std::mutex> running(run_);
    const auto start = std::chrono::steady_clock::now();
    const int n = RunLocked(items, threads, job);
    callerNanos_.fetch_add(std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()),
                           std::memory_order_release);
    return n;
}

int WorkerPool::Run(int items, int threads, ThreadChoice& choice, const Job& job)
{
    if (items <= 0)
        return 0;
    std::lock_guard<std::mutex> running(run_);
    const int chosen = choice.Next(threads);
    const double workers = WorkerSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int n = RunLocked(items, chosen, job);
    const auto spent = std::chrono::steady_clock::now() - start;
    callerNanos_.fetch_add(std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
                           std::memory_order_release);
    const double took = std::chrono::duration<double>(spent).count();
    choice.Took(chosen, took, took + (WorkerSeconds() - workers));
    return n;
}

int WorkerPool::RunLocked(int items, int threads, const Job& job)
{
    const int wanted = std::clamp(std::min(threads, items), 1, kMaxThreads);
    if (wanted > 1)
        StartWorkers(wanted - 1);
    const int n = std::min(wanted, 1 + workers_.load(std::memory_order_relaxed));
    if (n <= 1) {
        for (int i = 0; i < items; ++i)
            job(i, 0);
        return 1;
    }
    // No worker is in a Run now (the last one waited for them all): the Run's values are ours.
    job_ = &job;
    inRun_ = n;
    for (int t = 0; t < n; ++t)
        shares_[std::size_t(t)].range.store(Range(int(std::int64_t(items) * t / n), int(std::int64_t(items) * (t + 1) / n)),
                                            std::memory_order_relaxed);
    state_.store(0, std::memory_order_release);  // open
    // Every worker of the Run is posted at once (one still polling starts now); the sleeping
    // ones are woken along a tree, each thread waking two, so that the caller makes at most two
    // of the slow wake-up calls before it starts on its own share. Children first: a parent still
    // polling starts as soon as it is posted and wakes its children, which must by then see their
    // own post, or a sleeping one takes the wake-up for nothing and sleeps through the Run.
    for (int k = n - 1; k >= 1; --k)
        wakers_[std::size_t(k)].word.fetch_add(2, std::memory_order_acq_rel);
    WakeChildren(0, n);
    std::exception_ptr error;
    try {
        Work(0);
    } catch (...) {
        error = std::current_exception();
    }
    // Nothing is left to take: no one joins any more, and the Run ends when the last one leaves.
    state_.fetch_or(kClosed, std::memory_order_acq_rel);
    WaitOn(state_, kCallerSleeps, [](std::uint32_t s) { return s / kJoined == 0; });
    // Every worker that joined has left, and the wait saw them leave: what they recorded is the
    // caller's to read without the lock, which only the workers need among themselves.
    if (workerError_) {
        std::exception_ptr worker = std::exchange(workerError_, nullptr);
        if (!error)
            error = std::move(worker);
    }
    if (error)
        std::rethrow_exception(error);
    return n;
}

void WorkerPool::Loop(int index)
{
    std::atomic<std::uint32_t>& word = wakers_[std::size_t(index)].word;
    // Posts made before this thread first looks count: the Run that started it posts after.
    std::uint32_t seen = 0;
    for (;;) {
        WaitOn(word, 1, [&](std::uint32_t v) { return v >> 1 != seen; });
        seen = word.fetch_and(~1u, std::memory_order_acq_rel) >> 1;
        if (stop_.load(std::memory_order_acquire))
            return;
        if (Join()) {
            if (index < inRun_) {
                WakeChildren(index, inRun_);
                const auto start = std::chrono::steady_clock::now();
                // Out of memory for a tile's bins, say: the caller passes it on, as its own.
                try {
                    Work(index);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(errorLock_);
                    if (!workerError_)
                        workerError_ = std::current_exception();
                }
                const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
                workerNanos_.fetch_add(std::uint64_t(spent.count()), std::memory_order_release);
            }
            Leave();
        }
    }
}

} // namespace raster
