// The rule that picks how many threads help, from measured times: more threads only when they are
// measurably faster than fewer, so never slower than one; and the timing that feeds it.
#include "retained/raster/ThreadChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

using raster::ThreadChoice;

bool TiledRerun()
{
    return std::getenv("MORVATH_TEST_TILED_THREADS") != nullptr;
}

TEST(ThreadChoiceTest, TheRuleTakesMoreThreadsOnlyWhenMeasurablyFaster)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    const struct {
        const char* machine;
        std::vector<ThreadChoice::Measured> medians;  // threads, ms, processor ms (0: not known)
        int chosen;
    } cases[] = {
        {"scales on every core", {{1, 3.5}, {2, 1.9}, {4, 1.1}, {7, 0.8}}, 7},
        {"far core pairs: a second thread is slower", {{1, 0.58}, {2, 1.83}, {4, 1.13}, {7, 0.80}}, 1},
        {"two cores, no gain", {{1, 0.34}, {2, 0.335}}, 1},
        {"two cores, a real gain", {{1, 0.34}, {2, 0.20}}, 2},
        {"gain stops at four", {{1, 2.0}, {2, 1.1}, {4, 0.7}, {7, 0.69}}, 4},
        {"more is worse past two", {{1, 2.0}, {2, 1.2}, {4, 1.5}, {7, 1.9}}, 2},
        {"in any order", {{7, 0.8}, {1, 3.5}, {4, 1.1}, {2, 1.9}}, 7},
        {"one count only", {{5, 1.0}}, 5},
        {"within 5 % is no gain", {{1, 1.0}, {2, 0.96}, {4, 0.955}}, 1},
        // Processor time, as measured at 1920 x 1080 and 3840 x 2160.
        {"two cores fighting over memory: 14 % faster for 65 % more", {{1, 5.6, 5.6}, {2, 4.83, 9.24}}, 1},
        {"seven cores: 3.5 times as fast for 1.3 times", {{1, 6.7, 6.7}, {2, 3.6, 7.0}, {4, 2.3, 7.9}, {7, 1.92, 8.5}}, 7},
        {"seven cores at 4K: 3 times as fast for 1.9 times", {{1, 17.6, 17.6}, {2, 9.5, 18.5}, {4, 6.5, 24}, {7, 5.8, 34}}, 7},
        {"the last count costs too much for what it gives", {{1, 4.0, 4.0}, {2, 2.2, 4.6}, {4, 1.9, 9.0}}, 2},
        {"twice as fast for twice the processor time is taken", {{1, 2.0, 2.0}, {2, 1.0, 3.98}}, 2},
        {"processor time not known: time alone", {{1, 5.6, 0}, {2, 4.83, 9.24}}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadChoice::Choose(c.medians), c.chosen) << c.machine;
}

// Feeds a choice the times of a machine (ms per Run for each count) and returns how often each
// count was used in `runs` Runs after it has settled.
std::map<int, int> Settle(ThreadChoice& choice, int most, const std::function<double(int)>& time, int runs,
                          const std::function<double(int)>& cpu = {})
{
    const auto took = [&](int t) { choice.Took(t, time(t), cpu ? cpu(t) : 0); };
    for (int i = 0; i < 200; ++i)
        took(choice.Next(most));
    std::map<int, int> used;
    for (int i = 0; i < runs; ++i) {
        const int t = choice.Next(most);
        EXPECT_GE(t, 1);
        EXPECT_LE(t, most);
        ++used[t];
        took(t);
    }
    return used;
}

TEST(ThreadChoiceTest, SettlesOnTheRulesCountAndRetimesTheOthersNowAndThen)
{
    if (TiledRerun())
        GTEST_SKIP() << "runs once, untiled";
    const int runs = 64 * ThreadChoice::kProbeEvery;
    {
        ThreadChoice choice;  // scales: all 7
        const auto used = Settle(choice, 7, [](int t) { return 3.5 / t; }, runs);
        EXPECT_GE(used.at(7), runs - runs / ThreadChoice::kProbeEvery);
        // One probe in three goes to the count timed longest ago, the others beside the chosen one.
        EXPECT_LE((used.count(1) ? used.at(1) : 0), runs / ThreadChoice::kProbeEvery / 3 + 1) << "one thread is retimed only now and then";
        EXPECT_GE((used.count(1) ? used.at(1) : 0), 1);
    }
    {
        ThreadChoice choice;  // a second thread only costs: one
        const auto used = Settle(choice, 7, [](int t) { return t == 1 ? 0.58 : 0.8 + 0.2 * t; }, runs);
        EXPECT_GE(used.at(1), runs - runs / ThreadChoice::kProbeEvery);
    }
    {
        // The machine changes under the program: the choice follows it, by its neighbours.
        ThreadChoice choice;
        Settle(choice, 8, [](int t) { return 4.0 / t; }, 10);
        const auto used = Settle(choice, 8, [](int t) { return t == 1 ? 1.0 : 1.0 + 0.1 * t; }, runs);
        EXPECT_GE(used.at(1), runs / 2);
    }
    {
        // Two cores, the second one's help bought with far more processor time: one thread.
        ThreadChoice choice;
        const auto used = Settle(choice, 2, [](int t) { return t == 1 ? 5.6 : 4.83; }, runs,
                                 [](int t) { return t == 1 ? 5.6 : 9.24; });
        EXPECT_GE(used.at(1), runs - runs / ThreadChoice::kProbeEvery);
    }
    {
        // The larger counts are timed badly at first (threads and memory being made): they still
        // get their chance again, and the choice climbs to them though 2 threads never pay.
        ThreadChoice choice;
        int run = 0;
        const auto bad = [&](int t) { return ++run < 40 && t >= 4; };
        Settle(choice, 7, [&](int t) { return bad(t) ? 50.0 : t == 1 ? 4.6 : t == 2 ? 3.57 : 4.6 / t; }, runs,
               [](int t) { return t == 1 ? 4.6 : t == 2 ? 7.1 : 4.6 / t * 1.5 * t; });
        const auto used = Settle(choice, 7, [](int t) { return t == 1 ? 4.6 : t == 2 ? 3.57 : 4.6 / t; }, runs,
                                 [](int t) { return t == 1 ? 4.6 : t == 2 ? 7.1 : 6.9; });
        EXPECT_GE(used.at(7), runs - runs / ThreadChoice::kProbeEvery);
    }
    {
        ThreadChoice choice;  // one processor: nothing to choose
        EXPECT_EQ(Settle(choice, 1, [](int) { return 1.0; }, 10).at(1), 10);
    }
}

} // namespace
