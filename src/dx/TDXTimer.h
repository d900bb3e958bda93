// The frame timer: ticks from the application's idle processing as often as Interval allows,
// and measures the frame rate.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

class TDXTimer : public QObject {
    Q_OBJECT
public:
    explicit TDXTimer(QObject* owner = nullptr);
    ~TDXTimer() override;

    bool ActiveOnly = true;  // paused while the application is inactive
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned ms) { interval_ = ms; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int MaxLag = 10;
    // Off: idle passes leave the timer alone and only Tick advances it (the headless runner).
    bool IdleDriven = true;

    // Frames per second over the last closed window of at least 1000 ms; 0 until one closes.
    int FrameRate() const { return frameRate_; }

    std::function<void(QObject* Sender, int LagCount)> OnTimer;

    // One pass of the idle processing (the application calls it; the headless runner may too).
    // True while the timer wants the passes to go on without waiting for messages: enabled,
    // idle-driven and, with ActiveOnly, the application active.
    bool DoIdle();
    // Counts one tick and raises OnTimer, as an idle pass does once Interval has passed.
    void Tick();

    // Rounds numerator / denominator to the nearest integer, halves to even.
    static int RoundHalfEven(std::int64_t numerator, std::int64_t denominator);

private:
    void Start();

    unsigned interval_ = 1000;
    bool enabled_ = false;
    bool running_ = false;  // started and not paused
    int idleHandler_ = 0;
    std::uint32_t oldTime_ = 0;
    std::uint32_t windowStart_ = 0;
    std::int64_t frames_ = 0;
    int frameRate_ = 0;
};
