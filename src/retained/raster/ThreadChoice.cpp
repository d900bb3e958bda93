#include "retained/raster/ThreadChoice.h"

#include <algorithm>

namespace raster {

int ThreadChoice::Choose(std::span<const Measured> medians)
{
    if (medians.empty())
        return 1;
    std::array<Measured, 64> sorted{};
    const std::size_t n = std::min(medians.size(), sorted.size());
    std::copy_n(medians.begin(), n, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + std::ptrdiff_t(n),
              [](const Measured& a, const Measured& b) { return a.threads < b.threads; });
    const Measured& fewest = sorted[0];
    Measured taken = fewest;
    for (std::size_t i = 1; i < n; ++i) {
        const Measured& m = sorted[i];
        if (!(m.seconds < taken.seconds * 0.95))
            continue;
        const bool known = m.cpu > 0 && fewest.cpu > 0 && fewest.seconds > 0;
        if (known && m.cpu / fewest.cpu - 1 > 2 * (1 - m.seconds / fewest.seconds))
            continue;
        taken = m;
    }
    return taken.threads;
}

double ThreadChoice::Rung::Median(std::array<double, kSamples> t, int samples)
{
    const std::size_t n = std::size_t(std::min(samples, kSamples));
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && t[j] < t[j - 1]; --j)
            std::swap(t[j], t[j - 1]);
    return t[n / 2];
}

void ThreadChoice::Reset(int most)
{
    most_ = most;
    count_ = 0;
    for (int t = 1; t < most && count_ < int(rungs_.size()) - 1; t *= 2)
        rungs_[std::size_t(count_++)] = Rung{t};
    rungs_[std::size_t(count_++)] = Rung{most};
    runs_ = 0;
}

int ThreadChoice::Chosen() const
{
    std::array<Measured, 8> m{};
    for (int i = 0; i < count_; ++i) {
        const Rung& r = rungs_[std::size_t(i)];
        m[std::size_t(i)] = {r.threads, Rung::Median(r.times, r.samples), Rung::Median(r.cpus, r.samples)};
    }
    return Choose(std::span(m.data(), std::size_t(count_)));
}

int ThreadChoice::Next(int most)
{
    most = std::max(most, 1);
    if (most != most_)
        Reset(most);
    if (count_ == 1)
        return most;
    ++runs_;
    // First every count a few times, taking turns from the most threads down, so that a change
    // of the machine's load spreads over all of them.
    int fewest = 0;
    for (int i = count_ - 1; i >= 0; --i)
        if (rungs_[std::size_t(i)].samples < rungs_[std::size_t(fewest)].samples)
            fewest = i;
    if (rungs_[std::size_t(fewest)].samples < kSamples) {
        for (int i = count_ - 1; i >= 0; --i)
            if (rungs_[std::size_t(i)].samples == rungs_[std::size_t(fewest)].samples)
                return rungs_[std::size_t(i)].threads;
    }
    const int chosen = Chosen();
    if (runs_ % kProbeEvery != 0)
        return chosen;
    // Now and then the count below or above the chosen one, and the count timed longest ago,
    // in turn: the machine may have changed under the program, and a count timed badly once (at
    // the start, while threads and memory were being made) must get its chance again.
    int at = 0;
    while (rungs_[std::size_t(at)].threads != chosen)
        ++at;
    probe_ = (probe_ + 1) % 3;
    if (probe_ == 2) {
        int stalest = at == 0 ? 1 : 0;
        for (int i = 0; i < count_; ++i)
            if (i != at && rungs_[std::size_t(i)].timedAt < rungs_[std::size_t(stalest)].timedAt)
                stalest = i;
        return rungs_[std::size_t(stalest)].threads;
    }
    const int beside = probe_ == 0 ? at - 1 : at + 1;
    return rungs_[std::size_t(std::clamp(beside, 0, count_ - 1))].threads;
}

void ThreadChoice::Took(int threads, double seconds, double cpu)
{
    for (int i = 0; i < count_; ++i) {
        Rung& r = rungs_[std::size_t(i)];
        if (r.threads == threads) {
            r.times[std::size_t(r.samples % kSamples)] = seconds;
            r.cpus[std::size_t(r.samples % kSamples)] = cpu;
            r.timedAt = runs_;
            ++r.samples;
            return;
        }
    }
}

} // namespace raster
