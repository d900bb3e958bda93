/*
 * Scales full-screen frames by letting the X server do it, over an xcb connection separate from
 * Qt's. Present draws the source at its own size into the shared memory of the next slot, then
 * either sends it at once or leaves it waiting for a timer, so that a refresh period gets one
 * frame at most. Send queues the copy into the slot's pixmap, the scaled composite into the window
 * and a query whose reply shows that the server has finished. Sending alone advances the slot
 * index, so a newer frame overwrites a waiting one. Init must succeed before any of this, as slots
 * and window pictures depend on the formats it looks up.
 */
#include "dx/X11Presenter.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

namespace {

// RENDER's 16.16 fixed point, with the remainder cut off: 640 / 1440 = 0.4444 becomes 29127.
xcb_render_fixed_t Fixed(double v) { return xcb_render_fixed_t(v * 65536.0); }

} // namespace

std::unique_ptr<X11Presenter> X11Presenter::For(QWidget* area)
{
    if (!area || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // The way back to Qt's own painting, for a server that shows our pictures wrongly.
    if (TurnedOff("MORVATH_X11_SCALING"))
        return nullptr;
    // A connection of our own, to the server Qt's is on: its replies and errors are ours alone.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    // The presenter owns the connection from here, so a failed Init closes it through the
    // destructor.
    std::unique_ptr<X11Presenter> p(new X11Presenter(area, c));
    if (!p->Init())
        return nullptr;
    return p;
}

X11Presenter::X11Presenter(QWidget* area, xcb_connection_t* connection) : area_(area), c_(connection)
{
    refresh_.setSingleShot(true);
    refresh_.setTimerType(Qt::PreciseTimer);
    refresh_.callOnTimeout([this] { SendWaiting(); });
}

X11Presenter::~X11Presenter()
{
    // Slots go first: freeing one may wait for a reply, which needs the connection still open.
    for (Slot& s : slots_)
        FreeSlot(s);
    if (windowPicture_)
        xcb_render_free_picture(c_, windowPicture_);
    if (gc_)
        xcb_free_gc(c_, gc_);
    xcb_flush(c_);
    xcb_disconnect(c_);
}

bool X11Presenter::Init()
{
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c_, &xcb_render_id);
    if (!shm || !shm->present || !render || !render->present)
        return false;
    // Picture transforms and filters came with RENDER 0.6, so an older server is refused. A failed
    // query gives a null reply, which counts as a refusal too.
    auto* version = xcb_render_query_version_reply(c_, xcb_render_query_version(c_, 0, 11), nullptr);
    const bool transforms = version && (version->major_version > 0 || version->minor_version >= 6);
    std::free(version);
    if (!transforms)
        return false;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    if (!screen_)
        return false;
    formats_.reset(xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr));
    if (!formats_)
        return false;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats_.get()); it.rem; xcb_render_pictforminfo_next(&it)) {
        const xcb_render_pictforminfo_t& f = *it.data;
        const xcb_render_directformat_t& d = f.direct;
        // Looks for 32-bit pixels laid out as 0x00RRGGBB without alpha, the format given to the
        // slots' depth-24 pixmaps.
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 24 && d.red_shift == 16 && d.red_mask == 0xff &&
            d.green_shift == 8 && d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff && d.alpha_mask == 0)
            rgb24_ = f.id;
    }
    if (!rgb24_)
        return false;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
    return true;
}

bool X11Presenter::Takes(QRect to, QSize frame, bool fullScreen) const
{
    // A frame already of the target's size needs no scaling and is declined. The ratio must be 1
    // because Present uses Qt's coordinates directly as window pixels.
    return fullScreen && !to.isEmpty() && to.size() != frame && area_->devicePixelRatioF() == 1.0;
}

bool X11Presenter::WindowPicture(xcb_window_t window)
{
    // The picture is kept for as long as the window id stays the same; Qt can give a widget a new
    // native window, which needs a new picture.
    if (window == window_ && windowPicture_)
        return true;
    if (windowPicture_)
        xcb_render_free_picture(c_, windowPicture_);
    windowPicture_ = 0;
    window_ = window;
    // The picture's format is the one of the window's visual.
    auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    if (!attributes)
        return false;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    xcb_render_pictformat_t format = 0;
    // The break below leaves only the innermost loop; the two outer ones stop on the format having
    // been found.
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats_.get()); s.rem && !format; xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem && !format; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                if (v.data->visual == visual) {
                    format = v.data->format;
                    break;
                }
    if (!format)
        return false;
    windowPicture_ = xcb_generate_id(c_);
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_render_create_picture_checked(c_, windowPicture_, window, format, 0, nullptr));
    if (error) {
        std::free(error);
        // The id was never bound to a picture, so it is cleared to keep it from being freed and to
        // make the next call try again.
        windowPicture_ = 0;
        return false;
    }
    return true;
}

bool X11Presenter::MakeSlot(Slot& slot, QSize size)
{
    // Leaves the slot at its defaults, so after a failure below its size matches no frame and the
    // next Present tries again.
    FreeSlot(slot);
    const std::size_t bytes = std::size_t(size.width()) * std::size_t(size.height()) * 4;
    slot.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (slot.shmid < 0)
        return false;
    void* memory = shmat(slot.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(slot.shmid, IPC_RMID, nullptr);
        slot.shmid = -1;
        return false;
    }
    slot.memory = static_cast<std::uint8_t*>(memory);
    slot.segment = xcb_generate_id(c_);
    // The checked request waits for the server's answer. Marking the segment for removal before
    // the server has attached could leave it nothing to attach to.
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, slot.segment, std::uint32_t(slot.shmid), 0));
    // Attached (or refused): the segment goes once both sides let go of it.
    shmctl(slot.shmid, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        // The server holds no attachment to undo; FreeSlot then only unmaps our side, which lets
        // the already marked segment go.
        slot.segment = 0;
        FreeSlot(slot);
        return false;
    }
    slot.pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 24, slot.pixmap, screen_->root, std::uint16_t(size.width()), std::uint16_t(size.height()));
    slot.picture = xcb_generate_id(c_);
    xcb_render_create_picture(c_, slot.picture, slot.pixmap, rgb24_, 0, nullptr);
    static const char nearest[] = "nearest";
    xcb_render_set_picture_filter(c_, slot.picture, std::uint16_t(std::strlen(nearest)), nearest, 0, nullptr);
    slot.size = size;
    // A new picture has no transform yet, so the empty size makes Present set one.
    slot.scaledTo = QSize();
    return true;
}

void X11Presenter::FreeSlot(Slot& slot)
{
    // The server may still be reading this memory for the last frame sent from it.
    Wait(slot);
    if (slot.picture)
        xcb_render_free_picture(c_, slot.picture);
    if (slot.pixmap)
        xcb_free_pixmap(c_, slot.pixmap);
    if (slot.segment)
        xcb_shm_detach(c_, slot.segment);
    if (slot.memory)
        shmdt(slot.memory);
    slot = Slot{};
}

// Errors of requests on a window Qt has since destroyed come as events: they are dropped.
void X11Presenter::Drain()
{
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
        std::free(e);
}

void X11Presenter::Wait(Slot& slot)
{
    // The server answers a connection's requests in order, so this reply means the put and
    // composite before it are done. A slot with nothing pending returns at once.
    if (slot.pending)
        std::free(xcb_get_input_focus_reply(c_, *slot.pending, nullptr));
    slot.pending.reset();
}

// Whole periods since the clock's epoch: with a period of 10 ms, 39 ms falls in refresh 3 and 40
// ms in refresh 4. The period must be set first, as Present does, or this divides by zero.
long long X11Presenter::RefreshOf(Clock::time_point t) const { return t.time_since_epoch() / period_; }

void X11Presenter::Detach()
{
    // Drops a waiting frame but keeps slots and window picture, so a later Present can reuse them.
    waiting_ = false;
    refresh_.stop();
}

bool X11Presenter::Present(const present::Source& source, QRect to, int threads)
{
    QWindow* window = WindowOf(area_);
    if (xcb_connection_has_error(c_) || !window || source.width <= 0 || source.height <= 0 ||
        source.width > kMaxSide || source.height > kMaxSide || to.isEmpty())
        return false;
    if (!window->isExposed()) {
        Detach();
        return true;  // nothing would show it
    }
    Drain();
    if (!WindowPicture(xcb_window_t(window->winId())))
        return false;
    period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / ScreenRefreshHz(window->screen())));

    const QSize size(source.width, source.height);
    // If a frame is still waiting, this is its slot, and the new frame replaces it.
    Slot& slot = slots_[next_];
    // Sent a refresh or more ago: only a server slower than the screen makes us wait here.
    Wait(slot);
    if (slot.size != size && !MakeSlot(slot, size))
        return false;
    if (slot.scaledTo != to.size()) {
        // Destination to source: each window pixel takes the frame's pixel under its centre.
        const xcb_render_transform_t scale{Fixed(double(size.width()) / to.width()), 0, 0,
                                           0, Fixed(double(size.height()) / to.height()), 0,
                                           0, 0, Fixed(1)};
        // From 640 to 1440 wide, window pixel 3 has its centre at 3.5, which maps to 1.56 and so
        // takes frame pixel 1.
        xcb_render_set_picture_transform(c_, slot.picture, scale);
        slot.scaledTo = to.size();
    }
    const QRect whole(QPoint(0, 0), size);
    // Drawn one to one, at four bytes a pixel without row padding, which is how the put in Send
    // reads it.
    present::DrawInBands(source, {slot.memory, size.width(), size.height(), std::ptrdiff_t(size.width()) * 4, true},
                         whole, whole, threads);
    slot.to = to.size();
    slot.at = area_->mapTo(area_->window(), QPoint(0, 0)) + to.topLeft();
    const auto now = Clock::now();
    // After a send in refresh 100, a frame finished still in 100 waits for 101, while one finished
    // in 101 goes out now. The initial -1 lets the first frame through.
    if (RefreshOf(now) > lastRefresh_) {
        Send(slot);
        return true;
    }
    waiting_ = true;
    // A running timer is left alone, so a replacement keeps the due time of the frame it replaces.
    // Rounding up, say 3.2 ms to 4, keeps the timer from being set to end before the refresh
    // begins.
    if (!refresh_.isActive()) {
        const auto due = Clock::time_point((lastRefresh_ + 1) * period_);
        refresh_.start(int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
    }
    return true;
}

void X11Presenter::SendWaiting()
{
    if (!waiting_)
        return;
    QWindow* window = WindowOf(area_);
    // The window may have been hidden, destroyed or recreated since Present ran, and the picture
    // belongs to the old id; the frame is then dropped.
    if (xcb_connection_has_error(c_) || !window || !window->isExposed() || xcb_window_t(window->winId()) != window_) {
        waiting_ = false;
        return;
    }
    Drain();
    Send(slots_[next_]);
}

void X11Presenter::Send(Slot& slot)
{
    const QSize size = slot.size;
    xcb_shm_put_image(c_, slot.pixmap, gc_, std::uint16_t(size.width()), std::uint16_t(size.height()), 0, 0,
                      std::uint16_t(size.width()), std::uint16_t(size.height()), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                      slot.segment, 0);
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, slot.picture, XCB_NONE, windowPicture_, 0, 0, 0, 0,
                         std::int16_t(slot.at.x()), std::int16_t(slot.at.y()), std::uint16_t(slot.to.width()),
                         std::uint16_t(slot.to.height()));
    // Must follow the put and the composite, since its reply is what tells Wait that the memory
    // may be written again.
    slot.pending = xcb_get_input_focus(c_);
    xcb_flush(c_);
    // The clock is read again, as the time taken in Present may have been before a refresh
    // boundary that has since passed.
    lastRefresh_ = RefreshOf(Clock::now());
    waiting_ = false;
    refresh_.stop();
    next_ = (next_ + 1) % slots_.size();
    ++shown_;
}
