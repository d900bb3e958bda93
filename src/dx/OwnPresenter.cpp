#include "dx/OwnPresenter.h"

#include "dx/WaylandPresenter.h"
#include "dx/X11Presenter.h"

#include <QWidget>

std::unique_ptr<OwnPresenter> OwnPresenter::For(QWidget* area)
{
    if (auto wayland = WaylandPresenter::For(area))
        return wayland;
    return X11Presenter::For(area);
}

QWindow* OwnPresenter::WindowOf(const QWidget* area)
{
    return area->isVisible() ? area->window()->windowHandle() : nullptr;
}
