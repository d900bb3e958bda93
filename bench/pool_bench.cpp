// The worker pool's own costs, without drawing: the wall time of a Run of tiny items back to back
// (waking, sharing out, joining), and the process CPU time a Run costs when Runs come 1 ms apart
// (what polling workers burn between frames). Medians of 15 samples.
//   pool_bench [threads]    (pin with taskset)
#include "retained/raster/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : raster::WorkerPool::HardwareThreads();
    raster::WorkerPool pool;
    std::atomic<long> sink{0};
    const raster::WorkerPool::Job job = [&](int item, int) { sink.fetch_add(item, std::memory_order_relaxed); };
    pool.Run(64, threads, job);
    std::vector<double> backToBack, cpuApart, wallApart;
    for (int s = 0; s < 15; ++s) {
        constexpr int kRuns = 2000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i)
            pool.Run(64, threads, job);
        backToBack.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRuns);
        constexpr int kApart = 100;
        double cpu = 0, wall = 0;
        for (int i = 0; i < kApart; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double c0 = CpuSeconds();
            const auto w0 = std::chrono::steady_clock::now();
            pool.Run(64, threads, job);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cpu += CpuSeconds() - c0;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        }
        cpuApart.push_back(cpu / kApart * 1e6);
        wallApart.push_back(wall / kApart * 1e6);
    }
    std::printf("threads %d: Run of 64 tiny items back to back %.1f us; 1 ms apart: CPU per Run and the 1 ms after it %.1f us "
                "(wall %.0f us, the sleep included)\n",
                threads, Median(backToBack), Median(cpuApart), Median(wallApart));
}
