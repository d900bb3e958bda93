/*
 * Checks a seeded generator against hand-worked values, its output range, and the fixed scene
 * drawn from it. Seed and draw count are state shared by all the tests, so each one resets them
 * before drawing. The direction helper takes three draws, making results depend on call order.
 */
#include "morvath/Random.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct Direction {
    int x, y, z;
    friend bool operator==(const Direction&, const Direction&) = default;
};

// A raw direction as the scene draws it: x, then y, then z.
Direction DrawDirection()
{
    // Each component lies in -24 to 25. The order of the draws matters: from seed 0 they yield 0,
    // 1 and 43, hence 25, 24 and -18.
    const int x = 25 - Random(50);
    const int y = 25 - Random(50);
    const int z = 25 - Random(50);
    return {x, y, z};
}

} // namespace

TEST(RandomTest, StepsTheSeedAndCountsDraws)
{
    ResetRandom();
    EXPECT_EQ(RandomSeed(), 0u);
    EXPECT_EQ(RandomDraws(), 0u);
    Random(10);
    EXPECT_EQ(RandomSeed(), 1u);
    Random(10);
    EXPECT_EQ(RandomSeed(), 134775814u);
    // 134775814 * 134775813 + 1 modulo 2^32.
    Random(10);
    EXPECT_EQ(RandomSeed(), 0xdc6dac1fu);
    EXPECT_EQ(RandomDraws(), 3u);
}

TEST(RandomTest, ReturnsTheUpperHalfOfSeedTimesN)
{
    struct Case {
        std::uint32_t seed;     // before the draw
        std::int32_t n;
        std::uint32_t next;     // seed * 134775813 + 1 modulo 2^32
        std::int32_t expected;  // upper 32 bits of next * n
    };
    // Seed 0xffffffff acts as -1 modulo 2^32, so next is 1 - 134775813, or 0xf7f77bfc. The
    // 0x7fffffff row needs a 64-bit product.
    const Case cases[] = {
        {0, 50, 0x1u, 0},
        {0xffffffffu, 1000, 0xf7f77bfcu, 968},
        {0x12345678u, 120, 0xcb5b9059u, 95},
        {0x9e3779b9u, 100, 0x47a0c49eu, 27},
        {0xffffffffu, 0x7fffffff, 0xf7f77bfcu, 2080095741},
    };
    for (const Case& c : cases) {
        ResetRandom(c.seed);
        EXPECT_EQ(Random(c.n), c.expected) << std::hex << c.seed;
        EXPECT_EQ(RandomSeed(), c.next) << std::hex << c.seed;
    }
}

TEST(RandomTest, StaysBelowNAndZeroForZero)
{
    ResetRandom();
    for (std::int32_t n : {1, 2, 50, 100, 120, 250, 0x7fffffff})
        for (int i = 0; i < 2000; ++i) {
            const std::int32_t r = Random(n);
            // ASSERT stops at the first bad value instead of reporting up to 14000.
            ASSERT_GE(r, 0);
            ASSERT_LT(r, n);
        }
    // Random(0) is still a draw: it moves the sequence on.
    ResetRandom();
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(RandomSeed(), 1u);
    EXPECT_EQ(RandomDraws(), 1u);
}

TEST(RandomTest, FixedStartGivesTheSceneOfEveryRun)
{
    ResetRandom();
    std::array<Direction, 400> stars{};
    int lastGrey = -1;
    for (int i = 0; i < 400; ++i) {
        stars[std::size_t(i)] = DrawDirection();
        // A fourth draw per star, so 400 stars use 1600.
        const int k = Random(100);
        if (i == 0) {
            EXPECT_EQ(k, 20);
        }
        lastGrey = k;
    }
    EXPECT_EQ(stars[0], (Direction{25, 24, -18}));
    EXPECT_EQ(lastGrey, 37);
    // A component is 0 whenever its draw is 25, so an all-zero direction is possible in principle.
    for (const Direction& d : stars)
        EXPECT_NE(d, (Direction{0, 0, 0}));
    EXPECT_EQ(RandomDraws(), 1600u);

    // No reset here: the planet continues the stars' sequence.
    const Direction planet = DrawDirection();
    EXPECT_EQ(planet, (Direction{21, -7, 9}));
    EXPECT_EQ(RandomDraws(), 1603u);
}
