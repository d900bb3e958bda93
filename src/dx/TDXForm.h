// The form base of the display component: a top-level window whose close request (the desktop's,
// or Alt+F4 where the desktop leaves that key to the program) runs the program's close handler
// through the guard.
#pragma once

#include <QWidget>

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TDXForm : public QWidget {
    Q_OBJECT
public:
    explicit TDXForm(QWidget* parent = nullptr);

protected:
    // The OnClose handler; Action decides whether the window closes.
    virtual void FormClose(QObject* Sender, TCloseAction& Action);
    void closeEvent(QCloseEvent* event) override;
};
