/*
 * Each change of setting goes through Restart, which arms the QTimer on the real clock and
 * otherwise leaves dueAt_ for the clock listener to check; both routes end in Fire.
 */
#include "app/TTimer.h"

#include "app/Clock.h"
#include "app/TApplication.h"

TTimer::TTimer(QObject* owner) : QObject(owner)
{
    connect(&timer_, &QTimer::timeout, this, [this] { Fire(); });
    clockListener_ = Clock::AddListener([this] { OnClockAdvanced(); });
    Restart();
}

TTimer::~TTimer() { Clock::RemoveListener(clockListener_); }

void TTimer::SetInterval(unsigned ms)
{
    interval_ = ms;
    Restart();
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Restart();
}

void TTimer::Restart()
{
    timer_.stop();
    dueAt_ = Clock::Now() + interval_;
    if (enabled_ && interval_ > 0 && !Clock::IsSimulated())
        timer_.start(int(interval_));
}

void TTimer::Fire()
{
    if (!enabled_ || !OnTimer)
        return;
    Guard([this] { OnTimer(this); });
}

void TTimer::OnClockAdvanced()
{
    if (!enabled_ || interval_ == 0 || !Clock::IsSimulated())
        return;
    const std::uint32_t now = Clock::Now();
    // The signed difference survives the 32-bit wrap: now 5 and dueAt_ 0xFFFFFFFB give 10, so the
    // tick is due.
    if (std::int32_t(now - dueAt_) < 0)
        return;
    dueAt_ = now + interval_;
    Fire();
}
