#include "dx/TDXForm.h"

#include "app/TApplication.h"

#include <QCloseEvent>
#include <QShortcut>

TDXForm::TDXForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    // The keyboard's close command, for desktops that leave it to the program (weston): a
    // full-screen window has no close box there. Where the desktop binds it (GNOME, KDE, X11
    // window managers) the key never arrives, and the desktop's own close request comes instead.
    auto* closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
}

void TDXForm::FormClose(QObject*, TCloseAction&) {}

void TDXForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = TCloseAction::caHide;
    Guard([&] { FormClose(this, action); });
    if (action == TCloseAction::caNone)
        event->ignore();
    else
        event->accept();
}
