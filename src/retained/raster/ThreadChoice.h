// How many threads a kind of Run (a frame's tiles, the presentation's bands) gets when the program
// may use them all. Measured, not guessed: whether a second thread helps depends on how far apart
// the cores are (a cache line handed between two dies costs several times more than within one),
// on how many there are and on what else runs, and a host may move its virtual processors while
// the program runs. So each count on a short ladder (1, 2, 4, ... and all) is timed over a few
// Runs, the rule below picks one, and the counts beside it are timed again now and then.
//
// The rule: start from one thread; a count with more threads is taken only when its median time
// beats the count taken so far by more than 5 %, and its processor time per Run, against one
// thread's, grows by at most twice the share of one thread's time it saves (twice as fast may
// cost twice the processor time; 14 % faster may not cost 65 % more; never 3 times). So more
// threads never make a frame slower than one, and threads whose help is small next to what they
// burn (two cores that fight over memory, far core pairs) are not used: the battery and the other
// programs get that time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace raster {

class ThreadChoice {
public:
    struct Measured {
        int threads;
        double seconds;      // median time of a Run with that many threads
        double cpu = 0;      // median processor time of those Runs, every thread's; 0: not known
    };
    // The rule, from the medians of the counts timed (in any order; at least one).
    static int Choose(std::span<const Measured> medians);

    // The count for the next Run when at most `most` threads may take part.
    int Next(int most);
    // What a Run with `threads` took, and the processor time it used (every thread's time at
    // work on it; 0 when not known).
    void Took(int threads, double seconds, double cpu = 0);

    static constexpr int kSamples = 5;       // timed Runs per count before the rule is used
    static constexpr int kProbeEvery = 16;  // Runs between two re-timings of another count

private:
    struct Rung {
        int threads = 0;
        std::array<double, kSamples> times{};
        std::array<double, kSamples> cpus{};
        int samples = 0;  // all Runs timed, the rings hold the last kSamples
        std::uint64_t timedAt = 0;  // the Run it was last timed in
        static double Median(std::array<double, kSamples> ring, int samples);
    };
    void Reset(int most);
    int Chosen() const;

    std::array<Rung, 8> rungs_{};
    int count_ = 0;  // rungs on the ladder
    int most_ = 0;
    std::uint64_t runs_ = 0;
    int probe_ = 0;  // below, above, the stalest, in turn
};

} // namespace raster
