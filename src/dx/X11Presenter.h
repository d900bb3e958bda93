// Full screen on X11: the frame at its own size goes into a shared-memory image of the server,
// which scales it into the window (RENDER, nearest sampling, as our own loop samples). Drawn
// through Qt, a full-screen flip writes the frame scaled to the screen into Qt's image and the
// server copies that again: 6 MB per flip of a 640 x 480 mode on a 1920 x 1080 screen, which
// also throws the next frame's scene out of our caches. Windowed frames stay Qt's, unscaled.
//
// The server scales at most one frame per refresh of the screen, as a compositor repaints its
// output: a frame flipped sooner waits, and a newer one takes its place (a mailbox). Every frame
// the server scales is a 1440 x 1080 write on a 1920 x 1080 screen; on the simulated clock, which
// flips hundreds of times a second, that work beside the next ticks cost them 15-20 %.
#pragma once

#include "dx/OwnPresenter.h"

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QTimer>

#include <array>
#include <cstdlib>
#include <chrono>
#include <optional>

class X11Presenter : public OwnPresenter {
public:
    // Null unless the program runs on X11 with a local server offering MIT-SHM and RENDER.
    static std::unique_ptr<X11Presenter> For(QWidget* area);
    ~X11Presenter() override;

    bool Takes(QRect to, QSize frame, bool fullScreen) const override;
    bool Present(const present::Source& source, QRect to, int threads) override;
    void Detach() override;
    long long Shown() const override { return shown_; }

private:
    // A frame's image: shared memory, the server's pixmap it is put into, and the picture that
    // scales the pixmap into the window. Two, taken in turn: one is written (and may wait for the
    // next refresh) while the server may still read the other.
    struct Slot {
        int shmid = -1;
        std::uint8_t* memory = nullptr;
        xcb_shm_seg_t segment = 0;
        xcb_pixmap_t pixmap = 0;
        xcb_render_picture_t picture = 0;
        QSize size, scaledTo;
        QSize to;  // the place in the window it goes to
        QPoint at;
        std::optional<xcb_get_input_focus_cookie_t> pending;  // answered once the server is done with it
    };
    using Clock = std::chrono::steady_clock;

    X11Presenter(QWidget* area, xcb_connection_t* connection);
    bool Init();
    bool WindowPicture(xcb_window_t window);
    bool MakeSlot(Slot& slot, QSize size);
    void FreeSlot(Slot& slot);
    void Drain();
    void Wait(Slot& slot);
    void Send(Slot& slot);
    void SendWaiting();
    // The refresh a time falls in, counted on the screen's refresh period.
    long long RefreshOf(Clock::time_point t) const;

    QWidget* area_;
    xcb_connection_t* c_;
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    xcb_screen_t* screen_ = nullptr;
    std::unique_ptr<xcb_render_query_pict_formats_reply_t, Free> formats_;  // the server's, asked once
    xcb_render_pictformat_t rgb24_ = 0;  // the pictures of our depth-24 pixmaps
    xcb_gcontext_t gc_ = 0;
    xcb_window_t window_ = 0;
    xcb_render_picture_t windowPicture_ = 0;
    std::array<Slot, 2> slots_;
    std::size_t next_ = 0;         // the slot written next
    bool waiting_ = false;         // slots_[next_] holds a frame for the next refresh
    long long lastRefresh_ = -1;   // the refresh the last frame was sent in
    Clock::duration period_{};
    QTimer refresh_;
    long long shown_ = 0;
};
