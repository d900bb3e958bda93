// Frames shown by us instead of painted through Qt's widget store, where the window system lets
// us show them for less: on Wayland always (Qt's store copies its whole last buffer before each
// paint), on X11 in full screen (the server scales the frame, so we write only its own size).
#pragma once

#include "dx/TDXDrawPresent.h"

#include <QRect>
#include <QSize>

#include <memory>

class QScreen;
class QWidget;
class QWindow;

// How often the screen shows a new picture; 60 where it does not say.
double ScreenRefreshHz(const QScreen* screen);

class OwnPresenter {
public:
    virtual ~OwnPresenter() = default;
    // One for the area's window system, or null (Qt paints every frame then).
    static std::unique_ptr<OwnPresenter> For(QWidget* area);

    // Whether a flip of a frame of `frame` pixels into `to` (area coordinates) is shown here.
    virtual bool Takes(QRect to, QSize frame, bool fullScreen) const = 0;
    // Shows the frame scaled into `to`. False when it cannot (the window is not up, a scale other
    // than 1): the caller then has Qt paint it, after Detach.
    virtual bool Present(const present::Source& source, QRect to, int threads) = 0;
    // Nothing of ours is to cover the area any more (it is hidden, or Qt paints it again).
    virtual void Detach() = 0;
    // Frames shown, for the tests' and the runner's report.
    virtual long long Shown() const = 0;

protected:
    // Whether the environment variable is "0": the way back to Qt's own painting.
    static bool TurnedOff(const char* variable);
    // Larger buffers than this are left to Qt's painting.
    static constexpr int kMaxSide = 16384;
    // The area's top-level window, or null while the area is not shown or has no window yet.
    static QWindow* WindowOf(const QWidget* area);
};
