// The program's one random number generator. It is never seeded, so every run draws the same
// sequence and builds the same scene.
#pragma once

#include <cstdint>

// A whole number from 0 to n - 1 (0 when n is 0 or less); every call is one draw.
std::int32_t Random(std::int32_t n);

// Test seam: back to a given seed with the draw count cleared, and what the generator holds now.
void ResetRandom(std::uint32_t seed = 0);
std::uint32_t RandomSeed();
std::uint64_t RandomDraws();
