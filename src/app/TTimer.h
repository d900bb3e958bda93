// TTimer: a component that raises OnTimer every Interval milliseconds while Enabled.
// On the real clock it runs on a QTimer; on the simulated clock it fires when the clock is
// advanced past its due time (once per advance: a late tick is not repeated to catch up).
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);
    ~TTimer() override;

    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // Sender is the timer itself.
    std::function<void(QObject* Sender)> OnTimer;

private:
    void Restart();
    void Fire();
    void OnClockAdvanced();

    QTimer timer_;
    unsigned interval_ = 1000;
    bool enabled_ = true;
    std::uint32_t dueAt_ = 0;
    int clockListener_ = 0;
};
