/*
 * Time comes from the steady clock or from a hand-stepped counter, as a flag chooses, and stepping
 * the counter then runs the registered listeners in id order.
 */
#include "app/Clock.h"

#include <chrono>
#include <map>

namespace {

bool simulated = false;
std::uint32_t simulatedNow = 0;
int nextId = 1;

std::map<int, Clock::Listener>& Listeners()
{
    static std::map<int, Clock::Listener> listeners;
    return listeners;
}

std::uint32_t RealNow()
{
    using namespace std::chrono;
    // The first call sets zero; the cast below wraps after about 49.7 days.
    static const auto start = steady_clock::now();
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

} // namespace

namespace Clock {

std::uint32_t Now() { return simulated ? simulatedNow : RealNow(); }

void UseSimulated(std::uint32_t startMs)
{
    simulated = true;
    simulatedNow = startMs;
}

void UseReal() { simulated = false; }

bool IsSimulated() { return simulated; }

void Advance(std::uint32_t ms)
{
    simulatedNow += ms;
    // Copy: a listener may add or remove listeners while it runs.
    auto copy = Listeners();
    // A listener removed earlier in this round is skipped, and one added now waits for the next
    // Advance.
    for (auto& [id, listener] : copy)
        if (Listeners().count(id))
            listener();
}

int AddListener(Listener listener)
{
    int id = nextId++;
    Listeners().emplace(id, std::move(listener));
    return id;
}

void RemoveListener(int id) { Listeners().erase(id); }

} // namespace Clock
