#include "dx/TDXTimer.h"

#include "app/Clock.h"
#include "app/TApplication.h"
#include "retained/pixels/CpuFeatures.h"

#include <algorithm>

TDXTimer::TDXTimer(QObject* owner) : QObject(owner)
{
    idleHandler_ = Application().AddIdleHandler([this] { return DoIdle(); });
}

TDXTimer::~TDXTimer() { Application().RemoveIdleHandler(idleHandler_); }

void TDXTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    running_ = false;
    if (enabled_ && (!ActiveOnly || Application().Active()))
        Start();
    if (enabled_)
        Application().WakeIdle();
}

void TDXTimer::Start()
{
    running_ = true;
    oldTime_ = windowStart_ = Clock::Now();
    frames_ = 0;
}

int TDXTimer::RoundHalfEven(std::int64_t numerator, std::int64_t denominator)
{
    if (denominator <= 0)
        return 0;
    std::int64_t q = numerator / denominator, r = numerator % denominator;
    if (2 * r > denominator || (2 * r == denominator && (q & 1)))
        ++q;
    return int(q);
}

bool TDXTimer::DoIdle()
{
    if (!enabled_ || !IdleDriven)
        return false;
    // Paused: the application waits for messages, and activation (one of them) resumes it.
    if (ActiveOnly && !Application().Active()) {
        running_ = false;  // the next activation starts a new window
        return false;
    }
    if (!running_)
        Start();
    const std::uint32_t now = Clock::Now();
    if (now - oldTime_ >= interval_)
        Tick();
    return true;
}

void TDXTimer::Tick()
{
    if (!running_)
        Start();
    const std::uint32_t now = Clock::Now();
    const std::uint32_t elapsed = now - oldTime_;
    const int lag = std::max<int>(1, interval_ ? int(elapsed / interval_) : 1);
    oldTime_ = now;
    ++frames_;
    if (now - windowStart_ >= 1000) {
        frameRate_ = RoundHalfEven(frames_ * 1000, now - windowStart_);
        windowStart_ = now;
        frames_ = 0;
    }
    // The event loop may have run Qt's wide-vector code (its fills leave the upper vector halves
    // in use), which would slow every frame's geometry several times over.
    ClearUpperVectorState();
    if (OnTimer)
        Guard([&] { OnTimer(this, lag); });
}
