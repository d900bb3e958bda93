// Cross-core cache-line handover: two threads pinned to two processors pass one cache line back
// and forth (each waits for the other's value, then writes its own). Prints, for every pair of
// the processors this program may run on, the median one-way handover in nanoseconds.
// Usage: pingpong_bench [rounds per sample]    (pin with taskset to choose the processors)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

void Pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// One-way handover in ns: the median of `samples` timings of `rounds` round trips each.
double Handover(int a, int b, int rounds, int samples)
{
    alignas(64) std::atomic<int> line{0};
    std::atomic<bool> ready{false};
    std::thread other([&] {
        Pin(b);
        ready.store(true);
        for (int i = 0; i < rounds * samples; ++i) {
            while (line.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            line.store(2 * i + 2, std::memory_order_release);
        }
    });
    Pin(a);
    while (!ready.load()) {
    }
    std::vector<double> ns;
    for (int s = 0; s < samples; ++s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = s * rounds; i < (s + 1) * rounds; ++i) {
            line.store(2 * i + 1, std::memory_order_release);
            while (line.load(std::memory_order_acquire) != 2 * i + 2) {
            }
        }
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                     (2.0 * rounds));
    }
    other.join();
    std::nth_element(ns.begin(), ns.begin() + std::ptrdiff_t(ns.size() / 2), ns.end());
    return ns[ns.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    std::printf("one-way cache-line handover, ns (median of 15 samples of %d round trips)\n     ", rounds);
    for (int b : cpus)
        std::printf("%6d", b);
    std::printf("\n");
    std::vector<double> all;
    for (int a : cpus) {
        std::printf("%4d ", a);
        for (int b : cpus) {
            if (a == b) {
                std::printf("%6s", "-");
                continue;
            }
            const double ns = Handover(a, b, rounds, 15);
            all.push_back(ns);
            std::printf("%6.0f", ns);
        }
        std::printf("\n");
    }
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        std::printf("pairs: min %.0f, median %.0f, max %.0f ns\n", all.front(), all[all.size() / 2], all.back());
    }
}
