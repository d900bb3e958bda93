/*
 * Tries Wayland first and X11 second; a null from the latter goes to the caller as it is.
 */
#include "dx/OwnPresenter.h"

#include "dx/WaylandPresenter.h"
#include "dx/X11Presenter.h"

#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <cstring>

double ScreenRefreshHz(const QScreen* screen)
{
    // A null screen or a rate of 1 or less counts as unknown.
    return screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
}

std::unique_ptr<OwnPresenter> OwnPresenter::For(QWidget* area)
{
    if (auto wayland = WaylandPresenter::For(area))
        return wayland;
    return X11Presenter::For(area);
}

bool OwnPresenter::TurnedOff(const char* variable)
{
    const char* v = std::getenv(variable);
    // An unset variable, an empty one or "00" gives false.
    return v && std::strcmp(v, "0") == 0;
}

QWindow* OwnPresenter::WindowOf(const QWidget* area)
{
    return area->isVisible() ? area->window()->windowHandle() : nullptr;
}
