#include "dx/WaylandPresenter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <viewporter-client-protocol.h>
#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Buffers to take turns with: the compositor holds the one it shows and may not yet have let go
// of the one before; a third is then free for the next frame.
constexpr std::size_t kBuffers = 3;

} // namespace

struct WaylandPresenter::Buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* pixels = nullptr;
    std::size_t bytes = 0;
    QSize size;
    std::ptrdiff_t pitch = 0;
    bool busy = false;  // the compositor has it

    ~Buffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pixels)
            munmap(pixels, bytes);
    }
};

std::unique_ptr<WaylandPresenter> WaylandPresenter::For(QWidget* area)
{
    if (!area || QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    // The way back to Qt's own painting, for a compositor that shows our surface wrongly.
    if (TurnedOff("MORVATH_WAYLAND_SURFACE"))
        return nullptr;
    std::unique_ptr<WaylandPresenter> p(new WaylandPresenter(area));
    if (!p->Connect())
        return nullptr;
    return p;
}

WaylandPresenter::WaylandPresenter(QWidget* area) : area_(area)
{
    // The connection goes with the application: our objects must go before it does.
    connect(qApp, &QObject::destroyed, this, [this] { Disconnect(); });
}

WaylandPresenter::~WaylandPresenter() { Disconnect(); }

bool WaylandPresenter::Connect()
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native)
        return false;
    display_ = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (!display_)
        return false;
    // Our own queue: Qt's thread reads the connection, and our events wait there until we
    // dispatch them on this thread, never in the middle of Qt's.
    queue_ = wl_display_create_queue(display_);
    wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    if (!queue_ || !wrapper_)
        return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
    registry_ = wl_display_get_registry(wrapper_);
    static const wl_registry_listener listener{&WaylandPresenter::OnGlobal, &WaylandPresenter::OnGlobalRemove};
    wl_registry_add_listener(registry_, &listener, this);
    if (wl_display_roundtrip_queue(display_, queue_) < 0)
        return false;
    return compositor_ && subcompositor_ && shm_;
}

void WaylandPresenter::OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                std::uint32_t version)
{
    auto* self = static_cast<WaylandPresenter*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor_)
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min<std::uint32_t>(version, 4)));
    else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 && !self->subcompositor_)
        self->subcompositor_ = static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_)
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 && !self->viewporter_)
        self->viewporter_ = static_cast<wp_viewporter*>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
}

void WaylandPresenter::OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

void WaylandPresenter::OnRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }

bool WaylandPresenter::Attach(QWindow* window, wl_surface* parent)
{
    surface_ = wl_compositor_create_surface(compositor_);
    subsurface_ = surface_ ? wl_subcompositor_get_subsurface(subcompositor_, surface_, parent) : nullptr;
    if (!subsurface_) {
        Detach();
        return false;
    }
    // Our frames show as they are committed, not with the window's next commit.
    wl_subsurface_set_desync(subsurface_);
    if (viewporter_)
        viewport_ = wp_viewporter_get_viewport(viewporter_, surface_);
    destination_ = QSize();
    covered_ = QRect();
    // Pointer input goes through to the window beneath, where Qt expects it.
    wl_region* none = wl_compositor_create_region(compositor_);
    wl_surface_set_input_region(surface_, none);
    wl_region_destroy(none);
    parent_ = parent;
    window_ = window;
    window->installEventFilter(this);
    position_ = QPoint(-1, -1) - QPoint(kMaxSide, kMaxSide);  // placed with the first frame
    return true;
}

void WaylandPresenter::Detach()
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = nullptr;
    parent_ = nullptr;
    if (!display_)
        return;
    DropBuffers();
    if (viewport_)
        wp_viewport_destroy(viewport_);
    viewport_ = nullptr;
    if (subsurface_)
        wl_subsurface_destroy(subsurface_);
    if (surface_)
        wl_surface_destroy(surface_);
    subsurface_ = nullptr;
    surface_ = nullptr;
    wl_display_flush(display_);
}

void WaylandPresenter::DropBuffers() { buffers_.clear(); }

void WaylandPresenter::Disconnect()
{
    if (!display_)
        return;
    Detach();
    if (viewporter_)
        wp_viewporter_destroy(viewporter_);
    viewporter_ = nullptr;
    if (shm_)
        wl_shm_destroy(shm_);
    if (subcompositor_)
        wl_subcompositor_destroy(subcompositor_);
    if (compositor_)
        wl_compositor_destroy(compositor_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (wrapper_)
        wl_proxy_wrapper_destroy(wrapper_);
    wl_display_flush(display_);
    if (queue_)
        wl_event_queue_destroy(queue_);
    shm_ = nullptr;
    subcompositor_ = nullptr;
    compositor_ = nullptr;
    registry_ = nullptr;
    wrapper_ = nullptr;
    queue_ = nullptr;
    display_ = nullptr;
}

bool WaylandPresenter::eventFilter(QObject* watched, QEvent* event)
{
    // Qt takes the window's surface down when the window is hidden: ours goes with it and is
    // made again above the next one.
    if (watched == window_ &&
        (event->type() == QEvent::Hide ||
         (event->type() == QEvent::PlatformSurface &&
          static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)))
        Detach();
    return QObject::eventFilter(watched, event);
}

WaylandPresenter::Buffer* WaylandPresenter::FreeBuffer(QSize size)
{
    if (!buffers_.empty() && buffers_.front()->size != size)
        DropBuffers();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Releases the compositor has sent since.
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0)
            return nullptr;
        for (auto& b : buffers_)
            if (!b->busy)
                return b.get();
        if (buffers_.size() < kBuffers)
            break;
        // All held: wait once for the compositor's answer, which follows any release it owes us.
        if (wl_display_roundtrip_queue(display_, queue_) < 0)
            return nullptr;
    }
    if (buffers_.size() >= kBuffers)
        return nullptr;

    auto b = std::make_unique<Buffer>();
    b->size = size;
    b->pitch = std::ptrdiff_t(size.width()) * 4;
    b->bytes = std::size_t(b->pitch) * std::size_t(size.height());
    const int fd = memfd_create("morvath-frame", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, off_t(b->bytes)) == 0)
        memory = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    b->pixels = static_cast<std::uint8_t*>(memory);
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, std::int32_t(b->bytes));
    close(fd);
    // XRGB: opaque, so the compositor blends nothing beneath and nothing is filled first.
    b->buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), std::int32_t(b->pitch), WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    if (!b->buffer)
        return nullptr;
    static const wl_buffer_listener listener{&WaylandPresenter::OnRelease};
    wl_buffer_add_listener(b->buffer, &listener, b.get());
    buffers_.push_back(std::move(b));
    return buffers_.back().get();
}

bool WaylandPresenter::Takes(QRect, QSize, bool) const { return area_->devicePixelRatioF() == 1.0; }

bool WaylandPresenter::Present(const present::Source& source, QRect to, int threads)
{
    // One buffer pixel per area pixel only (Takes says so too: the scale may change before this).
    QWindow* window = WindowOf(area_);
    if (!display_ || !window || source.width <= 0 || source.height <= 0 || area_->devicePixelRatioF() != 1.0)
        return false;
    if (!window->isExposed())
        return true;  // nothing would show it
    auto* parent = static_cast<wl_surface*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", window));
    if (!parent)
        return false;
    const QRect visible = to & QRect(QPoint(0, 0), area_->size());
    if (visible.isEmpty() || visible.width() > kMaxSide || visible.height() > kMaxSide)
        return false;
    if (window != window_ || parent != parent_ || !subsurface_) {
        Detach();
        if (!Attach(window, parent))
            return false;
    }

    // The compositor scales a frame shown whole; a frame cut by the area's edges (or with no
    // viewporter) is scaled and cut by us into a buffer the size of its visible part.
    const QSize frameSize(source.width, source.height);
    const bool byCompositor = viewport_ && visible == to && to.size() != frameSize;
    const QSize size = byCompositor ? frameSize : visible.size();
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        return false;
    const QSize destination = byCompositor ? to.size() : QSize();
    if (viewport_ && destination != destination_) {
        if (byCompositor)
            wp_viewport_set_destination(viewport_, to.width(), to.height());
        else
            wp_viewport_set_destination(viewport_, -1, -1);
        destination_ = destination;
    }

    // Where the frame lies in the window's surface: Qt's own decorations, when it draws them,
    // lie around the window's content there.
    const QMargins margins = window->frameMargins();
    const QPoint position =
        QPoint(margins.left(), margins.top()) + area_->mapTo(area_->window(), QPoint(0, 0)) + visible.topLeft();
    if (position != position_ || visible != covered_) {
        wl_subsurface_set_position(subsurface_, position.x(), position.y());
        wl_region* opaque = wl_compositor_create_region(compositor_);
        wl_region_add(opaque, 0, 0, visible.width(), visible.height());
        wl_surface_set_opaque_region(surface_, opaque);
        wl_region_destroy(opaque);
        position_ = position;
        covered_ = visible;
        // A place (and our surface itself, the first time) takes effect with the window's next
        // commit, which a paint of the area brings; it paints what lies around the frame too.
        area_->update();
    }

    Buffer* b = FreeBuffer(size);
    if (!b)
        return true;  // the compositor holds them all: this frame is not shown
    const QRect whole(QPoint(0, 0), size);
    const present::Dest dest{b->pixels, size.width(), size.height(), b->pitch, true, true};
    present::DrawInBands(source, dest, byCompositor ? whole : to.translated(-visible.topLeft()), whole, threads);
    wl_surface_attach(surface_, b->buffer, 0, 0);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4)
        wl_surface_damage_buffer(surface_, 0, 0, size.width(), size.height());
    else
        wl_surface_damage(surface_, 0, 0, visible.width(), visible.height());
    wl_surface_commit(surface_);
    b->busy = true;
    wl_display_flush(display_);
    ++shown_;
    return true;
}
