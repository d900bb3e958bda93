// The start-up display check against Qt itself: with no display server up, Qt reports each
// platform it tries, in its order, and the program's one line must name the same ones in the
// same order.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr char kProbe[] = "MORVATH_QT_PLATFORM_PROBE";

struct Case {
    const char* name;
    QStringList env;   // NAME=value; DISPLAY and WAYLAND_DISPLAY name dead servers
    QStringList args;  // the program's arguments (Qt reads -platform)
};

// The kinds of display in order: "Wayland" for every wayland platform, "X11" for xcb, else the name.
QStringList Kinds(const QStringList& platforms)
{
    QStringList kinds;
    for (const QString& p : platforms)
        kinds << (p.startsWith(QStringLiteral("wayland")) ? QStringLiteral("Wayland")
                  : p == QStringLiteral("xcb")            ? QStringLiteral("X11")
                                                          : p);
    return kinds;
}

// The probe: this test program again, as a bare Qt program without the check, before the
// test environment makes its own application (hence at static initialisation). Qt tries its
// platforms and, failing all, ends with an abort.
bool RunProbeIfAsked()
{
    const char* probeArgs = std::getenv(kProbe);
    if (!probeArgs)
        return false;
    // Its arguments come in the variable, space-separated after a first word.
    QList<QByteArray> words = QByteArray(probeArgs).split(' ');
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = int(argv.size()) - 1;
    QGuiApplication app(argc, argv.data());
    std::fprintf(stderr, "started on \"%s\"\n", qPrintable(QGuiApplication::platformName()));
    std::fflush(stderr);
    std::_Exit(0);
}
[[maybe_unused]] const bool probed = RunProbeIfAsked();

} // namespace

TEST(WaylandPlatformOrderTest, TheOneLineNamesWhatQtTriedInQtsOrder)
{
    // Far above the numbers servers pick, counting up from 0.
    const QString x11 = QStringLiteral(":9876");
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X9876")));
    QTemporaryDir runtime;  // no Wayland socket in it
    const QString wayland = QStringLiteral("wayland-morvath-none");
    const QString D = QStringLiteral("DISPLAY=") + x11, W = QStringLiteral("WAYLAND_DISPLAY=") + wayland;

    const Case cases[] = {
        {"X11 session", {D}, {}},
        {"both displays set", {D, W}, {}},
        {"Wayland only", {W}, {}},
        {"Wayland session type, no Wayland display", {D, "XDG_SESSION_TYPE=wayland"}, {}},
        {"X11 session type with a Wayland display", {D, W, "XDG_SESSION_TYPE=x11"}, {}},
        {"GNOME on Wayland", {D, W, "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"}, {}},
        {"nothing set", {}, {}},
        {"a list, X11 first", {D, W, "QT_QPA_PLATFORM=xcb;wayland"}, {}},
        {"a list with options and capitals", {D, W, "QT_QPA_PLATFORM=Wayland-EGL:foo=1;;XCB"}, {}},
        {"a platform Qt has no plugin for", {D, "QT_QPA_PLATFORM=nosuchplatform;xcb"}, {}},
        {"the argument before the environment", {D, W, "QT_QPA_PLATFORM=xcb"}, {"-platform", "wayland"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE",
                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "QT_LOGGING_RULES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        for (const QString& setting : c.env)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));

        // What Qt tries: each failure is reported with the plugin's name, in order.
        QProcessEnvironment probeEnv = env;
        probeEnv.insert(QString::fromLatin1(kProbe), (QStringList{QStringLiteral("probe")} + c.args).join(' '));
        QProcess probe;
        probe.setProcessEnvironment(probeEnv);
        probe.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=WaylandPlatformOrderTest.*")});
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QString qtSaid = QString::fromLocal8Bit(probe.readAllStandardError());
        ASSERT_FALSE(qtSaid.contains(QStringLiteral("started on"))) << qtSaid.toStdString();
        QStringList tried;
        static const QRegularExpression plugin(QStringLiteral("Qt platform plugin \"([^\"]*)\""));
        for (auto it = plugin.globalMatch(qtSaid); it.hasNext();)
            tried << it.next().captured(1).toLower();

        // What the program names, in its order.
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(MORVATH_BINARY_DIR "/src/morvath/morvath"), c.args);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);  // no abort
        EXPECT_EQ(program.exitCode(), 1);
        const QString line = QString::fromLocal8Bit(program.readAllStandardError()).trimmed();
        ASSERT_FALSE(line.contains('\n')) << line.toStdString();
        QStringList named;
        static const QRegularExpression display(QStringLiteral("the (Wayland|X11) display|the \"([^\"]*)\" platform"));
        for (auto it = display.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            named << (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
        }
        EXPECT_EQ(named.join(',').toStdString(), Kinds(tried).join(',').toStdString()) << "Qt said:\n" << qtSaid.toStdString() << "\nthe program said:\n"
                                                            << line.toStdString();
        // Each display by the name it was given.
        if (env.contains(QStringLiteral("WAYLAND_DISPLAY")) && named.contains(QStringLiteral("Wayland"))) {
            EXPECT_TRUE(line.contains('"' + wayland + '"')) << line.toStdString();
        }
        if (env.contains(QStringLiteral("DISPLAY")) && named.contains(QStringLiteral("X11"))) {
            EXPECT_TRUE(line.contains('"' + x11 + '"')) << line.toStdString();
        }
    }
}
