// The threads that draw a frame's tiles. Starting threads costs far more than a small frame, so
// they are started once, on first use, and wait between frames (polling briefly first, since in
// a busy loop the next frame comes within microseconds). Run hands out a frame's items (tiles)
// one at a time to the calling thread and to workers, and returns once every item is drawn; a
// worker that wakes late finds the items gone and does nothing, so a slow wake-up never holds a
// frame back, and no worker touches a frame after the call that drew it. Every handler of the
// program still runs on the thread that called Render.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace raster {

class WorkerPool {
public:
    // The pool every rasterizer shares.
    static WorkerPool& Shared();
    // The machine's hardware threads (at least 1).
    static int HardwareThreads();

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Calls job(item, thread) once for every item in [0, items), on up to `threads` threads:
    // thread 0 is the caller, 1.. are workers (started here when there are not yet enough).
    // Returns when every call has returned. One Run at a time: a second caller waits.
    using Job = std::function<void(int item, int thread)>;
    void Run(int items, int threads, const Job& job);

private:
    void Loop(int index, std::uint64_t seen);
    // Takes and does items of generation `gen` until none are left. `items` and `job` are that
    // generation's, read with it under m_: a worker late from the last Run must not count its
    // claims against the next Run's item count.
    void Work(std::uint64_t gen, int items, const Job& job, int thread);

    std::mutex run_;  // held through a whole Run
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    // Set under m_ with generation_, and read with it under m_.
    const Job* job_ = nullptr;
    int items_ = 0;
    int threadsWanted_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> next_{0};  // generation in the top 32 bits, next item below
    std::atomic<int> finished_{0};       // items done this generation
    bool stop_ = false;
};

} // namespace raster
