// The real program under weston, natively and through XWayland, driven by keys through the
// compositor's own seat and watched on its real output.
//
// Weston runs nested in a private X server: its headless back end has no seat, so no window
// there is ever activated, and an inactive program draws nothing by design.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// The output's usual size: 4:3, which the demo's 4:3 modes fill.
constexpr int kWidth = 800, kHeight = 600;
// The desktop's colour where no window is: what a screenshot shows around a window.
constexpr QRgb kBackground = 0xff2060a0;

QString Run(const QString& tool, const QStringList& args, const QProcessEnvironment& env, int waitMs = 20000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool, args);
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Xvfb on a display number it picks itself, weston in a window of it with a socket and runtime
// folder of its own (so parallel runs never meet), optionally with XWayland. Stopped with the object.
class NestedWeston {
public:
    explicit NestedWeston(bool xwayland, QSize output = {kWidth, kHeight})
    {
        for (const char* tool : {"Xvfb", "weston", "xdotool", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                why_ = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
                return;
            }
        if (xwayland && QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty()) {
            why_ = QStringLiteral("Xwayland is not installed");
            return;
        }
        xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("%1x%2x24").arg(output.width()).arg(output.height())});
        QByteArray number;
        while (!number.contains('\n') && xvfb_.waitForReadyRead(20000))
            number += xvfb_.readAllStandardOutput();
        if (number.trimmed().isEmpty()) {
            why_ = QStringLiteral("Xvfb did not start");
            return;
        }
        host_ = QProcessEnvironment::systemEnvironment();
        host_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));

        QFile ini(runtime_.filePath(QStringLiteral("weston.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return;
        ini.write("[core]\nidle-time=0\n"
                  "[shell]\npanel-position=none\nbackground-color=0xff2060a0\n"
                  "animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n");
        ini.close();
        QProcessEnvironment env = host_;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        weston_.setProcessEnvironment(env);
        weston_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                         QStringLiteral("--socket=morvath-test"), QStringLiteral("--width=%1").arg(output.width()),
                         QStringLiteral("--height=%1").arg(output.height()), QStringLiteral("--config=") + ini.fileName()};
        if (xwayland)
            args << QStringLiteral("--xwayland");
        weston_.start(QStringLiteral("weston"), args);
        // Up once its socket is there and, with XWayland, once it names the X display it serves.
        static const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        QString log;
        for (int i = 0; i < 200; ++i) {
            weston_.waitForReadyRead(100);
            log += QString::fromLocal8Bit(weston_.readAll());
            if (weston_.state() != QProcess::Running)
                break;
            const auto m = listening.match(log);
            if (m.hasMatch())
                xDisplay_ = m.captured(1);
            if (QFile::exists(runtime_.filePath(QStringLiteral("morvath-test"))) && (!xwayland || !xDisplay_.isEmpty())) {
                window_ = Run(QStringLiteral("xdotool"), {"search", "--sync", "--class", "Weston Compositor"}, host_)
                              .section('\n', 0, 0);
                if (window_.isEmpty())
                    break;
                // Weston's window takes the keyboard focus now and keeps it. Weston can take the
                // focus-out of a focus change and miss its focus-in; its seat then keeps no keyboard
                // focus and every key after it is lost (its protocol log shows a leave with no
                // enter). Made before any client is up, the change has no focus to lose.
                Run(QStringLiteral("xdotool"), {"windowfocus", "--sync", window_}, host_);
                return;
            }
        }
        why_ = QStringLiteral("weston did not start: ") + log.right(600);
    }
    ~NestedWeston()
    {
        for (QProcess* p : {&weston_, &xvfb_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    // Empty when up; otherwise why not (the tests skip with it).
    const QString& WhyNot() const { return why_; }
    const QString& XDisplay() const { return xDisplay_; }

    // The program's environment: a Wayland-only session (WAYLAND_DISPLAY, no DISPLAY, Qt choosing
    // its platform itself), or an X11 program on XWayland (DISPLAY, QT_QPA_PLATFORM=xcb).
    QProcessEnvironment ProgramEnvironment(bool xwayland) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        if (xwayland) {
            env.insert(QStringLiteral("DISPLAY"), xDisplay_);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("morvath-test"));
        }
        return env;
    }

    // Keys typed on the nested compositor's window: weston hands them to its keyboard focus.
    // The window has had the focus since weston started; nothing on this X server moves it.
    void Keys(const QStringList& keys) const
    {
        for (const QString& key : keys)
            Run(QStringLiteral("xdotool"), {"key", key}, host_);
    }

    // Weston composes its whole output again from every client's current buffer, as when its
    // window is uncovered (an exposure of it): so what a buffer holds outside the parts its client
    // marked changed shows too, where otherwise weston would keep showing what it composed before.
    void Recompose() const
    {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(host_.value(QStringLiteral("DISPLAY")).toLatin1().constData(), &screen);
        if (!xcb_connection_has_error(c))
            std::free(xcb_request_check(c, xcb_clear_area_checked(c, 1, xcb_window_t(window_.toULong()), 0, 0, 0, 0)));
        xcb_disconnect(c);
    }

    // The pointer to the output's centre, so no cursor lies over its edges. By way of another
    // place: the X server starts its pointer at the centre, and a move to where it already is
    // reports no motion, so weston would keep its own pointer at the output's top-left corner.
    void PointerToCentre() const
    {
        Run(QStringLiteral("xdotool"), {"mousemove", "--window", window_, "10", "10"}, host_);
        Run(QStringLiteral("xdotool"), {"mousemove", "--window", window_, "--polar", "0", "0"}, host_);
    }
    void PointerTo(QPoint at) const
    {
        Run(QStringLiteral("xdotool"), {"mousemove", "--window", window_, QString::number(at.x()), QString::number(at.y())}, host_);
        pointer_ = at;
    }
    // A pixel aside and back: a window that came up under a still pointer gets it, and its
    // cursor, as a user's slightest move gives it.
    void NudgePointer() const
    {
        const QPoint at = pointer_;
        PointerTo(at + QPoint(at.x() > 0 ? -1 : 1, 0));
        PointerTo(at);
    }

    // What the compositor shows.
    QImage Shot() const
    {
        QProcess p;
        p.setProcessEnvironment(host_);
        p.start(QStringLiteral("import"), {"-window", "root", "png:-"});
        p.waitForFinished(20000);
        return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    }

private:
    QString why_;
    QTemporaryDir runtime_;  // made with mode 0700, as Wayland wants its runtime folder
    QProcess xvfb_, weston_;
    QProcessEnvironment host_;
    QString xDisplay_, window_;
    mutable QPoint pointer_;
};

int ChangedPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            changed += p[x] != q[x];
    }
    return changed;
}

int BackgroundPixels(const QImage& shot)
{
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            n += (p[x] | 0xff000000u) == kBackground;
    }
    return n;
}

enum class Shown { Window, FullScreen };

// Whether the output shows the program drawing on its own: window or full screen as asked,
// and three shots in a row each different from the one before, with no input in between.
// Bounded, so a program that stops drawing fails here.
bool DrawsWithoutInput(const NestedWeston& weston, Shown shown, QString* seen)
{
    QImage last;
    int inARow = 0;
    for (int i = 0; i < 120 && inARow < 3; ++i) {
        QThread::msleep(150);
        const QImage shot = weston.Shot();
        const int background = BackgroundPixels(shot);
        // A full-screen window covers the whole output; a 648 x 556 window leaves desktop around it.
        const bool asAsked = shown == Shown::FullScreen ? background == 0 : background > shot.width() * 20;
        const bool changed = !last.isNull() && ChangedPixels(last, shot) > 20;
        inARow = asAsked && changed ? inARow + 1 : 0;
        *seen = QStringLiteral("shot %1: %2 desktop pixels, %3 changed").arg(i).arg(background).arg(last.isNull() ? -1 : ChangedPixels(last, shot));
        last = shot;
    }
    return inARow >= 3;
}


// The close request every X11 desktop sends for its close commands (mutter, KWin, openbox):
// WM_DELETE_WINDOW to the window, here to the main window found by its caption.
bool SendDeleteWindow(const NestedWeston& weston)
{
    QProcessEnvironment env = weston.ProgramEnvironment(true);
    const QString id = Run(QStringLiteral("xdotool"), {"search", "--name", "Morvath FX study Test #4"}, env).section('\n', 0, 0);
    if (id.isEmpty())
        return false;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(weston.XDisplay().toLatin1().constData(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(id.toULong());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has taken the request before the connection goes.
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(c, xcb_send_event_checked(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&event))),
        &std::free);
    xcb_disconnect(c);
    return !error;
}

// Dismisses the information box that closing shows; the program then ends by itself. Bounded
// generously: under the sanitizers on a loaded machine, closing and the exit's leak check take
// seconds.
void DismissInformation(const NestedWeston& weston, QProcess& program)
{
    for (int i = 0; i < 60 && program.state() != QProcess::NotRunning; ++i) {
        QThread::msleep(500);
        weston.Keys({QStringLiteral("Return")});
        program.waitForFinished(500);
    }
}

class Program {
public:
    // With errorFile, the standard error goes there as it comes, however much is written.
    Program(const NestedWeston& weston, bool xwayland, const QProcessEnvironment& extra = {}, const QString& errorFile = {})
    {
        QProcessEnvironment env = weston.ProgramEnvironment(xwayland);
        env.insert(extra);
        process.setProcessEnvironment(env);
        if (!errorFile.isEmpty())
            process.setStandardErrorFile(errorFile);
        process.setWorkingDirectory(QStringLiteral(MORVATH_ASSET_DIR));
        process.start(QStringLiteral(MORVATH_BINARY_DIR "/src/morvath/morvath"), {});
        process.waitForStarted();
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Waits until the setup dialog can take keys: it shows over the main window, with desktop
    // around both. False when the program ended instead, or never showed it.
    bool DialogShown(const NestedWeston& weston)
    {
        for (int i = 0; i < 100; ++i) {
            if (process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(150);
            const QImage shot = weston.Shot();
            // The main window and the dialog are up: about 648 x 556 + 289 x 164 of non-desktop pixels.
            const int covered = shot.width() * shot.height() - BackgroundPixels(shot);
            if (covered > 648 * 556 && covered == lastCovered_)
                return true;
            lastCovered_ = covered;
        }
        return false;
    }
    std::string Errors() { return process.readAllStandardError().toStdString(); }
    QProcess process;

private:
    int lastCovered_ = -1;
};

// Dialog keys: the FullScreen box is the last of the tab stops, which start at the driver box.
const QStringList kTickFullScreen{"Tab", "Tab", "Tab", "Tab", "Tab", "space"};

int Starts()
{
    const int n = std::atoi(std::getenv("MORVATH_WAYLAND_STARTS") ? std::getenv("MORVATH_WAYLAND_STARTS") : "");
    return n > 0 ? n : 2;
}

void RunTheProgram(bool xwayland)
{
    NestedWeston weston(xwayland);
    if (!weston.WhyNot().isEmpty())
        GTEST_SKIP() << weston.WhyNot().toStdString();

    {
        SCOPED_TRACE("Okay into a window, closing");
        Program program(weston, xwayland);
        ASSERT_TRUE(program.DialogShown(weston)) << program.Errors();
        weston.Keys({QStringLiteral("alt+o")});
        QString seen;
        EXPECT_TRUE(DrawsWithoutInput(weston, Shown::Window, &seen)) << seen.toStdString();
        // Weston leaves the keyboard's close command to the program.
        weston.Keys({QStringLiteral("alt+F4")});
        DismissInformation(weston, program.process);
        EXPECT_EQ(program.process.state(), QProcess::NotRunning);
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0) << program.Errors();
    }
    // Each start: Okay into full screen, frames without a click, closing from full screen.
    for (int start = 1; start <= Starts(); ++start) {
        SCOPED_TRACE(testing::Message() << "full-screen start " << start);
        Program program(weston, xwayland);
        ASSERT_TRUE(program.DialogShown(weston)) << program.Errors();
        weston.Keys(kTickFullScreen);
        weston.Keys({QStringLiteral("alt+o")});
        QString seen;
        ASSERT_TRUE(DrawsWithoutInput(weston, Shown::FullScreen, &seen)) << seen.toStdString();
        // Closing from full screen: under XWayland every other start by the desktop's own close
        // request, otherwise by the keyboard's close command.
        if (xwayland && start % 2 == 1)
            ASSERT_TRUE(SendDeleteWindow(weston));
        else
            weston.Keys({QStringLiteral("alt+F4")});
        DismissInformation(weston, program.process);
        ASSERT_EQ(program.process.state(), QProcess::NotRunning) << program.Errors();
        EXPECT_EQ(program.process.exitCode(), 0) << program.Errors();
    }
    {
        SCOPED_TRACE("cancelling");
        Program program(weston, xwayland);
        ASSERT_TRUE(program.DialogShown(weston)) << program.Errors();
        weston.Keys({QStringLiteral("alt+c")});
        // No information box on this path: the program ends by itself.
        EXPECT_TRUE(program.process.waitForFinished(15000));
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0) << program.Errors();
    }
}

int NonBlackPixels(const QImage& shot, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            n += (p[x] & 0xffffffu) != 0;
    }
    return n;
}

// Full screen in a mode narrower than the output: the dialog's 640 x 480 on 1280 x 720, a
// 960 x 720 frame between two black bars. A flip repaints the frame alone and the bars are
// painted when the area is shown, so every buffer the window takes turns with must hold them:
// after many frames, the output composed again from the program's current buffer shows them
// black each time, around a picture that moves. Natively the program's own requests are read
// too (the Wayland library's log of them): its commits mark the frame alone as changed.
void FullScreenBarsHold(bool xwayland, bool throughQt = false)
{
    const QSize output(1280, 720);
    NestedWeston weston(xwayland, output);
    if (!weston.WhyNot().isEmpty())
        GTEST_SKIP() << weston.WhyNot().toStdString();
    const QSize fitted = QSize(640, 480).scaled(output, Qt::KeepAspectRatio);
    const QRect frame(QPoint((output.width() - fitted.width()) / 2, (output.height() - fitted.height()) / 2), fitted);
    const QRect leftBar(0, 0, frame.left(), output.height());
    const QRect rightBar(QPoint(frame.right() + 1, 0), QPoint(output.width() - 1, output.height() - 1));
    ASSERT_FALSE(leftBar.isEmpty());

    // The library's log of the requests goes to a file: through a pipe the test does not read
    // while it waits, it would stop the program once full.
    QTemporaryDir logs;
    const QString requestLog = xwayland ? QString() : logs.filePath(QStringLiteral("requests.log"));
    QProcessEnvironment requests;
    if (!xwayland)
        requests.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    if (throughQt)
        requests.insert(QStringLiteral("MORVATH_WAYLAND_SURFACE"), QStringLiteral("0"));
    Program program(weston, xwayland, requests, requestLog);
    ASSERT_TRUE(program.DialogShown(weston));
    weston.Keys(kTickFullScreen);
    weston.Keys({QStringLiteral("alt+o")});
    QString seen;
    ASSERT_TRUE(DrawsWithoutInput(weston, Shown::FullScreen, &seen)) << seen.toStdString();
    weston.PointerToCentre();

    constexpr int kRounds = 8;
    QImage last;
    int moved = 0;
    for (int round = 0; round < kRounds; ++round) {
        QThread::msleep(250);
        weston.Recompose();
        QThread::msleep(150);
        const QImage shot = weston.Shot();
        ASSERT_EQ(shot.size(), output);
        EXPECT_EQ(NonBlackPixels(shot, leftBar), 0) << "round " << round << ": the left bar is not black";
        EXPECT_EQ(NonBlackPixels(shot, rightBar), 0) << "round " << round << ": the right bar is not black";
        moved += !last.isNull() && ChangedPixels(last.copy(frame), shot.copy(frame)) > 20;
        last = shot;
    }
    EXPECT_GE(moved, kRounds / 2) << "the frame between the bars hardly moved";

    weston.Keys({QStringLiteral("alt+F4")});
    DismissInformation(weston, program.process);
    ASSERT_EQ(program.process.state(), QProcess::NotRunning);
    EXPECT_EQ(program.process.exitCode(), 0);
    if (xwayland)
        return;
    // The commits' damage: the whole output when the area is shown, then the frame alone: through
    // Qt that part of the window's buffer, on the area's own surface the whole of its buffer, the
    // back buffer's 640 x 480 that the compositor scales.
    static const QRegularExpression damage(QStringLiteral("damage_buffer\\((\\d+), (\\d+), (\\d+), (\\d+)\\)"));
    int whole = 0, frameAlone = 0;
    QFile logFile(requestLog);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromLocal8Bit(logFile.readAll());
    for (auto m = damage.globalMatch(log); m.hasNext();) {
        const auto d = m.next();
        const QRect r(d.captured(1).toInt(), d.captured(2).toInt(), d.captured(3).toInt(), d.captured(4).toInt());
        whole += r == QRect(QPoint(0, 0), output);
        frameAlone += throughQt ? r == frame : r == QRect(0, 0, 640, 480);
    }
    EXPECT_GT(frameAlone, 30) << "flips marked the whole output " << whole << " times, the frame alone " << frameAlone;
    EXPECT_LE(whole * 10, frameAlone) << "flips marked the whole output " << whole << " times, the frame alone " << frameAlone;
}

} // namespace

// A Wayland-only session: WAYLAND_DISPLAY and no DISPLAY, and Qt picks Wayland itself.
TEST(WaylandTest, NativeDialogWindowFullScreenClosingAndCancelling) { RunTheProgram(false); }

// An X11 program on XWayland, as a GNOME user without Qt's Wayland plugin runs it.
TEST(WaylandTest, XWaylandDialogWindowFullScreenClosingAndCancelling) { RunTheProgram(true); }

// Full screen between bars, natively and through XWayland.
TEST(WaylandTest, NativeFullScreenBarsHoldWhileFlipsMarkTheFrameAlone) { FullScreenBarsHold(false); }
// The same through Qt's own painting, the way back for a compositor that shows our surface wrongly.
TEST(WaylandTest, NativeFullScreenBarsHoldThroughQtsPainting) { FullScreenBarsHold(false, true); }
TEST(WaylandTest, XWaylandFullScreenBarsHold) { FullScreenBarsHold(true); }

namespace {

// The frame runner's figures for Wayland come from a run through the compositor: there its
// frames, windowed and full screen, are the ones it draws offscreen, and it ends cleanly.
void RunnerFrames(bool fullScreen)
{
    NestedWeston weston(false);
    if (!weston.WhyNot().isEmpty())
        GTEST_SKIP() << weston.WhyNot().toStdString();
    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());
    // 640x480 at 32 bits, listed on both screens (the offscreen one is 800 x 600 too).
    const QString setup = QStringLiteral("driver=0,mode=3,hardware=0,fullscreen=%1").arg(fullScreen ? 1 : 0);
    QImage frames[2];
    for (int wayland = 0; wayland < 2; ++wayland) {
        QProcess runner;
        runner.setProcessEnvironment(weston.ProgramEnvironment(false));
        runner.setProcessChannelMode(QProcess::MergedChannels);
        const QString shot = shots.filePath(QStringLiteral("frame%1.png").arg(wayland));
        QStringList args{QStringLiteral("--setup"), setup, QStringLiteral("--sim-ms"), QStringLiteral("16"),
                         QStringLiteral("--ticks"), QStringLiteral("40"), QStringLiteral("--shot"), QStringLiteral("last:") + shot};
        if (!fullScreen)
            args << QStringLiteral("--size") << QStringLiteral("640x480");
        if (wayland)
            args << QStringLiteral("--platform") << QStringLiteral("wayland");
        runner.start(QStringLiteral(MORVATH_BINARY_DIR "/tools/morvath-frames"), args);
        ASSERT_TRUE(runner.waitForFinished(120000));
        const std::string output = runner.readAll().toStdString();
        ASSERT_EQ(runner.exitStatus(), QProcess::NormalExit) << output;
        ASSERT_EQ(runner.exitCode(), 0) << output;
        EXPECT_NE(output.find("ticks 40 median_ms "), std::string::npos) << output;
        EXPECT_NE(output.find(wayland ? "\nplatform: wayland\n" : "\nplatform: offscreen\n"), std::string::npos) << output;
        // On Wayland every frame goes to the area's own surface, none through Qt's painting.
        static const QRegularExpression own(QStringLiteral("\nframes on own surface: (\\d+)\n"));
        const auto m = own.match(QString::fromStdString(output));
        if (wayland)
            EXPECT_TRUE(m.hasMatch() && m.captured(1).toInt() >= 40) << output;
        else
            EXPECT_FALSE(m.hasMatch()) << output;
        frames[wayland] = QImage(shot).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(frames[wayland].size(), QSize(640, 480)) << output;
    }
    EXPECT_EQ(frames[0], frames[1]) << "the frame on Wayland is not the offscreen one";
}

} // namespace

TEST(WaylandTest, TheFrameRunnerOnWaylandDrawsItsOffscreenFramesWindowed) { RunnerFrames(false); }
TEST(WaylandTest, TheFrameRunnerOnWaylandDrawsItsOffscreenFramesInFullScreen) { RunnerFrames(true); }

namespace {

// Where a frame shows unchanged in a screenshot: its whole picture, pixel for pixel but for a
// few (a pointer over it), at one place.
std::optional<QPoint> FindFrame(const QImage& shot, const QImage& frame)
{
    const int w = frame.width(), h = frame.height(), mid = h / 2;
    const auto* middle = reinterpret_cast<const QRgb*>(frame.constScanLine(mid));
    for (int y = mid; y + (h - mid) <= shot.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x + w <= shot.width(); ++x) {
            if (std::memcmp(row + x, middle, std::size_t(w) * sizeof(QRgb)) != 0)
                continue;
            const QPoint at(x, y - mid);
            if (ChangedPixels(shot.copy(QRect(at, frame.size())), frame) <= w * h / 200)
                return at;
        }
    }
    return std::nullopt;
}

// The runner's last windowed frame at 640 x 480 as the compositor shows it, and where the window
// around it begins (left along the frame's middle row, up its middle column, to the desktop).
struct OnOutput {
    std::optional<QPoint> frame;
    QPoint fromWindow;
    std::string output;
};

QImage RunnerLastFrameOnOutput(const NestedWeston& weston, bool throughQt, const QStringList& mode, QImage* frame,
                               std::string* output)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("last.png"));
    QProcess runner;
    QProcessEnvironment env = weston.ProgramEnvironment(false);
    if (throughQt)
        env.insert(QStringLiteral("MORVATH_WAYLAND_SURFACE"), QStringLiteral("0"));
    runner.setProcessEnvironment(env);
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start(QStringLiteral(MORVATH_BINARY_DIR "/tools/morvath-frames"),
                 QStringList{"--platform", "wayland", "--sim-ms", "16", "--ticks", "40", "--shot", "last:" + file,
                             "--linger", "3000"} + mode);
    // The shot is written after the last tick and its paint: the window lingers from there.
    for (int i = 0; i < 600 && !QFile::exists(file) && runner.state() != QProcess::NotRunning; ++i)
        QThread::msleep(100);
    weston.NudgePointer();
    QThread::msleep(1000);
    const QImage shot = weston.Shot();
    runner.waitForFinished(60000);
    *output = runner.readAll().toStdString();
    *frame = QImage(file).convertToFormat(QImage::Format_RGB32);
    return shot;
}

OnOutput ShowLastFrame(const NestedWeston& weston, bool throughQt)
{
    OnOutput seen;
    QImage frame;
    const QImage shot = RunnerLastFrameOnOutput(
        weston, throughQt, {"--setup", "driver=0,mode=3,hardware=0,fullscreen=0", "--size", "640x480"}, &frame, &seen.output);
    if (frame.size() != QSize(640, 480) || shot.isNull())
        return seen;
    seen.frame = FindFrame(shot, frame);
    if (!seen.frame)
        return seen;
    const QPoint mid = *seen.frame + QPoint(320, 240);
    auto desktop = [&](int x, int y) { return (shot.pixel(x, y) | 0xff000000u) == kBackground; };
    int left = seen.frame->x(), top = seen.frame->y();
    while (left > 0 && !desktop(left - 1, mid.y()))
        --left;
    while (top > 0 && !desktop(mid.x(), top - 1))
        --top;
    seen.fromWindow = *seen.frame - QPoint(left, top);
    return seen;
}

} // namespace

// Windowed at one pixel per pixel, the frame shows unchanged in the display area on its own
// surface, where Qt's painting shows it: inside the window and its decorations, not over them.
TEST(WaylandTest, TheWindowedFrameShowsUnchangedOnItsOwnSurfaceWhereQtWouldPaintIt)
{
    NestedWeston weston(false, QSize(1280, 960));
    if (!weston.WhyNot().isEmpty())
        GTEST_SKIP() << weston.WhyNot().toStdString();
    // Out of the way of any window: the output's bottom-left pixel.
    weston.PointerTo(QPoint(0, 959));
    const OnOutput own = ShowLastFrame(weston, false);
    const OnOutput qt = ShowLastFrame(weston, true);
    ASSERT_TRUE(own.frame.has_value()) << "the frame is not on the output unchanged\n" << own.output;
    ASSERT_TRUE(qt.frame.has_value()) << "through Qt, the frame is not on the output unchanged\n" << qt.output;
    auto at = [](QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); };
    EXPECT_EQ(at(own.fromWindow), at(qt.fromWindow)) << "the frame lies elsewhere in its window than Qt paints it";
    EXPECT_GT(qt.fromWindow.y(), 0) << "no decoration above the frame";
    EXPECT_NE(own.output.find("\nframes on own surface: "), std::string::npos) << own.output;
    EXPECT_EQ(qt.output.find("\nframes on own surface: "), std::string::npos) << qt.output;
}

namespace {

// The largest difference of the mean grey of any 16 x 16 block between two pictures of one size:
// a scaling filter's differences average out in a block, another moment of the scene does not.
int LargestBlockDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int by = 0; by + 16 <= a.height(); by += 16)
        for (int bx = 0; bx + 16 <= a.width(); bx += 16) {
            long sa = 0, sb = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) {
                    sa += qGray(a.pixel(x, y));
                    sb += qGray(b.pixel(x, y));
                }
            largest = std::max(largest, int(std::labs(sa - sb) / 256));
        }
    return largest;
}

} // namespace

// Full screen in a mode smaller than the output: the last frame fills the frame's place between
// the bars, scaled (by the compositor on the area's own surface), as Qt's painting shows it.
TEST(WaylandTest, TheFullScreenFrameFillsItsPlaceScaledOnItsOwnSurfaceAsThroughQt)
{
    const QSize screen(1280, 720);
    NestedWeston weston(false, screen);
    if (!weston.WhyNot().isEmpty())
        GTEST_SKIP() << weston.WhyNot().toStdString();
    weston.PointerTo(QPoint(0, 0));
    const QRect place(160, 0, 960, 720);
    for (bool throughQt : {false, true}) {
        SCOPED_TRACE(throughQt ? "through Qt" : "on its own surface");
        QImage frame;
        std::string output;
        const QImage shot = RunnerLastFrameOnOutput(weston, throughQt, {"--setup", "driver=0,mode=3,hardware=0,fullscreen=1"},
                                                    &frame, &output);
        ASSERT_EQ(frame.size(), QSize(640, 480)) << output;
        ASSERT_EQ(shot.size(), screen) << output;
        // Each pixel the frame's pixel under its centre.
        QImage expected(place.size(), QImage::Format_RGB32);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                expected.setPixel(x, y, frame.pixel((2 * x + 1) * frame.width() / (2 * expected.width()),
                                                    (2 * y + 1) * frame.height() / (2 * expected.height())));
        const QImage shown = shot.copy(place);
        // Through Qt the pixels are ours exactly; the compositor's filter moves a block's grey by
        // 9 at most here, an unscaled or an old frame by more than 160.
        EXPECT_LE(LargestBlockDifference(shown, expected), 32) << output;
        if (throughQt)
            EXPECT_EQ(ChangedPixels(shown, expected), 0);
        EXPECT_EQ(NonBlackPixels(shot, QRect(0, 0, 160, 720)), 0);
        EXPECT_EQ(NonBlackPixels(shot, QRect(1120, 0, 160, 720)), 0);
        EXPECT_EQ(output.find("\nframes on own surface: ") != std::string::npos, !throughQt) << output;
    }
}
