#include "app/DisplayCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool EnvSet(const char* name) { return std::getenv(name) != nullptr; }

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Qt's reading of a platform list: ';' between platforms, ':' before a platform's options,
// names in any case.
std::vector<std::string> ParsePlatformList(const std::string& list)
{
    std::vector<std::string> names;
    std::stringstream in(list);
    for (std::string entry; std::getline(in, entry, ';');) {
        std::stringstream fields(entry);
        std::string name;
        while (name.empty() && std::getline(fields, name, ':')) {
        }
        if (!name.empty())
            names.push_back(Lower(name));
    }
    return names;
}

// The platforms this Qt build has a plugin for, by the keys the plugins declare (read from their
// metadata; nothing is loaded). The places are Qt's: its library paths and QT_QPA_PLATFORM_PLUGIN_PATH.
QStringList InstalledPlatforms()
{
    QStringList folders;
    const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.isEmpty())
        folders << own;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    QStringList keys;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            if (!meta.value(QStringLiteral("IID")).toString().startsWith(
                    QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
                continue;
            for (const auto& key : meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
                keys << key.toString().toLower();
        }
    }
    return keys;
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
    // A connection handed over as a descriptor can be taken once only: it is Qt's to take.
    if (EnvSet("WAYLAND_SOCKET"))
        return true;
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
    std::string name = "the Wayland display \"" + (display.empty() ? std::string("wayland-0") : display) + "\"";
    if (display.rfind('/', 0) != 0 && Env("XDG_RUNTIME_DIR").empty())
        name += " (XDG_RUNTIME_DIR is not set)";
    return name;
}

bool IsWayland(const std::string& platform) { return platform.rfind("wayland", 0) == 0; }

} // namespace

std::vector<std::string> QtPlatformCandidates(int argc, char** argv)
{
    // The argument wins over the environment, as in Qt.
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0))
            return ParsePlatformList(argv[i + 1] ? argv[i + 1] : "");
    const std::string chosen = Env("QT_QPA_PLATFORM");
    if (!chosen.empty())
        return ParsePlatformList(chosen);
    // Qt 6's own order, with this build's default platform (xcb) last unless already listed.
    std::vector<std::string> names;
    if (EnvSet("WAYLAND_DISPLAY") || Env("XDG_SESSION_TYPE") == "wayland")
        names.push_back("wayland");
    names.push_back("xcb");
    return names;
}

std::optional<std::string> DisplayOpenError(int argc, char** argv)
{
    const QStringList installed = InstalledPlatforms();
    std::vector<std::string> failed;
    for (const std::string& platform : QtPlatformCandidates(argc, argv)) {
        const bool present = installed.contains(QString::fromStdString(platform));
        if (platform == "xcb") {
            if (present && X11Opens())
                return std::nullopt;
            failed.push_back(X11Name() + (present ? "" : " (Qt's \"xcb\" platform plugin is not installed)"));
        } else if (IsWayland(platform)) {
            if (present && WaylandOpens())
                return std::nullopt;
            failed.push_back(WaylandName() + (present ? "" : " (Qt's \"" + platform + "\" platform plugin is not installed)"));
        } else if (present) {
            return std::nullopt;  // a platform without a display server of its own
        } else {
            failed.push_back("the \"" + platform + "\" platform (Qt has no plugin of that name)");
        }
    }
    if (failed.empty())
        return std::nullopt;
    std::string names = failed[0];
    for (std::size_t i = 1; i < failed.size(); ++i)
        names += " or " + failed[i];
    return "cannot open " + names + "; morvath-frames runs the demo without a display.";
}
