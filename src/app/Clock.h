// The program's one millisecond clock. Every timer reads time here, so tests and the headless
// runner can switch to a simulated clock and step it instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

namespace Clock {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system's millisecond clock.
std::uint32_t Now();

// Simulated mode: Now() stands still until Advance moves it.
void UseSimulated(std::uint32_t startMs = 0);
void UseReal();
bool IsSimulated();
// Moves the simulated clock and then fires every TTimer that has come due (once each).
void Advance(std::uint32_t ms);

// Called after each Advance; TTimer registers here.
using Listener = std::function<void()>;
int AddListener(Listener listener);
void RemoveListener(int id);

} // namespace Clock

inline std::uint32_t timeGetTime() { return Clock::Now(); }
