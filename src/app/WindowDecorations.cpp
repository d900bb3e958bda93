/*
 * Writes a five-word Motif hints property on the window through Qt's own xcb connection, returning
 * silently when the platform, window, connection or atom is not there.
 */
#include "app/WindowDecorations.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The Motif hints' layout and the bits used here (flags, functions, decorations, input mode, status).
constexpr std::uint32_t kHintsFunctions = 1u << 0, kHintsDecorations = 1u << 1;
constexpr std::uint32_t kFunctionMove = 1u << 2;
constexpr std::uint32_t kDecorBorder = 1u << 1, kDecorTitle = 1u << 3;

// Waits for the server's reply, which xcb allocates with malloc, hence std::free. The 0 passed to
// the request has a name not yet known created; a failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

void RequestCaptionOnlyFrame(QWidget* window)
{
    // The offscreen platform may offer an X11 interface too, without a connection of windows.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || !window || !window->isWindow())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_atom_t hints = Atom(connection, "_MOTIF_WM_HINTS");
    if (hints == XCB_ATOM_NONE)
        return;
    // The first word is 1 | 2 = 3, so both fields count; functions is then 4 and decorations 2 | 8
    // = 10.
    const std::uint32_t value[5] = {kHintsFunctions | kHintsDecorations, kFunctionMove, kDecorBorder | kDecorTitle, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), hints, hints, 32, 5, value);
    // xcb only queues the request; without the flush it could sit unsent in the buffer.
    xcb_flush(connection);
}
