#include "morvath/Random.h"

namespace {

std::uint32_t seed = 0;
std::uint64_t draws = 0;

} // namespace

std::int32_t Random(std::int32_t n)
{
    seed = seed * 134775813u + 1u;  // unsigned: wraps modulo 2^32
    ++draws;
    if (n <= 0)
        return 0;
    // The upper half of seed * n is below n, so it fits the result type.
    return std::int32_t((std::uint64_t(seed) * std::uint32_t(n)) >> 32);
}

void ResetRandom(std::uint32_t newSeed)
{
    seed = newSeed;
    draws = 0;
}

std::uint32_t RandomSeed() { return seed; }

std::uint64_t RandomDraws() { return draws; }
