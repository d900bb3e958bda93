#include "app/ExitWatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

// A teardown that never ends: the process ends with the code it was given, saying what hung.
TEST(ExitWatchDeathTest, AHungTeardownEndsTheProcessWithItsCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const ExitWatch watch(100ms, 3, "the test's teardown");
            for (;;)
                pause();
        },
        testing::ExitedWithCode(3), "the test's teardown did not end within 100 ms");
}

// One that ends in time goes on as before: nothing ends the process later either.
TEST(ExitWatchTest, ATeardownThatEndsInTimeGoesOn)
{
    for (int i = 0; i < 3; ++i) {
        const ExitWatch watch(200ms, 3, "the test's teardown");
    }
    std::this_thread::sleep_for(400ms);
    SUCCEED();
}
