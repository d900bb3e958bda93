// Answers the setup dialog through its real controls as soon as it is shown modally.
#pragma once

#include "morvath/Config.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QToolButton>

#include <functional>

// Runs `answer` on the dialog once it is the active modal widget; `answer` should close it.
inline void WhenSetupDialogShows(std::function<void(TConfigForm&)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<TConfigForm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
}

inline void ConfirmUntouched(TConfigForm& dialog) { dialog.SpeedButton2->click(); }
inline void CloseWithoutConfirming(TConfigForm& dialog) { dialog.SpeedButton1->click(); }
