#include "dx/TDXForm.h"

#include "app/TApplication.h"

#include <QCloseEvent>

TDXForm::TDXForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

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
