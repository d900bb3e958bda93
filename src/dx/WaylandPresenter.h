// The display area's frames on Wayland, in buffers of our own on a surface of our own above the
// window's. Qt's widget store on Wayland copies the whole last buffer into the next before every
// paint (compositors hold the last one until the next arrives) and fills the painted part with
// transparency first: at 1920 x 1080 that is 16 MB of traffic per frame on top of our own write,
// and it pushes the next frame's scene out of the caches. Here a frame is written once, into an
// opaque buffer the compositor has let go of, and shown by itself. Our surface covers the frame
// alone (Qt paints the bars or margins around it when the area is shown), and full screen's
// scaling is the compositor's (as a mode change would be the display's): a full-screen frame
// costs the write of the back buffer's own size, as a windowed one does.
#pragma once

#include "dx/OwnPresenter.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>
#include <vector>

class QWidget;
class QWindow;
struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct wp_viewport;
struct wp_viewporter;

class WaylandPresenter : public QObject, public OwnPresenter {
public:
    // Null unless the program runs on Wayland and the compositor offers what this needs.
    static std::unique_ptr<WaylandPresenter> For(QWidget* area);
    ~WaylandPresenter() override;

    // Every frame, at one buffer pixel per area pixel; other scales go through Qt's scaled painting.
    bool Takes(QRect, QSize, bool) const override;
    bool Present(const present::Source& source, QRect to, int threads) override;
    // Takes our surface off the window.
    void Detach() override;
    long long Shown() const override { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Buffer;
    explicit WaylandPresenter(QWidget* area);
    bool Connect();
    bool Attach(QWindow* window, wl_surface* parent);
    Buffer* FreeBuffer(QSize size);
    void DropBuffers();
    void Disconnect();
    static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void OnRelease(void* data, wl_buffer* buffer);

    QWidget* area_;
    QPointer<QWindow> window_;  // the top-level window our surface lies above
    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_display* wrapper_ = nullptr;  // the display on our queue
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;  // absent: full screen is scaled by us
    wl_surface* parent_ = nullptr;
    wl_surface* surface_ = nullptr;
    wl_subsurface* subsurface_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    QPoint position_;
    QRect covered_;        // the part of the area our surface covers
    QSize destination_;    // the compositor's scaling, empty when none
    std::vector<std::unique_ptr<Buffer>> buffers_;
    long long shown_ = 0;
};
