#include "app/Clock.h"
#include "app/TApplication.h"
#include "dx/TDXTimer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <ctime>

namespace {

class TDXTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::UseSimulated(0);
        Application().SetActiveOverride(true);
    }
    void TearDown() override
    {
        Application().SetActiveOverride(std::nullopt);
        Clock::UseReal();
    }
    // Idle passes at a fixed frame time: each pass advances the clock by ms first.
    static void RunFrames(TDXTimer& timer, int frames, unsigned ms)
    {
        for (int i = 0; i < frames; ++i) {
            Clock::Advance(ms);
            timer.DoIdle();
        }
    }
};

} // namespace

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour)
{
    struct Case {
        std::int64_t num, den;
        int expected;
    };
    const Case cases[] = {
        {1000, 1000, 1}, {2500, 1000, 2}, {3500, 1000, 4}, {3499, 1000, 3}, {3501, 1000, 4},
        {60 * 1000, 1001, 60},  // 59.94
        {121 * 1000, 2000, 60}, // 60.5 -> 60
        {123 * 1000, 2000, 62}, // 61.5 -> 62
        {0, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDXTimer::RoundHalfEven(c.num, c.den), c.expected) << c.num << "/" << c.den;
}

TEST_F(TDXTimerTest, FrameRateIsZeroUntilTheFirstWindowCloses)
{
    TDXTimer timer;
    timer.SetInterval(1);
    std::vector<int> seen;
    timer.OnTimer = [&](QObject*, int) { seen.push_back(timer.FrameRate()); };
    timer.SetEnabled(true);
    RunFrames(timer, 99, 10);  // 990 ms
    ASSERT_EQ(seen.size(), 99u);
    EXPECT_EQ(seen.back(), 0);
    RunFrames(timer, 1, 10);  // 1000 ms: the window closes with 100 frames
    EXPECT_EQ(seen.back(), 100);
    // The next window: 8 ms frames, closing at the first tick at or after 1000 ms (1008 ms, 126 frames).
    RunFrames(timer, 126, 8);
    EXPECT_EQ(seen.back(), 125);  // 126000 / 1008 = 125.0
}

TEST_F(TDXTimerTest, IntervalGatesTicksAndLagCountsWholeIntervals)
{
    TDXTimer timer;
    timer.SetInterval(20);
    std::vector<int> lags;
    timer.OnTimer = [&](QObject*, int lag) { lags.push_back(lag); };
    timer.SetEnabled(true);
    RunFrames(timer, 1, 10);
    EXPECT_TRUE(lags.empty());
    RunFrames(timer, 1, 10);
    RunFrames(timer, 1, 65);
    EXPECT_EQ(lags, (std::vector<int>{1, 3}));
}

TEST_F(TDXTimerTest, ActiveOnlyPausesAndRestartsTheWindow)
{
    TDXTimer timer;
    timer.SetInterval(1);
    int ticks = 0;
    timer.OnTimer = [&](QObject*, int) { ++ticks; };
    timer.SetEnabled(true);
    RunFrames(timer, 50, 10);
    Application().SetActiveOverride(false);
    RunFrames(timer, 500, 10);  // another application is in front for five seconds
    EXPECT_EQ(ticks, 50);
    Application().SetActiveOverride(true);
    RunFrames(timer, 100, 10);  // the first pass restarts the timer, 99 more tick
    // The paused time is not counted: a new window began on reactivation.
    EXPECT_EQ(timer.FrameRate(), 0);
    RunFrames(timer, 1, 10);
    EXPECT_EQ(timer.FrameRate(), 100);

    timer.ActiveOnly = false;
    Application().SetActiveOverride(false);
    RunFrames(timer, 10, 10);
    EXPECT_EQ(ticks, 160);
}

// Through the application's real idle processing and the real activation of a window: while no
// window of the program is active, the frame timer stops asking for idle passes and the
// application waits for messages; activation is one, and the ticks resume.
TEST(TDXTimerIdleTest, InactiveApplicationWaitsForMessagesAndActivationResumes)
{
    Application().SetActiveOverride(std::nullopt);
    TDXTimer timer;
    timer.SetInterval(1);
    int ticks = 0;
    timer.OnTimer = [&](QObject*, int) { ++ticks; };
    timer.SetEnabled(true);
    int passes = 0;
    const int counter = Application().AddIdleHandler([&] {
        ++passes;
        return false;
    });

    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 10; }));

    window.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return !Application().Active(); }));
    QCoreApplication::processEvents();  // what the deactivation itself brought
    ticks = passes = 0;
    const std::clock_t cpuBefore = std::clock();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuSeconds = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_EQ(ticks, 0);
    // A pass or two for the messages of the second (the loop's own timer); spinning makes thousands.
    EXPECT_LE(passes, 5) << "process CPU time over the inactive second: " << cpuSeconds << " s";

    QWidget again;
    again.show();
    again.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&again));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 10; }));
    Application().RemoveIdleHandler(counter);
}
