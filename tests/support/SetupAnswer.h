// Answers the setup dialog through its real controls as soon as it is shown modally.
#pragma once

#include "morvath/Config.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

// While it lives, runs `answer` on the setup dialog once it is the active modal widget; `answer`
// should close it. Going out of scope unanswered cancels it, so it cannot answer a later test.
class SetupAnswer {
public:
    explicit SetupAnswer(std::function<void(TConfigForm&)> answer) : timer_(std::make_unique<QTimer>())
    {
        timer_->setInterval(1);
        QObject::connect(timer_.get(), &QTimer::timeout, [this, answer] {
            auto* dialog = qobject_cast<TConfigForm*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer_->stop();
            answered_ = true;
            answer(*dialog);
        });
        timer_->start();
    }
    bool Answered() const { return answered_; }

private:
    std::unique_ptr<QTimer> timer_;
    bool answered_ = false;
};

inline void ConfirmUntouched(TConfigForm& dialog) { dialog.SpeedButton2->click(); }
inline void CloseWithoutConfirming(TConfigForm& dialog) { dialog.SpeedButton1->click(); }
