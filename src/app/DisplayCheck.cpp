#include "app/DisplayCheck.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The platforms Qt tries, in its order: QT_QPA_PLATFORM when set (a ';' list), otherwise Wayland
// first in a Wayland session outside GNOME, then X11.
std::vector<std::string> Platforms()
{
    const std::string chosen = Env("QT_QPA_PLATFORM");
    if (!chosen.empty()) {
        std::vector<std::string> names;
        for (const std::string& entry : Split(chosen, ';'))
            names.push_back(entry.substr(0, entry.find(':')));  // options follow a colon
        return names;
    }
    std::vector<std::string> names;
    const std::string desktop = Env("XDG_CURRENT_DESKTOP") + Env("XDG_SESSION_DESKTOP");
    if (Env("XDG_SESSION_TYPE") == "wayland" && desktop.find("GNOME") == std::string::npos &&
        desktop.find("gnome") == std::string::npos)
        names.push_back("wayland");
    names.push_back("xcb");
    return names;
}

// The client libraries are the platform plugins' own; opening them here needs no build-time link.
template <class F>
F Symbol(void* library, const char* name)
{
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

bool X11Opens()
{
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = Symbol<Connect>(xcb, "xcb_connect");
    auto hasError = Symbol<HasError>(xcb, "xcb_connection_has_error");
    auto disconnect = Symbol<Disconnect>(xcb, "xcb_disconnect");
    bool opened = false;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        opened = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);  // an error connection is freed this way too
    }
    if (xcb)
        dlclose(xcb);
    return opened;
}

bool WaylandOpens()
{
    void* wayland = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = Symbol<Connect>(wayland, "wl_display_connect");
    auto disconnect = Symbol<Disconnect>(wayland, "wl_display_disconnect");
    // The library reports a failed connection on stderr itself; the caller's one line says it.
    using LogHandler = void (*)(const char*, va_list);
    if (auto setLog = Symbol<void (*)(LogHandler)>(wayland, "wl_log_set_handler_client"))
        setLog([](const char*, va_list) {});
    bool opened = false;
    if (connect && disconnect) {
        if (void* display = connect(nullptr)) {
            opened = true;
            disconnect(display);
        }
    }
    if (wayland)
        dlclose(wayland);
    return opened;
}

std::string X11Name()
{
    const std::string display = Env("DISPLAY");
    return display.empty() ? "the X11 display (DISPLAY is not set)" : "the X11 display \"" + display + "\"";
}

std::string WaylandName()
{
    const std::string display = Env("WAYLAND_DISPLAY");
    return "the Wayland display \"" + (display.empty() ? std::string("wayland-0") : display) + "\"";
}

} // namespace

std::optional<std::string> DisplayOpenError()
{
    std::vector<std::string> failed;
    for (const std::string& platform : Platforms()) {
        if (platform == "xcb") {
            if (X11Opens())
                return std::nullopt;
            failed.push_back(X11Name());
        } else if (platform.rfind("wayland", 0) == 0) {
            if (WaylandOpens())
                return std::nullopt;
            failed.push_back(WaylandName());
        } else {
            return std::nullopt;  // a platform without a display server of its own
        }
    }
    if (failed.empty())
        return std::nullopt;
    std::string names = failed[0];
    for (std::size_t i = 1; i < failed.size(); ++i)
        names += " or " + failed[i];
    return "cannot open " + names + "; morvath-frames runs the demo without a display.";
}
